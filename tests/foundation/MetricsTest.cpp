/*
 * Checks the text that counters and histograms write for a metrics page: escaping, number formats,
 * cumulative buckets, and the page of all registered families. The tests share the static families
 * below, and what one test adds stays for the next. The zeros expected of the colour counter
 * therefore hold only before the registry test adds to it.
 */
#include "foundation/Metrics.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The enumerators' values follow the order of the label texts given to the counter: Red is 0 and
// "red", Green is 1 and "green".
enum class Colour { Red, Green };

// Families are static: they stay registered for the life of the process.
Counter eventsCounted("test_events_total", "Events.");
// The help text holds a backslash and a line break so that its HELP line shows both being escaped.
LabelledCounter<Colour, 2> coloursCounted("test_colours_total", "Colours \\ counted\nby colour.", "colour",
                                          {"red", "green"});
DurationHistogram waits("test_wait_seconds", "Waits.");

}  // namespace

TEST(MetricsText, EscapesLabelValuesAndHelpTexts) {
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"plain text", "plain text"},
        {"a \"quoted\" word", "a \\\"quoted\\\" word"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
    };
    for (const Case& c : cases) {
        MetricsText text;
        // The second label shows that the escaped value ends where it should and the next pair
        // still follows.
        text.sample("x", {{"name", c.value}, {"other", "1"}}, uint64_t{3});
        EXPECT_EQ(text.text().str(), "x{name=\"" + c.written + "\",other=\"1\"} 3\n") << c.value;
    }
    MetricsText help;
    // Labels without a count are written too, as 0.
    coloursCounted.appendTo(help);
    EXPECT_EQ(help.text().str(), "# HELP test_colours_total Colours \\\\ counted\\nby colour.\n"
                                 "# TYPE test_colours_total counter\n"
                                 "test_colours_total{colour=\"red\"} 0\n"
                                 "test_colours_total{colour=\"green\"} 0\n");
}

TEST(MetricsText, WritesNumbersAsTheExpositionFormatReadsThem) {
    struct Case {
        double value;
        std::string written;
    } cases[] = {{0, "0"}, {0.25, "0.25"}, {1e21, "1e+21"}, {kInfinity, "+Inf"}, {-kInfinity, "-Inf"}};
    for (const Case& c : cases) {
        MetricsText text;
        // Without labels the braces are left out as well: 0.25 gives "x 0.25".
        text.sample("x", {}, c.value);
        EXPECT_EQ(text.text().str(), "x " + c.written + "\n");
    }
    MetricsText big;
    // The largest uint64_t. A double cannot hold it and would round it to ...616, so the integer
    // must not pass through one.
    big.sample("x", {}, uint64_t{18446744073709551615u});
    EXPECT_EQ(big.text().str(), "x 18446744073709551615\n");
}

// A bound holds the observations up to it, and every bucket those below.
TEST(DurationHistogramTest, BucketsAreCumulativeAndTheirBoundsInclusive) {
    // 0.5 and 1.0 fall under le="1", which gives 2; 1.5 and 5.0 bring le="5" to 4. 9000 is above
    // the last bound of 7200 and counts only in +Inf, which gives 5. The sum is 9008.
    for (double seconds : {0.5, 1.0, 1.5, 5.0, 9000.0}) waits.observe(seconds);
    MetricsText text;
    waits.appendTo(text);
    EXPECT_EQ(text.text().str(), "# HELP test_wait_seconds Waits.\n"
                                 "# TYPE test_wait_seconds histogram\n"
                                 "test_wait_seconds_bucket{le=\"1\"} 2\n"
                                 "test_wait_seconds_bucket{le=\"5\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"15\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"30\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"60\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"120\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"300\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"600\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"1200\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"3600\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"7200\"} 4\n"
                                 "test_wait_seconds_bucket{le=\"+Inf\"} 5\n"
                                 "test_wait_seconds_sum 9008\n"
                                 "test_wait_seconds_count 5\n");
}

TEST(MetricsRegistry, ShowsEveryFamilyOnceInTheOrderOfTheirNames) {
    eventsCounted.add(2);
    coloursCounted.add(Colour::Green);
    MetricsText text;
    appendRegisteredFamilies(text);
    const std::string page = text.text().str();
    // Positions in the page stand for the order. The events counter is declared before the
    // colours, so declaration order would fail here.
    size_t colours = page.find("# TYPE test_colours_total counter\n");
    size_t events = page.find("# TYPE test_events_total counter\n");
    size_t wait = page.find("# TYPE test_wait_seconds histogram\n");
    ASSERT_NE(colours, std::string::npos) << page;
    EXPECT_LT(colours, events);
    EXPECT_LT(events, wait);
    EXPECT_EQ(page.find("# TYPE test_events_total", events + 1), std::string::npos);
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(page.find("\ntest_events_total 2\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\ntest_colours_total{colour=\"green\"} 1\n"), std::string::npos) << page;
}
