// Times as the logs, records and images write them.
#pragma once

#include "foundation/String.h"

#include <ctime>

// The local time in a strftime format.
String localTimeText(time_t when, const char* format);
// Elapsed seconds as "hh:mm:ss" of a time of day, so a duration wraps after 24 hours.
String durationText(time_t seconds);
