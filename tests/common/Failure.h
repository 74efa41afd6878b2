// What an action throws as the server's Exception, for the tests that check
// a failure's text.
#pragma once

#include "foundation/Exception.h"

#include <functional>
#include <optional>
#include <string>

namespace qlntest {

struct Failure {
    std::string message;
    std::string hint;
};

// The message and help hint of the Exception the action throws; nothing when
// it throws none.
inline std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return Failure{e.message().str(), e.detail().str()};
    }
    return std::nullopt;
}

// The message of the Exception the action throws, or "no failure".
inline std::string messageOf(const std::function<void()>& action) {
    std::optional<Failure> failure = failureOf(action);
    return failure ? failure->message : "no failure";
}

}  // namespace qlntest
