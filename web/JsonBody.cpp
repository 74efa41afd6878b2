/*
 * Parses one flat JSON object into a map and answers typed lookups on it. The constructor drives a
 * Reader, a cursor that moves over the text from the opening brace to the end and throws at the
 * first thing that does not fit, so a JsonBody that exists was read whole. A value is kept as its
 * kind and a text; the lookups check the kind and turn the text into what was asked for, or give
 * nothing.
 */
#include "web/JsonBody.h"

#include "foundation/Exception.h"
#include "foundation/Utf8.h"
#include "web/Escape.h"

#include <charconv>

namespace {

// Holds a view, not a copy, so the source must outlive the Reader; the strings it hands out are
// copies. at never passes text.size(), which keeps substr(at) from throwing.
class Reader {
public:
    explicit Reader(std::string_view text) : text(text) {}

    void skipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    bool take(char c) {
        skipBlanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail();
    }
    bool atEnd() {
        skipBlanks();
        return at == text.size();
    }
    // Does not look at what follows the word: "truex" matches "true", and the x then fails in the
    // constructor, which wants a comma or a brace there.
    bool startsWord(std::string_view word) {
        skipBlanks();
        if (text.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }
    // The '\0' at the end of the text matches no kind of value, so the constructor falls through
    // to numberText(), which throws.
    char peek() {
        skipBlanks();
        return at < text.size() ? text[at] : '\0';
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at >= text.size()) fail();
            char c = text[at++];
            if (c == '"') return out;
            // The cast matters where char is signed: the bytes of UTF-8 letters would be negative
            // there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) fail();
            char escaped = text[at++];
            switch (escaped) {
            case '"': case '\\': case '/': out += escaped; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': appendUtf8(out, codeUnit()); break;
            default: fail();
            }
        }
    }

    // Gathers characters without checking their order; number() does the parsing. A nested object
    // or a list gives no characters and so fails here.
    std::string numberText() {
        skipBlanks();
        size_t start = at;
        if (at < text.size() && text[at] == '-') ++at;
        while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.' || text[at] == 'e' ||
                                    text[at] == 'E' || text[at] == '+' || text[at] == '-'))
            ++at;
        if (at == start) fail();
        return std::string(text.substr(start, at - start));
    }

    [[noreturn]] static void fail() { throw Exception("invalid JSON"); }

private:
    unsigned codeUnit() {
        if (at + 4 > text.size()) fail();
        unsigned code = 0;
        // from_chars stops at the first character that is no hex digit, so "00g1" leaves end short
        // of the four and fails.
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
        if (error != std::errc() || end != text.data() + at + 4) fail();
        at += 4;
        // A pair of surrogates stands for one code beyond the first 65536.
        if (code >= 0xD800 && code < 0xDC00 && text.substr(at, 2) == "\\u") {
            at += 2;
            unsigned low = codeUnit();
            if (low < 0xDC00 || low >= 0xE000) fail();
            // For example D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        return code;
    }

    std::string_view text;
    size_t at = 0;
};

}  // namespace

JsonBody::JsonBody(std::string_view source) {
    Reader reader(source);
    reader.expect('{');
    if (!reader.take('}')) {
        do {
            std::string name = reader.string();
            reader.expect(':');
            Value value;
            char next = reader.peek();
            if (next == '"') {
                value = {Value::Kind::Text, reader.string()};
            } else if (reader.startsWord("true")) {
                value = {Value::Kind::Flag, "true"};
            } else if (reader.startsWord("false")) {
                value = {Value::Kind::Flag, "false"};
            } else if (reader.startsWord("null")) {
                value = {Value::Kind::Null, ""};
            } else {
                value = {Value::Kind::Number, reader.numberText()};
            }
            // A name that comes twice keeps its last value.
            members[name] = std::move(value);
        } while (reader.take(','));
        // After a comma the loop wants another name, so a comma right before the brace fails in
        // string().
        reader.expect('}');
    }
    if (!reader.atEnd()) Reader::fail();
}

std::optional<std::string> JsonBody::text(const std::string& name) const {
    auto found = members.find(name);
    if (found == members.end() || found->second.kind != Value::Kind::Text) return std::nullopt;
    return found->second.text;
}

std::optional<long long> JsonBody::number(const std::string& name) const {
    auto found = members.find(name);
    if (found == members.end() || found->second.kind != Value::Kind::Number) return std::nullopt;
    const std::string& digits = found->second.text;
    long long value = 0;
    // "12" gives 12; "1.5" and "1e3" stop before their end, and a number too large for long long
    // sets error, so these give nothing.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<bool> JsonBody::flag(const std::string& name) const {
    auto found = members.find(name);
    if (found == members.end() || found->second.kind != Value::Kind::Flag) return std::nullopt;
    return found->second.text == "true";
}

std::string jsonString(std::string_view text) { return "\"" + jsonEscape(text).str() + "\""; }
