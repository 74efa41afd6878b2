// Why qlnburn stops early, with the exit status that tells scripts the kind
// of trouble.
#pragma once

#include <stdexcept>
#include <string>

namespace qlnburn {

constexpr int kExitFailed = 1;       // the server refused, or the job failed
constexpr int kExitUsage = 2;        // a wrong command line
constexpr int kExitConnection = 3;   // no connection, or it broke off
constexpr int kExitCancelled = 130;  // Ctrl-C

struct Failure : std::runtime_error {
    Failure(const std::string& text, int status = kExitFailed) : std::runtime_error(text), status(status) {}
    int status;
    // Whether the last lines of the server's tools help to understand it; not
    // when the text says in qlnburn's words what they said.
    bool showToolLines = true;
};

struct UsageError : Failure {
    explicit UsageError(const std::string& text) : Failure(text, kExitUsage) {}
};

struct ConnectionError : Failure {
    explicit ConnectionError(const std::string& text) : Failure(text, kExitConnection) {}
};

}  // namespace qlnburn
