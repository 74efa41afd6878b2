/*
 * Serves bytes and lines from a buffer that fill() tops up from the descriptor. The unread bytes
 * lie between pos and count, and the reading methods call fill() only when the two are equal.
 * readDirect bypasses the buffer, so bytes still held there would be overtaken.
 */
#include "foundation/InStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

InStream::InStream(int fd, int size) : fd_(fd), buffer(static_cast<size_t>(std::max(size, 1))) {}

int InStream::fill() {
    // With nothing unread, both indexes go back to 0 and the whole buffer is free again.
    if (pos == count) pos = count = 0;
    int capacity = static_cast<int>(buffer.size());
    if (count == capacity && pos > 0) {
        // Make room instead of reading zero bytes, which would look like the end.
        std::memmove(buffer.data(), buffer.data() + pos, static_cast<size_t>(count - pos));
        count -= pos;
        pos = 0;
    }
    if (count == capacity) return count;  // full of unread bytes: nothing to read into
    if (beforeRead) beforeRead();
    ssize_t n;
    do {
        n = ::read(fd_, buffer.data() + count, static_cast<size_t>(capacity - count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    count += static_cast<int>(n);
    return static_cast<int>(n);
}

ssize_t InStream::readDirect(char* destination, size_t length) {
    if (beforeRead) beforeRead();
    ssize_t n;
    do {
        n = ::read(fd_, destination, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

int InStream::read(char* destination, int offset, int length) {
    if (length <= 0) return length;
    if (pos == count) {
        int n = fill();
        if (n <= 0) return n;
    }
    // Gives what is there and does not wait for more: with 10 bytes buffered, a request for 100
    // returns 10.
    int n = std::min(length, count - pos);
    std::memcpy(destination + offset, buffer.data() + pos, static_cast<size_t>(n));
    pos += n;
    return n;
}

int InStream::peek() {
    if (pos == count && fill() <= 0) return -1;
    // Without the cast, a byte of 255 could come out as -1 and look like the end of input.
    return static_cast<unsigned char>(buffer[pos]);
}

bool InStream::holdsLine(int max) const {
    int length = count - pos;
    // Must match the room in readLine: for max 10, nine buffered bytes are enough even without a
    // newline.
    return length >= max - 1 || std::memchr(buffer.data() + pos, '\n', static_cast<size_t>(length)) != nullptr;
}

int64_t InStream::skip(int64_t n) {
    int64_t skipped = 0;
    while (skipped < n) {
        if (pos == count && fill() <= 0) break;
        int64_t step = std::min<int64_t>(n - skipped, count - pos);
        pos += static_cast<int>(step);
        skipped += step;
    }
    return skipped;
}

std::optional<String> InStream::readLine(int max) {
    std::string line;
    // For max 10 at most 9 bytes are taken. A newline right after the ninth stays buffered, and
    // the next call returns it as an empty line.
    size_t room = max > 0 ? static_cast<size_t>(max - 1) : 0;
    while (line.size() < room) {
        if (pos == count && fill() <= 0) {
            // No value means the end of input or an error, while a blank line gives an empty
            // String.
            if (line.empty()) return std::nullopt;  // every pass before this one added bytes
            return String(std::move(line));
        }
        const char* start = buffer.data() + pos;
        size_t available = std::min(static_cast<size_t>(count - pos), room - line.size());
        const void* newline = std::memchr(start, '\n', available);
        if (newline) {
            size_t n = static_cast<const char*>(newline) - start;
            line.append(start, n);
            // The extra 1 steps over the newline, which is not part of the returned line.
            pos += static_cast<int>(n + 1);
            return String(std::move(line));
        }
        line.append(start, available);
        pos += static_cast<int>(available);
    }
    return String(std::move(line));
}
