// The session and project commands: opening, closing and listing a user's
// project sessions, and recording and replaying project descriptions.
#pragma once

#include "daemon/CommandContext.h"

void newSession(CommandContext& c);
void openSession(CommandContext& c);
void closeSession(CommandContext& c);
void listSessions(CommandContext& c);
void getSessionInfo(CommandContext& c);
void saveProject(CommandContext& c);
void loadProject(CommandContext& c);
void listProjects(CommandContext& c);

// While a project is recorded: records a project line instead of running it
// and answers it; closes the recording before any other command but list.
// Whether the line was recorded.
bool recordProjectLine(CommandContext& c);
