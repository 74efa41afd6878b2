// Where a password comes from: the first line of a file, the environment
// variable QLNBURN_PASSWORD, or the terminal with echo switched off. Never
// the command line, where every user of the machine could read it.
#pragma once

#include <string>

namespace qlnburn {

// passwordFile may be empty; environmentValue may be null.
std::string readPassword(const std::string& passwordFile, const char* environmentValue, const std::string& prompt);

// Asks on the controlling terminal without echo; Ctrl-C restores the echo
// and ends the prompt as cancelled.
std::string promptSecret(const std::string& prompt);

}  // namespace qlnburn
