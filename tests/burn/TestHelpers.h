// Small helpers of the burn tests: argument lists as plain strings for
// comparison, and the message an action fails with.
#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <functional>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

inline Args strings(const std::vector<String>& args) {
    Args out;
    for (const String& arg : args) out.push_back(arg.str());
    return out;
}

// The message of the Exception the action throws; empty when it throws none.
inline std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.message().str();
    }
    return "";
}
