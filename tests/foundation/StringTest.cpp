/*
 * Pins down exact results of the text classes: building, searching and editing strings, parsing
 * numbers and booleans, splitting into tokens. Several tests loop over a table of cases and stream
 * the input after the check, so a failure names its case. Failures are compared by full message
 * text through messageOf, so rewording a message breaks a test here. The tests share no state of
 * their own, but StringBuffer's counters span the whole process, so the counting test compares
 * differences rather than totals.
 */
#include "foundation/Exception.h"
#include "foundation/String.h"
#include "foundation/StringTokenizer.h"
#include "tests/common/Failure.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using qlntest::messageOf;

TEST(String, AddingToTheSharedEmptyTextBuildsNewValues) {
    // Concatenation has to yield a fresh value: appending in place would change the shared empty
    // text for every later user.
    String built = String::tmp + "Connection " + 7 + " accepted";
    const String base("a");
    String longer = base + 1;
    EXPECT_EQ(built, "Connection 7 accepted");
    EXPECT_EQ(longer, "a1");
    EXPECT_EQ(base, "a");
    EXPECT_TRUE(String::tmp.isEmpty());
}

TEST(String, AppendsNumbersAndNullTexts) {
    String s;
    // 2^40 does not fit 32 bits, so a number narrowed to int on its way would show. The cast picks
    // the text overload for the null pointer.
    s.append(-12).append(' ').append(int64_t{1} << 40).append(' ').append(static_cast<const char*>(nullptr));
    EXPECT_EQ(s, "-12 1099511627776 <null>");
    // Fractions keep six decimals, as the progress hints have always shown them.
    EXPECT_EQ(String("percentDone ") + 12.5 + " " + 100.0, "percentDone 12.500000 100.000000");
    EXPECT_EQ(String(static_cast<const char*>(nullptr)), "<null>");
}

TEST(String, SearchAndCompare) {
    String s("abcabc");
    EXPECT_EQ(s.indexOf("bc"), 1);
    // Starting at 2 passes over the match at 1, so the next one, at 4, is found.
    EXPECT_EQ(s.indexOf("bc", 2), 4);
    EXPECT_EQ(s.indexOf("x"), -1);
    EXPECT_EQ(s.lastIndexOf("abc"), 3);
    EXPECT_TRUE(s.startsWith("") && s.endsWith(""));
    EXPECT_TRUE(String("Quillon").equalsIgnoreCase("QUILLON"));
    EXPECT_EQ(s.substring(1, 3), "bc");
    EXPECT_EQ(s.replace('a', 'x'), "xbcxbc");
    EXPECT_EQ(s.toUpperCase(), "ABCABC");
}

// findText answers as string_view::find does, at the edges too.
TEST(String, FindTextFindsWhereFindDoes) {
    struct Case {
        std::string_view text, pattern;
        size_t from;
    };
    // The edges: an empty pattern is found at the very end (from 3 in a text of 3) but not beyond
    // it (from 4), and "bc" from 5 has only one character left to match.
    const Case cases[] = {
        {"<a><i18n>x</i18n>", "<i18n>", 0}, {"<a><i18n>x</i18n>", "<i18n>", 4}, {"abcabc", "bc", 5},
        {"abcabc", "abc", 3},               {"abc", "abcd", 0},                  {"abc", "", 3},
        {"abc", "", 4},                     {"abc", "c", 3},                     {"", "a", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findText(c.text, c.pattern, c.from), c.text.find(c.pattern, c.from)) << c.text << " " << c.pattern << " " << c.from;
}

TEST(String, IndexFailuresCarryTheirMessages) {
    String five("12345");
    struct Case { std::function<void()> call; const char* message; };
    // An end index may equal the length but not exceed it, while a character index must stay below
    // it: 5 is already out for "12345".
    Case cases[] = {
        {[&] { five.substring(3, 2); }, "StringBuffer::substring: beginIndex = 3, endIndex = 2, len = 5"},
        {[&] { five.substring(0, 6); }, "StringBuffer::substring: beginIndex = 0, endIndex = 6, len = 5"},
        {[&] { five.charAt(5); }, "StringBuffer::charAt: index = 5, len = 5"},
        {[&] { StringBuffer b("ab"); b.setCharAt(-1, 'x'); }, "StringBuffer::setCharAt: index = -1, len = 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.message);
}

TEST(String, ReplaceAllLeavesInsertedTextAlone) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // In the first case the replacement holds the pattern twice, so a search that rescanned
    // inserted text would never finish. An empty pattern changes nothing.
    const Case cases[] = {
        {"a@X@b@X@", "@X@", "@X@@X@", "a@X@@X@b@X@@X@"},
        {"Please insert a CD-R(W)!", "CD-R(W)", "DVD+R", "Please insert a DVD+R!"},
        {"no pattern here", "@X@", "y", "no pattern here"},
        {"abc", "", "y", "abc"},
    };
    for (const Case& c : cases) {
        String text(c.text);
        replaceAll(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(Exception, FormatCutsTheMessageAt4095Characters) {
    EXPECT_EQ(Exception::format("in command %s", "LOGIN").message(), "in command LOGIN");
    EXPECT_EQ(Exception::format("%s", std::string(5000, 'x').c_str()).message(), std::string(4095, 'x'));
    EXPECT_TRUE(Exception::format("x").detail().isEmpty());
}

TEST(StringBuffer, EditsInPlace) {
    StringBuffer b("hello world");
    // Step by step: "hell0 world", ">hell0 world", ">-3hell0 world", then remove(3, 4) drops only
    // the "h", as its end is exclusive.
    b.replaceFirst("o", "0");
    b.insert(0, '>');
    b.insertDecimal(1, -3);
    b.remove(3, 4);
    EXPECT_EQ(b.str(), ">-3ell0 world");
    b.replaceFirst("missing", "x");
    EXPECT_EQ(b.str(), ">-3ell0 world");
}

TEST(StringBuffer, CountsCreatedAndExisting) {
    int64_t created = StringBuffer::created(), existing = StringBuffer::existing();
    {
        String a("x"), b(a);
        EXPECT_EQ(StringBuffer::created(), created + 2);
        EXPECT_EQ(StringBuffer::existing(), existing + 2);
    }
    EXPECT_EQ(StringBuffer::existing(), existing);
    // Texts made on some threads and ended on others are counted once each.
    std::vector<String> made(400);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t] {
            // Each thread fills its own hundred slots (t = 2 takes 200 to 299), so the vector
            // needs no lock.
            for (int i = t * 100; i < (t + 1) * 100; ++i) made[i] = String("y");
        });
    for (std::thread& thread : threads) thread.join();
    // 400 empty elements plus 400 temporaries were created; the temporaries are gone again, so
    // only 400 more exist.
    EXPECT_EQ(StringBuffer::created(), created + 2 + 400 + 400);
    EXPECT_EQ(StringBuffer::existing(), existing + 400);
    std::thread([&made] { made.clear(); }).join();
    EXPECT_EQ(StringBuffer::existing(), existing);
}

TEST(Parse, Booleans) {
    for (const char* yes : {"1", "On", " true", "TRUE\t"}) EXPECT_TRUE(parseBoolean(yes)) << yes;
    for (const char* no : {"0", "off", "false\t", " OFF "}) EXPECT_FALSE(parseBoolean(no)) << no;
    // Blanks around the word are accepted, but not inside it, and empty text is an error here,
    // whereas parseInt reads it as 0.
    for (const char* bad : {"yes", "", "2", "o n"}) EXPECT_EQ(messageOf([&] { parseBoolean(bad); }), "invalid boolean") << bad;
}

TEST(Parse, Integers) {
    // The switch words count as 1 and 0, and "12on" gives 1: the digits before the word do not
    // contribute.
    struct Case { const char* text; int value; } cases[] = {
        {"-12", -12}, {"  42", 42}, {"on", 1}, {"off", 0}, {"", 0}, {"12on", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << c.text;
    for (const char* bad : {"12a", "x", "1 2", "o"})
        EXPECT_EQ(messageOf([&] { parseInt(bad); }), std::string("invalid integer <") + bad + ">") << bad;
    EXPECT_EQ(parseLong("5000000000"), 5000000000LL);
    // The most negative value must not pass through a signed negation that overflows.
    EXPECT_EQ(parseLong("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parseLong("-5"), -5);
}

TEST(StringTokenizer, SplitsAndChangesDelimiters) {
    // The first call skips the leading blanks and uses up the one after "key". With the delimiter
    // changed to a newline, the rest comes back whole, "=" and last blank included, leaving
    // nothing for the third call.
    StringTokenizer t("  key = some value ", " =");
    EXPECT_EQ(t.nextToken(), "key");
    EXPECT_EQ(t.nextToken("\n"), "= some value ");
    EXPECT_THROW(t.nextToken(), NoSuchElementException);
}
