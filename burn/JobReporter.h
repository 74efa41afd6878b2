// Where a step of a burn job sends what the client sees while it runs: hints
// and tool lines. The command server's own job reports to its client; other
// jobs of an order do not talk to the socket.
#pragma once

#include "foundation/String.h"

class JobReporter {
public:
    virtual ~JobReporter() = default;
    virtual void sendHint(const String& text) = 0;
    // A line of a tool's output under the tag the client knows it by.
    virtual void sendToolLine(const char* tag, const String& line) = 0;
    // The name of the next per-run tool output log (the caller adds the ending).
    virtual String nextLogName() = 0;
};
