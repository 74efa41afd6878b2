// The pure parts of the burn page's API: request bodies, command words and
// the translation of a burn's reply lines into events.
#include "foundation/Exception.h"
#include "web/BurnEvents.h"
#include "web/JsonBody.h"

#include <gtest/gtest.h>

namespace {

// The raw string literals hand the parser the escapes undecoded, and the two adjacent ones join
// into a single object. Blanks around the object are accepted.
TEST(JsonBody, ReadsTheMembersThePageSends) {
    JsonBody body(R"( {"user":"b\u00f6b \"x\"\n","copies":2,"verify":true,"multi":false,"none":null,"big":1e3,)"
                  R"("emoji":"\ud83d\ude00","slash":"a\/b"} )");
    EXPECT_EQ(body.text("user"), "b\xC3\xB6" "b \"x\"\n");
    EXPECT_EQ(body.number("copies"), 2);
    EXPECT_EQ(body.flag("verify"), true);
    EXPECT_EQ(body.flag("multi"), false);
    // The halves d83d and de00 form one character, U+1F600, which is four bytes in UTF-8. Decoding
    // each half alone would give invalid UTF-8.
    EXPECT_EQ(body.text("emoji"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(body.text("slash"), "a/b");
    // A member of another kind, or none, is no value.
    EXPECT_EQ(body.text("copies"), std::nullopt);
    EXPECT_EQ(body.number("user"), std::nullopt);
    // The exponent form passes the parser, as the constructor did not throw, but number() gives no
    // value for it.
    EXPECT_EQ(body.number("big"), std::nullopt);
    EXPECT_EQ(body.flag("none"), std::nullopt);
    EXPECT_EQ(body.text("missing"), std::nullopt);
    EXPECT_EQ(JsonBody("{}").text("user"), std::nullopt);
}

TEST(JsonBody, RefusesWhatIsNoSuchObject) {
    // The array and the nested object are valid JSON and still refused: the body has to be one
    // flat object. The \x01 row puts a bare control byte inside a string.
    for (const char* text : {"", "[]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":\"b\"", "{\"a\":\"b\"} x", "{\"a\":\"\x01\"}",
                             "{\"a\":\"\\q\"}", "{\"a\":\"\\u12\"}", "{'a':1}", "{\"a\":1,}", "{\"a\":{\"b\":1}}"}) {
        SCOPED_TRACE(text);
        // The braces matter: JsonBody(text) as a statement would declare a variable named text
        // instead of parsing the string.
        EXPECT_THROW(JsonBody{text}, Exception);
    }
}

TEST(BurnEvents, TurnsABurnsLinesIntoThePagesEvents) {
    // One translator takes all rows in order, since later rows depend on earlier ones. The rank
    // line repeats job 42, and the phase and progress lines name writer 2, which the "writer 2:"
    // line set.
    BurnEvents events;
    struct Case {
        const char* line;
        std::vector<std::string> events;
    } cases[] = {
        {"HINT job 42", {R"({"type":"job","job":42,"ahead":0})"}},
        {"HINT rank 2", {R"({"type":"job","job":42,"ahead":2})"}},
        {"HINT writer reserved", {R"({"type":"line","text":"writer reserved"})"}},
        {"HINT writer 2: waiting for disc 1",
         {R"({"type":"writer","writer":2})", R"({"type":"phase","writer":2,"phase":"waiting for disc"})"}},
        {"HINT making image", {R"({"type":"phase","writer":2,"phase":"creating image"})"}},
        {"HINT percentDone 37.6", {R"({"type":"progress","writer":2,"percent":37})"}},
        {"HINT percentDone 37.9", {}},
        {"HINT cdrecord started", {R"({"type":"phase","writer":2,"phase":"writing"})"}},
        {"HINT percentDone 140", {R"({"type":"progress","writer":2,"percent":100})"}},
        {"HINT fixating", {R"({"type":"phase","writer":2,"phase":"fixating"})"}},
        {"HINT writer 2: disc 1 written, verified", {R"({"type":"disc","writer":2,"disc":1,"result":"written, verified"})"}},
        {"HINT writer 1: disc 3 written, verify cancelled",
         {R"({"type":"disc","writer":1,"disc":3,"result":"written, verify cancelled"})"}},
        {"HINT writer 1: disc 2 failed: write error", {R"({"type":"disc","writer":1,"disc":2,"result":"failed: write error"})"}},
        {"199 W1 0 writer free", {}},
        {"901 W1 CD-R found", {R"({"type":"line","text":"CD-R found"})"}},
        {"HINT writer 1: disc 2 lost", {R"({"type":"line","text":"writer 1: disc 2 lost"})"}},
        {"CDRECORD Track 01: 3 of 5 MB \"written\"", {R"({"type":"line","text":"CDRECORD Track 01: 3 of 5 MB \"written\""})"}},
        {"OK cdrecord success", {R"({"type":"done","ok":true,"text":"cdrecord success"})"}},
        {"ERR reservation cancelled", {R"({"type":"done","ok":false,"text":"reservation cancelled"})"}},
    };
    for (const Case& c : cases) {
        // Percentages are cut to whole numbers, capped at 100 and reported only on change: 37.6
        // gives 37, 37.9 is 37 again and gives no event, 140 gives 100.
        EXPECT_EQ(events.translate(c.line), c.events) << c.line;
        EXPECT_FALSE(events.takeQuestion()) << c.line;
    }
    // The job number outlives the closing OK and ERR lines.
    EXPECT_EQ(events.job(), 42);
}

TEST(BurnEvents, AsksTheQuestionsWhoseAnswersTakeTheDisc) {
    BurnEvents events;
    struct Case {
        const char* line;
        const char* text;
        const char* answer;
    } cases[] = {
        {"901 W0 CD-RW expected, CD-R found -> eject", "CD-RW expected, CD-R found -> eject", "setAcceptMedium"},
        {"902 medium is blank -> eject", "medium is blank -> eject", "setAcceptEmptyCD"},
        {"904 W1 no user ID -> eject", "no user ID -> eject", "setAcceptWithoutUserID"},
        {"905 invalid user ID \"a b\" -> eject", "invalid user ID \\\"a b\\\" -> eject", "setAcceptKey2 a%20b"},
    };
    // This line uses up no question id, as the first row below still gets q1. Its events are not
    // compared.
    events.translate("903 a b");
    int asked = 0;
    for (const Case& c : cases) {
        std::string id = "q" + std::to_string(++asked);
        // The row's text goes into the expected JSON as it stands, so quotes in it are already
        // written escaped, as in the 905 row.
        EXPECT_EQ(events.translate(c.line),
                  std::vector<std::string>{"{\"type\":\"question\",\"id\":\"" + id + "\",\"text\":\"" + c.text +
                                           "\",\"choices\":[\"yes\",\"no\"]}"});
        std::optional<BurnEvents::Question> question = events.takeQuestion();
        // This has to be an ASSERT, because the next lines dereference the optional. The last
        // check of the loop shows that taking a question removes it.
        ASSERT_TRUE(question) << c.line;
        EXPECT_EQ(question->id, id);
        EXPECT_EQ(question->answerLine, c.answer);
        EXPECT_FALSE(events.takeQuestion());
    }
}

}  // namespace
