#include "foundation/WordCodec.h"

#include <gtest/gtest.h>

TEST(EncodeWord, EscapesWhatWouldSplitOrEndALineAndEveryNonAsciiCharacter) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"plain-Name_1.txt", "plain-Name_1.txt"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"tab\there", "tab%09here"},
        {"del\x7f", "del%7F"},
        {"caf\xC3\xA9", "caf%E9"},                 // é, two UTF-8 bytes, one code below 256
        {"gr\xC3\xBC\xC3\x9F", "gr%FC%DF"},
        {"\xE2\x82\xAC", "%u20AC"},                // €
        {"\xE2\x80\xA6", "%u2026"},                // … (second byte below 0xA0)
        {"\xE0\xA4\x85", "%u0905"},                // a three-byte character led by 0xE0
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // beyond U+FFFF: no escape exists
        {"\xFF", "%FF"},                           // a stray byte keeps its value
        {"\xC0\xAF", "%C0%AF"},                    // overlong forms are no characters
        {"\xED\xA0\x80", "%ED%A0%80"},             // nor are surrogates
        {"\xC3", "%C3"},                           // a sequence cut short
    };
    for (const Case& c : cases) EXPECT_EQ(encodeWord(c.text), c.encoded) << c.text;
}

TEST(EncodeWord, NeverLeavesABlankOrControlCharacterInTheWord) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (unsigned char c : encodeWord(all)) EXPECT_GT(c, 32) << int(c);
}

TEST(DecodeName, TurnsTheServersEscapesIntoUtf8AndKeepsBrokenOnes) {
    struct Case {
        std::string word, name;
    } cases[] = {
        {"My%20Project", "My Project"}, {"caf%E9", "caf\xC3\xA9"}, {"%u20AC", "\xE2\x82\xAC"}, {"%u00e9", "\xC3\xA9"},
        {"100%25", "100%"},             {"%zz", "%zz"},            {"end%", "end%"},           {"%u12", "%u12"},
        {"%00", "%00"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeName(c.word), c.name) << c.word;
}

TEST(DecodeName, ReversesTheEncodingOfTextWithinTheEscapes) {
    for (std::string text : {"a b%c", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "\xE2\x82\xAC 5", "~!#$&'()*+,;=?@[]", "plain/name.txt",
                             "\xF0\x9F\x98\x80 tab\there"})
        EXPECT_EQ(decodeName(encodeWord(text)), text);
}
