// Small helpers of the burn tests: argument lists as plain strings for
// comparison, and the common message an action fails with.
#pragma once

#include "foundation/String.h"
#include "tests/common/Failure.h"

#include <string>
#include <vector>

using Args = std::vector<std::string>;
using qlntest::messageOf;

inline Args strings(const std::vector<String>& args) {
    Args out;
    for (const String& arg : args) out.push_back(arg.str());
    return out;
}
