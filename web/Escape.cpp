/*
 * Rewrites text one character at a time for HTML, XML or JSON. The markup variants share one loop
 * and differ only in the apostrophe's form and in whether "@" is hidden. The JSON variant copies
 * multi-byte sequences that utf8Length accepts and replaces other high bytes. Each input must be
 * escaped once only, since a second pass would escape the first one's output.
 */
#include "web/Escape.h"

#include <cstdio>

namespace {
// The five markup characters; a page also hides the "@" of its markers.
String markupEscape(std::string_view text, const char* apostrophe, bool markers) {
    String out;
    for (char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append(apostrophe); break;
        case '@':
            if (markers) out.append("&#64;");
            else out.append(c);
            break;
        default: out.append(c);
        }
    }
    return out;
}
}  // namespace

String htmlEscape(std::string_view text) { return markupEscape(text, "&#39;", true); }

String htmlEscapeKeepingMarkers(std::string_view text) { return markupEscape(text, "'", false); }

String xmlEscape(std::string_view text) { return markupEscape(text, "&apos;", false); }

namespace {
// Length of the well-formed UTF-8 sequence at the start of text; 0 when it is not one.
size_t utf8Length(std::string_view text) {
    // Needs a non-empty text, as the first byte is read before the size is checked.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as malformed.
    if (length == 0 || text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and values above U+10FFFF.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    // ED A0 80 would be U+D800, the first surrogate, while ED 9F BF is U+D7FF and passes.
    if (lead == 0xED && byte(1) >= 0xA0) return 0;
    // A second byte below 90 would encode a value under U+10000, which fits in three bytes.
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;
    return length;
}
}  // namespace

String jsonEscape(std::string_view text) {
    String out;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // JSON is UTF-8: a byte of another encoding becomes the replacement character.
            size_t length = utf8Length(text.substr(at));
            if (length == 0) {
                out.append("\\ufffd");
            } else {
                out.append(text.substr(at, length));
                // The loop adds the last step itself: three bytes at 0 move to 2 here and to 3
                // there.
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
                out.append(code);
            } else {
                out.append(c);
            }
        }
    }
    return out;
}
