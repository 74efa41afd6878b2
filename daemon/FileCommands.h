// The upload commands that fill the open session, and the commands on files
// of the server's export directory: linking them into the session, listing
// and inspecting them.
#pragma once

#include "daemon/CommandContext.h"

void putFileCommand(CommandContext& c);
void putFileStartCommand(CommandContext& c);
void putFileContinueCommand(CommandContext& c);
void putFileEndCommand(CommandContext& c);
void uploadStartCommand(CommandContext& c);
void uploadContinueCommand(CommandContext& c);
void uploadEndCommand(CommandContext& c);
void uploadDropCommand(CommandContext& c);
void putDummy(CommandContext& c);
void putTrack(CommandContext& c);
void mkdirCommand(CommandContext& c);
void removeCommand(CommandContext& c);
void linkFile(CommandContext& c);
void linkTrack(CommandContext& c);
void listCommand(CommandContext& c);
void statCommand(CommandContext& c);
