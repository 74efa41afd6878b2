/*
 * Writes an event as one JSON object: the type first, then the fields in the order they were
 * added, then the text. Strings pass through jsonString, which escapes line ends, so they cannot
 * break the one-line form; a JsonText is copied unchanged and has to be valid JSON on one line
 * already.
 */
#include "client/Json.h"

#include "client/Utf8.h"

#include <cmath>
#include <cstdio>

namespace qlnburn {
namespace {

std::string number(double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) return "null";
    char text[32];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            unsigned code;
            size_t length = utf8Sequence(text, i, code);
            if (length == 0) {
                // Only one byte is replaced and skipped, so a valid sequence right after a broken
                // one is still found.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                out.append(escape, snprintf(escape, sizeof escape, "\\u%04x", c));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonLine(const Event& event) {
    std::string out = "{\"event\":" + jsonString(event.type);
    for (const Field& field : event.fields) {
        out += "," + jsonString(field.name) + ":";
        if (auto* text = std::get_if<std::string>(&field.value))
            out += jsonString(*text);
        else if (auto* whole = std::get_if<long long>(&field.value))
            out += std::to_string(*whole);
        else if (auto* real = std::get_if<double>(&field.value))
            out += number(*real);
        else if (auto* json = std::get_if<JsonText>(&field.value))
            out += json->text;
        else
            out += std::get<bool>(field.value) ? "true" : "false";
    }
    return out + ",\"text\":" + jsonString(event.text) + "}";
}

}  // namespace qlnburn
