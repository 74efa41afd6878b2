/*
 * Tables of words pin down how arguments are decoded and names encoded. The level passed to the
 * decoder picks the escape syntax, percent at 4 and backslash at 1, and the flag after it picks
 * UTF-8 or single-byte output.
 */
#include "daemon/ArgumentCodec.h"

#include <gtest/gtest.h>

TEST(ArgumentCodec, DecodesPercentEscapesFromLevelFour) {
    // A code that doesn't fit the output becomes "_": %u20AC without UTF-8, and the zero byte of
    // %00. A cut-off %2 still gives "__", while a bare % or %u at the end vanishes.
    struct Case { const char* word; bool utf8; const char* decoded; } cases[] = {
        {"a%20b", false, "a b"},
        {"%u00e9", true, "\xc3\xa9"},
        {"%u00e9", false, "\xe9"},
        {"%u20AC", true, "\xe2\x82\xac"},
        {"%u20AC", false, "_"},
        {"%00x", false, "_x"},
        {"%zz", false, "__z"},        // "%" and the next character become "_"
        {"%uzz12", false, "__z12"},   // the long form also eats its first digit
        {"%2", false, "__"},
        {"ab%", false, "ab"},
        {"ab%u", false, "ab"},
        {"%41%42", false, "AB"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeArgument(c.word, 4, c.utf8), c.decoded) << c.word;
}

// Here percent sequences pass through untouched, and a lone backslash at the end is dropped.
TEST(ArgumentCodec, DecodesBackslashEscapesBelowLevelFour) {
    struct Case { const char* word; const char* decoded; } cases[] = {
        {"a\\_b", "a b"}, {"a\\\\b", "a\\b"}, {"a\\%20", "a%20"}, {"end\\", "end"}, {"%20", "%20"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeArgument(c.word, 1, false), c.decoded) << c.word;
}

TEST(ArgumentCodec, EncodesNamesSoThatDecodingRestoresThem) {
    // UTF-8 and single-byte spellings of é both encode to %E9. The bytes E2 A8 80 make up U+2A00,
    // too large for two digits, so they take the %u form.
    struct Case { const char* name; const char* encoded; } cases[] = {
        {"plain.txt", "plain.txt"},
        {"two words", "two%20words"},
        {"100%", "100%25"},
        {"caf\xc3\xa9", "caf%E9"},
        {"\xe2\xa8\x80", "%u2A00"},
        {"\xe2\x82\xac", "%E2%82%AC"},  // a second byte below 0xA0 is read byte by byte
        {"latin\xe9", "latin%E9"},
        {"tab\t", "tab%09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeName(c.name), c.encoded) << c.name;
        EXPECT_EQ(decodeArgument(encodeName(c.name).view(), 4, true), decodeArgument(c.encoded, 4, true));
    }
    EXPECT_EQ(decodeArgument(encodeName("two words").view(), 4, false), "two words");
}
