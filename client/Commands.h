// The commands of qlnburn, each from connecting to the server's last word.
#pragma once

#include "client/Arguments.h"
#include "client/Output.h"

namespace qlnburn {

// Runs the command; a Failure carries the reason and exit status otherwise.
void runCommand(const Invocation& call, Output& out);

}  // namespace qlnburn
