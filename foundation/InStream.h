// Buffered reading of raw bytes from a descriptor it does not own: command
// lines and upload data of a connection, server files linked into a project.
#pragma once

#include "foundation/String.h"

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

class InStream {
public:
    InStream(int fd, int size);

    // Reads once into the free part of the buffer: bytes added, 0 at end, -1 on error.
    // Unread bytes move to the front first when the buffer is full; a buffer
    // full of unread bytes reads nothing and returns their number.
    int fill();
    // Up to length buffered bytes (one fill when empty): count, 0 at end, -1 on error.
    int read(char* destination, int offset, int length);
    // The next byte 0..255 without taking it (one fill when empty); -1 at end or on error.
    int peek();
    // Discards n bytes; stops early at end of input or on error.
    int64_t skip(int64_t n);
    // Up to a "\n" (consumed, not stored) or max - 1 bytes; "\r" is kept.
    // Whatever was collected at end of input; nothing when nothing was.
    std::optional<String> readLine(int max);
    // Whether readLine(max) would return without reading from the descriptor.
    bool holdsLine(int max) const;
    // Buffered bytes not yet read.
    int buffered() const { return count - pos; }
    // The most one read into the buffer takes.
    int capacity() const { return static_cast<int>(buffer.size()); }
    // One read straight from the descriptor, for data too large to pass
    // through the buffer (which must be empty): the count, 0 at end, -1 on error.
    ssize_t readDirect(char* destination, size_t length);
    // Runs before every read of the descriptor, which may wait for the peer:
    // output held back for the peer must leave first.
    void setBeforeRead(std::function<void()> hook) { beforeRead = std::move(hook); }
    int fd() const { return fd_; }

private:
    int fd_;
    std::vector<char> buffer;
    int pos = 0;
    int count = 0;
    std::function<void()> beforeRead;
};
