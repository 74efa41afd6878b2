/*
 * Checks the text forms of durations and of local times.
 */
#include "foundation/TimeText.h"

#include <gtest/gtest.h>

TEST(TimeText, DurationsReadAsATimeOfDayAndWrapAfterADay) {
    // 90061 is 86400 + 3661, so the full day drops out and 01:01:01 remains.
    struct Case { time_t seconds; const char* text; } cases[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {86399, "23:59:59"}, {86400, "00:00:00"}, {90061, "01:01:01"},
    };
    for (const Case& c : cases) EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

TEST(TimeText, LocalTimeFollowsTheFormat) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // Lets mktime decide on daylight saving, so the expected hour holds in whatever time zone the
    // test runs.
    t.tm_isdst = -1;
    time_t when = std::mktime(&t);
    EXPECT_EQ(localTimeText(when, "%Y%m%d"), "20240501");
    EXPECT_EQ(localTimeText(when, "%H:%M:%S"), "09:05:07");
}
