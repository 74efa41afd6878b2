// Who the client is: protocol level, system and user reports, login,
// password change and self-made accounts; and the commands of the loop
// itself (noop, quit).
#pragma once

#include "daemon/CommandContext.h"

void setProtocol(CommandContext& c);
void systemCommand(CommandContext& c);
void userCommand(CommandContext& c);
// client and vm: their arguments are ignored.
void ignoreCommand(CommandContext& c);
void login(CommandContext& c);
void changePassword(CommandContext& c);
void newAccount(CommandContext& c);
void noop(CommandContext& c);
void quitCommand(CommandContext& c);
