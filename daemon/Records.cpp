// The connection's entry in the record files of the log directory.
#include "daemon/Records.h"

#include "config/Settings.h"
#include "foundation/Exception.h"
#include "foundation/Mutex.h"
#include "foundation/TimeText.h"

#include <cstdio>
#include <ctime>

namespace {
Mutex recordsLock;
}  // namespace

// "two words" becomes "two_words", so a blank inside a field cannot pass for a separator.
String recordField(const String& text) { return text.replace(' ', '_'); }

void recordConnection(const CommandContext& c) {
    // Keeps lines of connections that end together from mixing, as each line is written by two
    // calls.
    MutexGuard guard(recordsLock);
    String path = c.settings().log.logDir + "/connects";
    FILE* file = fopen(path.cString(), "ae");
    // A record file that cannot be opened costs the line, not the connection.
    if (!file) return;
    fprintf(file, "%s %-20s ", localTimeText(c.startTime, "%Y%m%d %H:%M:%S").cString(), recordField(c.identity.user).cString());
    fprintf(file, "%s %10u\n", durationText(time(nullptr) - c.startTime).cString(), c.bytesReceived);
    fclose(file);
}
