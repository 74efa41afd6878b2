// The product's name, edition and version, shown in the banner, the greeting
// and the web pages.
#pragma once

#include "foundation/String.h"

inline constexpr const char* kVersion = "2.6.91b";
inline constexpr const char* kProgramName = "Quillon";
inline constexpr const char* kEdition = " Pro";

inline String banner() { return String(kProgramName) + kEdition + " " + kVersion; }
