// qlnburn's help text and its bash completion, both made from the tables of
// its command line so that they cannot drift apart.
#pragma once

#include <string>

namespace qlnburn {

std::string usage();
std::string bashCompletion();

}  // namespace qlnburn
