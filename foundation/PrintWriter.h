// Writes to a socket through its own duplicate of the descriptor, giving up
// when the peer accepts nothing for the time-out.
#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <sys/types.h>

class PrintWriter {
public:
    static constexpr int kDefaultTimeoutSeconds = 60;

    explicit PrintWriter(int fd, int timeoutSeconds = kDefaultTimeoutSeconds);
    ~PrintWriter();
    PrintWriter(const PrintWriter&) = delete;
    PrintWriter& operator=(const PrintWriter&) = delete;

    // Throws "timeout"; other write errors are only logged and end the call.
    void write(const char* data, int offset, int length);
    void write(std::string_view text) { write(text.data(), 0, static_cast<int>(text.size())); }
    void write(const String& text) { write(text.view()); }
    void write(const std::string& text) { write(std::string_view(text)); }
    void write(const char* text) { write(std::string_view(text)); }
    // Up to length bytes of a file from its start, copied by the kernel, with
    // the same time-out; the file's offset stays, so that several connections
    // may send one open file at once. Returns the bytes sent, fewer when the
    // file ends or a write fails (only logged). Throws "timeout".
    int64_t sendFile(int fileFd, int64_t length);

private:
    ssize_t writeSome(const char* data, int length);

    int fd;
    int timeoutSeconds;
    bool isSocket = true;  // cleared at the first ENOTSOCK
};
