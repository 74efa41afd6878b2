/*
 * Hands out single bytes from a buffer that is refilled from the descriptor, and can step back to
 * a marked position. A refill keeps the bytes from the mark onwards while the mark is within its
 * limit, and otherwise starts over with an empty buffer.
 */
#include "foundation/BufferedInputStream.h"

#include "foundation/Wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

BufferedInputStream::BufferedInputStream(int fd, int size) : fd(fd), buffer(static_cast<size_t>(std::max(size, 1))) {}

int BufferedInputStream::read() {
    if (pos < count) return buffer[pos++];
    if (markPos < 0 || pos - markPos > markLimit) {
        count = pos = 0;
        markPos = -1;
    } else if (markPos > 0) {
        // The marked byte moves to index 0: with the mark at 10 and pos and count at 50, both
        // become 40.
        std::memmove(buffer.data(), buffer.data() + markPos, static_cast<size_t>(count - markPos));
        pos -= markPos;
        count -= markPos;
        markPos = 0;
    }
    int capacity = static_cast<int>(buffer.size());
    if (count >= capacity) return -1;  // cannot happen: mark() keeps 1024 bytes beyond the limit
    ssize_t n;
    do {
        n = ::read(fd, buffer.data() + count, static_cast<size_t>(capacity - count));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    count += static_cast<int>(n);
    return buffer[pos++];
}

void BufferedInputStream::mark(int readLimit) {
    readLimit = std::max(readLimit, 0);
    size_t needed = static_cast<size_t>(readLimit) + 1024;
    if (buffer.size() < needed) buffer.resize(needed);
    markPos = pos;
    markLimit = readLimit;
}

int BufferedInputStream::reset() {
    if (markPos < 0) return 0;
    int distance = pos - markPos;
    // With a limit of 8 and 9 bytes read, the mark is dropped, the position stays and 9 is
    // returned.
    if (distance > markLimit)
        markPos = -1;
    else
        pos = markPos;
    return distance;
}

bool BufferedInputStream::available(int timeoutMilliseconds) {
    if (pos < count) return true;
    return waitForDescriptor(fd, POLLIN, std::max(timeoutMilliseconds, 0)) > 0;
}
