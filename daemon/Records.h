// The connection's line in the "connects" record of the log directory, and
// the field form that every record file (connects, sessions, CDinfos) uses.
#pragma once

#include "daemon/CommandContext.h"
#include "foundation/String.h"

// A field of the record files, which separate their fields by single blanks.
String recordField(const String& text);

// Appends the connection's line: its start, user, duration and bytes received.
void recordConnection(const CommandContext& context);
