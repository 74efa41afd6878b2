/*
 * Breaks times down with the reentrant library calls, so threads share no static result.
 */
#include "foundation/TimeText.h"

#include <cstdio>

String localTimeText(time_t when, const char* format) {
    char text[64];
    struct tm parts;
    localtime_r(&when, &parts);
    strftime(text, sizeof text, format, &parts);
    return String(text);
}

String durationText(time_t seconds) {
    struct tm parts;
    // UTC adds no zone offset: 3661 gives "01:01:01".
    gmtime_r(&seconds, &parts);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return String(text);
}
