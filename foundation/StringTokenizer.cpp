/*
 * Scans its own copy of the text with one advancing position; leading delimiters are skipped, so a
 * run of them yields no empty token.
 */
#include "foundation/StringTokenizer.h"

bool StringTokenizer::hasMoreTokens() const { return text.find_first_not_of(delimiters, position) != std::string::npos; }

String StringTokenizer::nextToken(std::string_view newDelimiters) {
    if (!newDelimiters.empty()) delimiters = newDelimiters;
    size_t begin = text.find_first_not_of(delimiters, position);
    if (begin == std::string::npos) {
        position = text.size();
        throw NoSuchElementException();
    }
    size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) end = text.size();
    // Steps past the delimiter that ended the token, so a changed set never meets it: "a=b;c" read
    // with "=", then ";" gives "a", then "b".
    position = end < text.size() ? end + 1 : end;
    return String(std::string_view(text).substr(begin, end - begin));
}

std::vector<String> splitWords(std::string_view text) {
    std::vector<String> words;
    StringTokenizer tokens(text, " \t");
    while (tokens.hasMoreTokens()) words.push_back(tokens.nextToken());
    return words;
}
