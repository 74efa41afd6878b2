/*
 * Hands single server lines to parseReplyLine and checks the kind, tag, code and text it finds in
 * each, including lines that consist of one word.
 */
#include "client/ReplyLine.h"

#include <gtest/gtest.h>

using qlnburn::parseReplyLine;
using Kind = qlnburn::ReplyLine::Kind;

// OK and ERR count as whole words, so OKAY and ERRATA are ordinary tags. Runs of blanks inside the
// text have to survive, as in the cdrecord line. A part that a line does not have is expected as
// an empty string or 0.
TEST(ReplyLine, TellsFinalTaggedAndNumberedLinesApart) {
    struct Case {
        std::string line;
        Kind kind;
        std::string tag;
        int code;
        std::string text;
    } cases[] = {
        {"OK ", Kind::Ok, "", 0, ""},
        {"OK", Kind::Ok, "", 0, ""},
        {"OK cdrecord success", Kind::Ok, "", 0, "cdrecord success"},
        {"ERR Anonymous use is not permitted.", Kind::Err, "", 0, "Anonymous use is not permitted."},
        {"HINT percentDone 45.670000", Kind::Tagged, "HINT", 0, "percentDone 45.670000"},
        {"INFO ", Kind::Tagged, "INFO", 0, ""},
        {"CDRECORD Track 01:    3 of   40 MB written", Kind::Tagged, "CDRECORD", 0, "Track 01:    3 of   40 MB written"},
        {"199 1 SIM CDRW free", Kind::Numbered, "", 199, "1 SIM CDRW free"},
        {"901 CD-R expected, CD-RW found -> eject", Kind::Numbered, "", 901, "CD-R expected, CD-RW found -> eject"},
        {"OKAY then", Kind::Tagged, "OKAY", 0, "then"},
        {"ERRATA", Kind::Tagged, "ERRATA", 0, ""},
    };
    for (const Case& c : cases) {
        auto reply = parseReplyLine(c.line);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(reply.tag, c.tag) << c.line;
        EXPECT_EQ(reply.code, c.code) << c.line;
        EXPECT_EQ(reply.text, c.text) << c.line;
    }
}
