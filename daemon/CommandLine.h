// The command line a connection runs now: the line as read, its command word
// and up to five arguments, decoded by the connection's protocol level.
#pragma once

#include "foundation/String.h"

#include <array>
#include <optional>

struct CommandLine {
    static constexpr int kLineMax = 1024;  // a longer command line is cut; its rest is the next line
    static constexpr int kWords = 6;       // the command word and up to five arguments

    // Splits line at blanks and decodes the arguments.
    void split(int protocol, bool utf8);
    // Logs the command; passwords never reach the log.
    void log() const;

    const String& word() const { return words[0]; }
    const String& arg(int i) const { return words[i]; }
    // The argument as a decimal integer (an optional "-" and digits only).
    std::optional<int> intArg(int i) const;

    String line;
    std::array<String, kWords> words;
    int argCount = 0;  // the arguments after the command word
};

// Drops a clear password from the argument and the command line when the
// command that got it ends, whichever way it ends.
struct ForgetArgument {
    CommandLine& command;
    int index;
    ~ForgetArgument() {
        command.words[index] = String();
        command.line = String();
    }
};
