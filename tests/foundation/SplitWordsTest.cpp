/*
 * Runs splitWords() over a table: a run of blanks and tabs separates once and leaves no empty
 * words, while line feeds and carriage returns stay inside the words, as in "a\nb" and "c\r".
 */
#include "foundation/StringTokenizer.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitWords, SplitsAtBlanksAndTabsOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"-dao", {"-dao"}},
        {"  -dao \t\t-overburn  ", {"-dao", "-overburn"}},
        {"a\nb c\r", {"a\nb", "c\r"}},
        {"-r 44100 -s", {"-r", "44100", "-s"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        for (const String& word : splitWords(c.text)) words.push_back(word.str());
        EXPECT_EQ(words, c.words) << '"' << c.text << '"';
    }
}

}  // namespace
