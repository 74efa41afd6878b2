// The one failure type of the server: a code for the code that decides on
// it, a message that reaches users and logs, and a detail that carries a help
// hint for configuration problems.
#pragma once

#include "foundation/ReplyTexts.h"
#include "foundation/String.h"

#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(String message, String detail = String()) : message_(std::move(message)), detail_(std::move(detail)) {}
    // A failure of a code, with the code's text as its message.
    explicit Exception(ErrorCode code, String detail = String())
        : code_(code), message_(errorText(code)), detail_(std::move(detail)) {}
    // printf-style message, cut at 4095 characters.
    static Exception format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    ErrorCode code() const { return code_; }
    const String& message() const { return message_; }
    const String& detail() const { return detail_; }
    const char* what() const noexcept override { return message_.cString(); }

private:
    ErrorCode code_ = ErrorCode::Failed;
    String message_;
    String detail_;
};

// A wait that ended without the awaited input or room; its text is "timeout".
class Timeout : public Exception {
public:
    Timeout() : Exception(ErrorCode::Timeout) {}
};

// A wait that its client cancelled; the text says which wait.
class Cancelled : public Exception {
public:
    using Exception::Exception;
};

class NoSuchElementException : public Exception {
public:
    NoSuchElementException() : Exception(ErrorCode::NoSuchElement) {}
};
