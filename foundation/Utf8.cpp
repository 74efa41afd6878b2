/*
 * Recognises, repairs and builds UTF-8 byte by byte, with no locale involved. utf8Sequence judges
 * multi-byte sequences, so a caller deals with bytes below 0x80 itself, as validUtf8 does before
 * it steps on by the returned length. appendUtf8 goes the other way and trusts its code point
 * unchecked.
 */
#include "foundation/Utf8.h"

namespace {

// Past the end it yields 0, which is no continuation byte, so a sequence cut short fails without a
// length check of its own.
unsigned byteAt(std::string_view text, size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

bool continuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8Sequence(std::string_view text, size_t i, unsigned& code) {
    unsigned b0 = byteAt(text, i), b1 = byteAt(text, i + 1), b2 = byteAt(text, i + 2), b3 = byteAt(text, i + 3);
    // 0xC0 and 0xC1 could start nothing but overlong forms of codes below 0x80. C3 A9 gives 3 << 6
    // | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(b1)) {
        code = (b0 & 0x1F) << 6 | (b1 & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && continuation(b1) && continuation(b2)) {
        code = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        // code is already overwritten when the sequence is refused, so callers must not use it
        // after a 0.
        bool overlong = code < 0x800, surrogate = code >= 0xD800 && code <= 0xDFFF;
        return overlong || surrogate ? 0 : 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(b1) && continuation(b2) && continuation(b3)) {
        code = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
        return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned code;
        size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8Sequence(text, i, code);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte, so a character right behind the broken one survives: E2 41 becomes
            // U+FFFD and "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
