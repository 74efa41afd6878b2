// The connection's entries in the record files of the log directory and the
// names of its tool output logs.
#include "daemon/Server.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Mutex.h"
#include "foundation/TimeText.h"

#include <cstdio>
#include <ctime>

namespace {
Mutex recordsLock;
}  // namespace

void Server::recordConnection() const {
    MutexGuard guard(recordsLock);
    String path;
    try {
        path = theConfig().getActiveValue("logDir") + "/connects";
    } catch (const Exception&) {
        return;
    }
    FILE* file = fopen(path.cString(), "ae");
    if (!file) return;
    fprintf(file, "%s %-20s ", localTimeText(startTime, "%Y%m%d %H:%M:%S").cString(), user_.cString());
    fprintf(file, "%s %10u\n", durationText(time(nullptr) - startTime).cString(), bytesReceived);
    fclose(file);
}

String Server::nextLogName() {
    char counter[16];
    snprintf(counter, sizeof counter, "%03d", ++logCount);
    return theConfig().getActiveValue("logDir") + "/" + user_ + "/" + localTimeText(startTime, "%Y%m%d%H%M%S") + "." + counter;
}
