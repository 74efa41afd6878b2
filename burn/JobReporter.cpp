/*
 * Lets a worker job report without a client: its numbered lines go to the log, marked with the
 * writer's slot number, and its waits for input are mere pauses that never report any.
 */
#include "burn/JobReporter.h"

#include "foundation/Log.h"
#include "foundation/Wait.h"

#include <poll.h>
#include <unistd.h>

void LogReporter::sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) {
    if (logLevel >= 10) return;
    String prefix = writer ? String::tmp + "W" + *writer + " " : String();
    theLog().log(logLevel, String::tmp + code + " " + prefix + text);
}

bool LogReporter::waitForInput(int milliseconds, int wakeFd) {
    if (wakeFd >= 0)
        waitForDescriptor(wakeFd, POLLIN, milliseconds);
    else
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return false;
}
