// Cuts a child process's output into lines; a redraw with backspaces (tool
// progress output) is returned once per redraw.
#pragma once

#include "foundation/String.h"

#include <optional>

class LineReader {
public:
    explicit LineReader(int fd) : fd(fd) {}

    // The next line, nothing at end of output; throws "timeout" when the
    // descriptor stays silent for timeoutSeconds (> 0).
    std::optional<String> readLine(int timeoutSeconds);
    // True when readLine can return without reading: a line end is buffered,
    // the input area is full, or the output ended with bytes left.
    bool hasLine() const;

private:
    static constexpr int kAreaSize = 4096;
    int fd;
    int lineLength = 0;
    int scanPos = 0;
    int count = 0;
    bool eof = false;
    char input[kAreaSize];
    char line[kAreaSize];
};
