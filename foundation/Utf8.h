// UTF-8 as the texts that travel read it: the words of command lines escape
// each character (WordCodec.h), JSON output replaces broken ones. Only the
// C++ library: the stand-alone client uses it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence at i and its code point; 0 for a byte
// below 0x80 and for a stray, overlong, surrogate or cut-short sequence.
size_t utf8Sequence(std::string_view text, size_t i, unsigned& code);
// The UTF-8 bytes of a code point.
void appendUtf8(std::string& out, unsigned code);
// The text with each byte that is no part of a valid sequence as U+FFFD.
std::string validUtf8(std::string_view text);
