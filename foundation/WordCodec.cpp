/*
 * Turns words into printable ASCII escapes and back, with utf8Sequence and appendUtf8 doing the
 * UTF-8 work. The two directions are no exact inverses: a stray byte FF goes out as "%FF" and
 * comes back as U+00FF, the bytes C3 BF.
 */
#include "foundation/WordCodec.h"

#include "foundation/Utf8.h"

#include <cstdio>

namespace {

unsigned byteAt(std::string_view text, size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

int hexDigits(std::string_view text, size_t at, int count) {
    // An escape cut off by the end of the word counts as broken, like one with a wrong digit.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[at + i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::string encodeWord(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned code = byteAt(text, i);
        size_t length = code < 0x80 ? 1 : utf8Sequence(text, i, code);
        if (length == 4) {
            out.append(text.substr(i, 4));
            i += 4;
            continue;
        }
        // The failed check may have left a rejected code point in code, so the byte is read
        // afresh.
        if (length == 0) {
            // A stray byte stands for the code of its value.
            code = byteAt(text, i);
            length = 1;
        }
        i += length;
        char escape[8];
        // A blank becomes "%20", U+00E9 "%E9" and U+20AC "%u20AC"; the longest escape, six
        // characters and the terminator, fits the buffer.
        if (code > 32 && code < 127 && code != '%')
            out += static_cast<char>(code);
        else if (code <= 0xFF)
            out.append(escape, snprintf(escape, sizeof escape, "%%%02X", code));
        else
            out.append(escape, snprintf(escape, sizeof escape, "%%u%04X", code));
    }
    return out;
}

std::string decodeName(std::string_view word) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        int code = -1;
        size_t length = 0;
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == 'u') {
            code = hexDigits(word, i + 2, 4);
            length = 6;
        } else if (word[i] == '%') {
            code = hexDigits(word, i + 1, 2);
            length = 3;
        }
        // Plain characters and broken escapes arrive here with -1, and an escape for code 0 stays
        // text, so no NUL gets into the name. One character is copied and scanning resumes right
        // behind it.
        if (code <= 0) {
            out += word[i++];
            continue;
        }
        appendUtf8(out, static_cast<unsigned>(code));
        i += length;
    }
    return out;
}
