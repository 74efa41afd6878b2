/*
 * Decodes the escaped arguments of a command line and writes names with percent escapes for the
 * replies. decodeArgument picks one of two decoders by protocol level; the percent decoder reads
 * its digits through readHex and writes each code through appendCode. Neither decoder reports an
 * error: a malformed escape becomes underscores or is dropped.
 */
#include "daemon/ArgumentCodec.h"

#include "foundation/Utf8.h"

#include <cstdio>

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `digits` hex digits at `at`; -1 when one is missing or not hexadecimal.
int readHex(std::string_view word, size_t at, int digits) {
    int code = 0;
    for (int i = 0; i < digits; ++i) {
        if (at + i >= word.size()) return -1;
        int v = hexValue(word[at + i]);
        if (v < 0) return -1;
        code = code * 16 + v;
    }
    return code;
}

// Code 0 becomes "_", so an escape cannot put a NUL byte into the result. Without utf8, codes 128
// to 255 become one byte and larger ones "_".
void appendCode(std::string& out, int code, bool utf8) {
    if (code == 0) {
        out += '_';
    } else if (code < 128) {
        out += static_cast<char>(code);
    } else if (!utf8) {
        out += code < 256 ? static_cast<char>(code) : '_';
    } else {
        appendUtf8(out, static_cast<unsigned>(code));
    }
}

std::string decodePercent(std::string_view word, bool utf8) {
    std::string out;
    size_t i = 0;
    while (i < word.size()) {
        if (word[i] != '%') {
            out += word[i++];
            continue;
        }
        // An escape cut off right after "%" or "%u" is dropped and ends the decoding.
        if (i + 1 >= word.size()) break;
        bool longForm = word[i + 1] == 'u';
        if (longForm && i + 2 >= word.size()) break;
        size_t digitsAt = i + (longForm ? 2 : 1);
        int code = readHex(word, digitsAt, longForm ? 4 : 2);
        if (code < 0) {
            // "%" and the next character become "_"; the long form also eats its first digit.
            out += "__";
            // "%u12" thus gives "__2": the skip passes "%u1" and the loop copies the "2".
            i += longForm ? 3 : 2;
            continue;
        }
        appendCode(out, code, utf8);
        i = digitsAt + (longForm ? 4 : 2);
    }
    return out;
}

std::string decodeBackslash(std::string_view word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '\\') {
            out += word[i];
        } else if (i + 1 < word.size()) {
            ++i;
            // "\_" stands for a blank, at which CommandLine::split would cut the argument; a lone
            // backslash at the end is dropped.
            out += word[i] == '_' ? ' ' : word[i];
        }
    }
    return out;
}
}  // namespace

String decodeArgument(std::string_view word, int protocol, bool utf8) {
    return String(protocol >= 4 ? decodePercent(word, utf8) : decodeBackslash(word));
}

String encodeName(std::string_view name) {
    std::string out;
    // Past the end this gives 0, which fails the range tests below, so a sequence cut short is
    // escaped byte by byte.
    auto byte = [&](size_t i) { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
    for (size_t i = 0; i < name.size();) {
        unsigned b0 = byte(i), code;
        if (b0 >= 0xC2 && b0 <= 0xDF && byte(i + 1) >= 0x80 && byte(i + 1) <= 0xBF) {
            // The bytes C3 A9 give 3 * 64 + 41 = 233, sent as "%E9".
            code = (b0 & 0x1F) * 64 + (byte(i + 1) & 0x3F);
            i += 2;
        } else if (b0 >= 0xE1 && b0 <= 0xEF && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF && byte(i + 2) >= 0x80 &&
                   byte(i + 2) <= 0xBF) {
            code = (b0 & 0x0F) * 4096 + (byte(i + 1) & 0x3F) * 64 + (byte(i + 2) & 0x3F);
            i += 3;
        } else {
            code = b0;
            i += 1;
        }
        char escape[16];
        // The blank (32) and "%" itself are escaped, so the result stays one word and each "%" in
        // it begins an escape.
        if (code >= 33 && code <= 126 && code != '%') {
            out += static_cast<char>(code);
        } else if (code <= 255) {
            snprintf(escape, sizeof escape, "%%%02X", code);
            out += escape;
        } else {
            snprintf(escape, sizeof escape, "%%u%04X", code);
            out += escape;
        }
    }
    return String(std::move(out));
}
