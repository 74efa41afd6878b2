// The connection's entries in the record files of the log directory and the
// names of its tool output logs.
#include "daemon/Server.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Mutex.h"

#include <cstdio>
#include <ctime>

namespace {
Mutex recordsLock;

String localTime(time_t when, const char* format) {
    char text[32];
    struct tm parts;
    localtime_r(&when, &parts);
    strftime(text, sizeof text, format, &parts);
    return String(text);
}

// Elapsed seconds as a time of day, so a duration wraps after 24 hours.
String duration(time_t seconds) {
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return String(text);
}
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
    fprintf(file, "%s %-20s ", localTime(startTime, "%Y%m%d %H:%M:%S").cString(), user_.cString());
    fprintf(file, "%s %10u\n", duration(time(nullptr) - startTime).cString(), bytesReceived);
    fclose(file);
}

String Server::nextLogName() {
    char counter[16];
    snprintf(counter, sizeof counter, "%03d", ++logCount);
    return theConfig().getActiveValue("logDir") + "/" + user_ + "/" + localTime(startTime, "%Y%m%d%H%M%S") + "." + counter;
}
