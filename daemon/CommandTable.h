// The command set of the protocol: one entry per command word with its
// handler from one of the command groups, matched without regard to case.
#pragma once

#include "daemon/CommandContext.h"
#include "foundation/String.h"

using CommandHandler = void (*)(CommandContext&);

// The handler of the command word; none for a word that names no command.
CommandHandler findCommand(const String& word);
