// The burn commands: burnSession, createImage, blank and burnCopy each hand
// one order to burn/, with the connection's options, session and identity,
// and give the command's one final reply when it ends.
#pragma once

#include "daemon/CommandContext.h"

void burnSession(CommandContext& c);
void createImage(CommandContext& c);
void blank(CommandContext& c);
void burnCopy(CommandContext& c);
// cancelJob N: the job numbered N, ordered on any connection, ends as at a
// cancel from its own client. The owner's login may cancel it, and an
// administrator any job.
void cancelJob(CommandContext& c);

// The 199 lines of every writer's state, for a client whose job waits.
void sendWriterStatus(CommandContext& c);
