// Small helpers shared by the foundation tests: pipes that close themselves
// and a stopwatch, beside the common private directories and file reads.
#pragma once

#include "tools/fixture/Files.h"

#include <chrono>
#include <string>
#include <fcntl.h>
#include <unistd.h>

using qlntest::readFile;
using qlntest::TempDir;

class Pipe {
public:
    Pipe() {
        int fds[2];
        // If this fails, both ends stay -1 and the closing methods skip them.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void write(const std::string& bytes) const {
        size_t done = 0;
        // One write may take only part of the bytes, so the loop resumes after those done. An
        // error ends it silently.
        while (done < bytes.size()) {
            ssize_t n = ::write(writeEnd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void closeRead() {
        if (readEnd >= 0) ::close(readEnd);
        // Marks the end as closed, so that the destructor does not close a number the system may
        // have reused since.
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    int readEnd = -1;
    int writeEnd = -1;
};

// The steady clock ignores changes to the system time.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
