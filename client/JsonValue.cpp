/*
 * Parses JSON text by recursive descent into a tree of JsonValue nodes and looks members up in it.
 * parseJson hands the text to a Reader, whose read picks a handler by the next character; object
 * and array call read again for what they hold. All handlers share one position in the text, and a
 * false from any nested value fails the whole parse. textOf and arrayOf answer a missing member,
 * or one of another kind, with an empty result.
 */
#include "client/JsonValue.h"

#include <charconv>
#include <cstdint>

namespace qlnburn {
namespace {

// Bounds the recursion, so that deeply nested input fails instead of exhausting the stack. The
// outermost value has depth 0, so the deepest allowed has 63.
constexpr int kDepthMax = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : text(text) {}

    bool document(JsonValue& value) {
        if (!read(value, 0)) return false;
        blanks();
        // Anything but blanks after the value makes the document invalid, as in "{} x".
        return at == text.size();
    }

private:
    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    bool take(char c) {
        blanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool word(std::string_view spelled) {
        // substr shortens at the end of the text, so a cut-off "tru" compares unequal.
        if (text.substr(at, spelled.size()) != spelled) return false;
        at += spelled.size();
        return true;
    }

    bool read(JsonValue& value, int depth) {
        if (depth >= kDepthMax) return false;
        blanks();
        if (at >= text.size()) return false;
        switch (text[at]) {
        case '{': return object(value, depth);
        case '[': return array(value, depth);
        case '"': value.kind = JsonValue::Kind::String; return string(value.text);
        case 't': value.kind = JsonValue::Kind::Boolean; value.boolean = true; return word("true");
        // This and null rely on a fresh value, whose defaults are false and Null.
        case 'f': value.kind = JsonValue::Kind::Boolean; return word("false");
        case 'n': return word("null");
        default: value.kind = JsonValue::Kind::Number; return number(value.number);
        }
    }

    bool object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        ++at;
        // The empty object is settled first because the loop demands a key each round; that also
        // refuses a comma before the closing brace.
        if (take('}')) return true;
        do {
            blanks();
            std::string key;
            if (at >= text.size() || text[at] != '"' || !string(key) || !take(':')) return false;
            // Each key is pushed together with one item, so keys[i] names items[i]; member depends
            // on this.
            value.keys.push_back(std::move(key));
            if (!read(value.items.emplace_back(), depth + 1)) return false;
        } while (take(','));
        return take('}');
    }

    bool array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        ++at;
        if (take(']')) return true;
        do
            if (!read(value.items.emplace_back(), depth + 1)) return false;
        while (take(','));
        return take(']');
    }

    bool number(double& value) {
        size_t start = at;
        while (at < text.size() && std::string_view("+-0123456789.eE").find(text[at]) != std::string_view::npos) ++at;
        if (start == at) return false;
        // The loop above only gathers characters; from_chars must use them all. "1-2" stops at the
        // minus and fails, as do "+5" and the too large "1e999".
        auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
        return error == std::errc() && end == text.data() + at;
    }

    bool hex4(uint32_t& code) {
        if (at + 4 > text.size()) return false;
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
        // Fewer than four hex digits leave end short of the fourth character. The position moves
        // only on success.
        if (error != std::errc() || end != text.data() + at + 4) return false;
        at += 4;
        return true;
    }

    static void utf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // The top bits go into the lead byte and six into each following one: 0xE9 becomes C3
            // A9.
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

    bool escape(std::string& out) {
        if (at >= text.size()) return false;
        char c = text[at++];
        static constexpr std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        // The two strings pair by position: 'n' is at index 5, where meant has the line feed.
        if (size_t which = plain.find(c); which != std::string_view::npos) {
            out += meant[which];
            return true;
        }
        uint32_t code;
        if (c != 'u' || !hex4(code)) return false;
        // A pair of surrogates is one character; a lone one stands for U+FFFD.
        if (code >= 0xD800 && code < 0xDC00 && text.substr(at, 2) == "\\u") {
            // D83D with DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second escape is no
            // low surrogate, the position returns so that it is read again as its own character.
            size_t back = at;
            at += 2;
            uint32_t low;
            if (hex4(low) && low >= 0xDC00 && low < 0xE000)
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            else
                at = back;
        }
        utf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
        return true;
    }

    bool string(std::string& out) {
        // Skips the opening quote, which the caller has already seen.
        ++at;
        while (at < text.size()) {
            char c = text[at++];
            if (c == '"') return true;
            // Raw control characters must be escaped in JSON. Bytes from 0x80 up are copied
            // without a UTF-8 check.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') out += c;
            else if (!escape(out)) return false;
        }
        return false;
    }

    std::string_view text;
    size_t at = 0;
};

}  // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
    if (kind != Kind::Object) return nullptr;
    // With duplicate names the first one wins.
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return &items[i];
    return nullptr;
}

std::string JsonValue::textOf(std::string_view name) const {
    const JsonValue* found = member(name);
    return found && found->kind == Kind::String ? found->text : "";
}

const std::vector<JsonValue>& JsonValue::arrayOf(std::string_view name) const {
    // Static, so the returned reference stays valid; a found array is instead a reference into
    // this tree and lasts only as long as it does.
    static const std::vector<JsonValue> none;
    const JsonValue* found = member(name);
    return found && found->kind == Kind::Array ? found->items : none;
}

std::optional<JsonValue> parseJson(std::string_view text) {
    JsonValue value;
    // A failed parse may leave a half-filled tree, which is dropped here.
    if (!Reader(text).document(value)) return std::nullopt;
    return value;
}

}  // namespace qlnburn
