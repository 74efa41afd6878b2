// Byte reading with mark and reset over a descriptor it does not own: the
// protocol detection and the HTTP request parser use it.
#pragma once

#include <vector>

class BufferedInputStream {
public:
    BufferedInputStream(int fd, int size);

    // The next byte 0..255, or -1 at end of input or on error.
    int read();
    void mark(int readLimit);
    // Back to the mark unless more than the limit was read; returns the distance.
    int reset();
    // True at once when bytes are buffered; else waits for the descriptor.
    bool available(int timeoutMilliseconds);

private:
    int fd;
    std::vector<unsigned char> buffer;
    int count = 0;
    int pos = 0;
    int markPos = -1;
    int markLimit = 0;
};
