/*
 * Checks how the client shows events: as a bar line from renderBar, as plain log lines, as a bar
 * redrawn in place, and as JSON lines. The output classes write to a Captured stream in memory,
 * whose whole text is then compared, terminal control sequences included. The progress helper
 * builds the events that carry a fraction.
 */
#include "client/Output.h"
#include "foundation/Utf8.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

using namespace qlnburn;

namespace {
// An output stream that collects into a string.
struct Captured {
    Captured() : stream(open_memstream(&data, &size)) {}
    ~Captured() {
        fclose(stream);
        free(data);
    }
    std::string text() {
        // open_memstream brings data and size up to date only on a flush or close.
        fflush(stream);
        return std::string(data, size);
    }
    // data and size must stay declared before stream: members are initialised in this order, and a
    // later initialiser would overwrite what open_memstream stored.
    char* data = nullptr;
    size_t size = 0;
    FILE* stream;
};

Event progress(const std::string& label, double percent, const std::string& detail = "") {
    Event event("progress", label + " " + std::to_string(static_cast<int>(percent)) + "%");
    event.progress = Progress{label, percent / 100, detail};
    return event;
}

size_t columns(const std::string& text) {
    size_t count = 0;
    // Skips UTF-8 continuation bytes, so the three bytes of a euro sign count as one column.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}
}  // namespace

TEST(RenderBar, FillsTheWidthWithLabelBarPercentAndDetail) {
    // The bar takes what the rest leaves: at width 60, 16 columns go to the label, 2 to the
    // brackets, 5 to the percentage and 12 to the detail, leaving 25. Without detail, width 40
    // leaves 17.
    EXPECT_EQ(renderBar({"writing", 0.5, "20 of 40 MB"}, 60), "writing         [============>            ]  50% 20 of 40 MB");
    EXPECT_EQ(renderBar({"writing", 0, ""}, 40), "writing         [                 ]   0%");
    EXPECT_EQ(renderBar({"writing", 1, ""}, 40), "writing         [=================] 100%");
    EXPECT_EQ(renderBar({"writing", 1.7, ""}, 40), renderBar({"writing", 1, ""}, 40)) << "beyond the end is the end";
}

TEST(RenderBar, NeverWritesPastTheTerminalsWidth) {
    // Width 20 is less than label column and percentage need together, which forces a cut. The
    // literals are split because a hex escape would swallow a following b or f as another digit.
    for (int width : {20, 40, 79, 200})
        for (const Progress& p : {Progress{"uploading", 0.33, "1234.5 of 4000.0 MB, 11.2 MB/s"},
                                  Progress{"\xC3\xBC" "berpr\xC3\xBC" "fen", 0.9, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"}}) {
            std::string line = renderBar(p, width);
            EXPECT_LE(columns(line), static_cast<size_t>(width)) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos);
            // Cutting keeps whole UTF-8 characters.
            EXPECT_EQ(validUtf8(line), line);
        }
}

TEST(PlainOutput, WritesProgressInTenPercentStepsAndToolLinesOnlyWhenVerbose) {
    Captured quiet, verbose;
    PlainOutput plain(quiet.stream, false), chatty(verbose.stream, true);
    for (Output* out : {static_cast<Output*>(&plain), static_cast<Output*>(&chatty)}) {
        out->event(Event("phase", "writing the disc"));
        // The steps of 3 miss most tens, yet the step is printed, not the value: 12 appears as
        // 10%. They end at 99, so 100 is sent separately.
        for (int percent = 0; percent <= 100; percent += 3) out->event(progress("writing", percent));
        out->event(progress("writing", 100));
        out->event(Event("tool", "Track 01: 3 of 40 MB written"));
    }
    std::string expected = "writing the disc\n";
    for (int step = 0; step <= 90; step += 10) expected += "writing " + std::to_string(step) + "%\n";
    expected += "writing 100%\n";
    EXPECT_EQ(quiet.text(), expected);
    EXPECT_EQ(verbose.text(), expected + "Track 01: 3 of 40 MB written\n");
}

// Without a reset by the phase event, the second copy's 0% and 50% would lie behind the 100%
// already written.
TEST(PlainOutput, StartsTheStepsAfreshWithEachPhase) {
    Captured log;
    PlainOutput plain(log.stream, false);
    for (int copy = 0; copy < 2; ++copy) {
        plain.event(Event("phase", "writing the disc"));
        for (int percent : {0, 50, 100}) plain.event(progress("writing", percent));
    }
    std::string copy = "writing the disc\nwriting 0%\nwriting 50%\nwriting 100%\n";
    EXPECT_EQ(log.text(), copy + copy);
}

TEST(BarOutput, RedrawsTheBarInPlaceAndKeepsMessagesAboveIt) {
    Captured screen;
    {
        // The bars are expected at width 40, one column less than the 41 given here. The inner
        // scope ends the output before the text is read, which adds the newline after the last
        // bar.
        BarOutput bars(screen.stream, false, 41);
        bars.event(progress("uploading", 10));
        bars.event(Event("message", "skipped a fifo"));
        bars.event(progress("uploading", 100));
        bars.event(progress("writing", 50));
        bars.event(Event("phase", "fixating the disc"));
        bars.event(progress("fixating", 20));
    }
    std::string up10 = renderBar({"uploading", 0.1, ""}, 40), up100 = renderBar({"uploading", 1, ""}, 40);
    std::string writing = renderBar({"writing", 0.5, ""}, 40), fixating = renderBar({"fixating", 0.2, ""}, 40);
    // A message erases the bar, takes its line and has the bar drawn again below. A new label or
    // phase instead ends the line, so the finished bar stays visible.
    EXPECT_EQ(screen.text(), "\r\x1b[K" + up10 + "\r\x1b[Kskipped a fifo\n\r\x1b[K" + up10 + "\r\x1b[K" + up100 + "\n\r\x1b[K" +
                                 writing + "\nfixating the disc\n\r\x1b[K" + fixating + "\n");
}

TEST(JsonLine, WritesOneValidObjectPerEvent) {
    Event event("upload", "sent \"a\\b\"\n");
    event.with("file", "caf\xC3\xA9\t\x01").with("bytes", 1048576ull).with("rate", 2.5).with("done", true).with("broken", "\xFF\xC3");
    // Numbers as ten significant digits, a server's document with its members in the order it sent them.
    event.with("whole", 50.0).with("third", 1.0 / 3).with("none", std::nan(""));
    // ordered_json matters here: a plain json object would sort its members and put "jobs" before
    // "server".
    event.with("status", JsonValue{nlohmann::ordered_json::parse(R"({"server":{"version":"2"},"jobs":[1,2]})")});
    EXPECT_EQ(jsonLine(event),
              "{\"event\":\"upload\",\"file\":\"caf\xC3\xA9\\t\\u0001\",\"bytes\":1048576,\"rate\":2.5,\"done\":true,"
              "\"broken\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"whole\":50,\"third\":0.3333333333,\"none\":null,"
              "\"status\":{\"server\":{\"version\":\"2\"},\"jobs\":[1,2]},\"text\":\"sent \\\"a\\\\b\\\"\\n\"}");
}

// Every byte of a broken sequence becomes its own U+FFFD (EF BF BD), so a surrogate's three bytes
// give three. A sequence cut short leaves the character after it intact, and the valid 0x7F is
// escaped rather than replaced.
TEST(JsonLine, KeepsValidUtf8AndReplacesEachByteOfBrokenSequences) {
    struct Case {
        std::string text, json;
    } cases[] = {
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // beyond U+10FFFF
        {"\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},                           // cut short
        {"\x7F", "\"\\u007f\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonLine(Event("message", c.text)), "{\"event\":\"message\",\"text\":" + c.json + "}") << c.text;
}
