// Splits a text at a set of delimiter characters, token by token; the
// delimiter set may change between calls.
#pragma once

#include "foundation/Exception.h"

#include <string>
#include <string_view>
#include <vector>

class StringTokenizer {
public:
    StringTokenizer(std::string_view text, std::string_view delimiters) : text(text), delimiters(delimiters) {}

    bool hasMoreTokens() const;
    // A non-empty newDelimiters replaces the set for this and later calls.
    // Throws NoSuchElementException when no token is left.
    String nextToken(std::string_view newDelimiters = {});

private:
    std::string text;
    std::string delimiters;
    size_t position = 0;
};

// The words of a text, split at blanks and tabs; there are no empty ones.
std::vector<String> splitWords(std::string_view text);
