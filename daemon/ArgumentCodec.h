// The escapes of command arguments (by protocol level) and the encoding of
// names sent back to clients, which the decoding reverses.
#pragma once

#include "foundation/String.h"

// Level 4 and above: "%XX" and "%uXXXX" escapes; below: backslash escapes.
String decodeArgument(std::string_view word, int protocol, bool utf8);
String encodeName(std::string_view name);
