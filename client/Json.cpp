#include "client/Json.h"

#include <cmath>
#include <cstdio>

namespace qlnburn {
namespace {

// Length of the valid UTF-8 sequence at i, 0 when the byte there starts none.
size_t validSequence(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    unsigned b0 = at(i), b1 = at(i + 1);
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        bool ok = cont(i + 1) && cont(i + 2) && !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
        return ok ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
        return ok ? 4 : 0;
    }
    return 0;
}

std::string number(double value) {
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
            size_t length = validSequence(text, i);
            if (length == 0) {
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
        else
            out += std::get<bool>(field.value) ? "true" : "false";
    }
    return out + ",\"text\":" + jsonString(event.text) + "}";
}

}  // namespace qlnburn
