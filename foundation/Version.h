// The product's name, edition and version, shown in the banner, the greeting
// and the web pages.
#pragma once

#include "foundation/String.h"

inline constexpr const char* kVersion = QLN_VERSION;  // set by the build
inline constexpr const char* kProgramName = "Quillon";
inline constexpr const char* kEdition = " Pro";

inline String banner() { return String(kProgramName) + kEdition + " " + kVersion; }
