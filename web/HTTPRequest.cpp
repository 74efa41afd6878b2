/*
 * Reads one request head from the connection's stream into the fields of HTTPRequest. Bytes pass
 * through HeadBytes, which enforces the time and size limits, then through Tokenizer, which cuts
 * them into words and line ends. The constructor consumes these tokens in order: the request line,
 * then the headers up to the blank line. Bytes are looked at before they are taken, so what
 * follows the head stays in the stream for the next reader. Bad input leaves as an exception, a
 * crossed limit as HeadLimit.
 */
#include "web/HTTPRequest.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int kWordMax = 1024;
constexpr int kValueWordsMax = 1000;

// Bytes of the head, each waited for no later than the deadline and counted
// against the size limit.
class HeadBytes {
public:
    // The deadline is fixed once for the whole head, so a client that sends one byte at a time
    // gains no extra time.
    HeadBytes(InStream& stream, int milliseconds, int limit)
        : stream(stream), deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)), limit(limit) {}

    // The next byte without taking it; -1 at the end of input.
    int peek() {
        // Waiting is needed only when nothing is buffered. The time left is cut to whole
        // milliseconds, so less than one counts as expired.
        if (stream.buffered() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || waitForDescriptor(stream.fd(), POLLIN, static_cast<int>(left.count())) == 0)
                throw HeadLimit("request head not received in time");
        }
        return stream.peek();
    }
    int take() {
        int c = peek();
        if (c < 0) return c;
        if (++taken > limit) throw HeadLimit("request head too long");
        // The 2 leaves room for CR and LF: 1024 characters and both line-end bytes make 1026,
        // which passes, while another character as byte 1027 throws.
        if (!lineDone && c == '\n') lineDone = true;
        if (!lineDone && taken > HTTPRequest::kRequestLineMax + 2) throw HeadLimit("request line too long");
        char byte;
        stream.read(&byte, 0, 1);
        return c;
    }

private:
    InStream& stream;
    std::chrono::steady_clock::time_point deadline;
    int limit;
    int taken = 0;
    bool lineDone = false;  // the request line has ended
};

enum class Token { End, Eol, Word };

class Tokenizer {
public:
    explicit Tokenizer(HeadBytes& bytes) : bytes(bytes) {}

    // Skips blanks and control characters before a token. CR LF, a lone CR and a lone LF each give
    // one Eol; word() is empty after it.
    Token next() {
        text = String();
        for (;;) {
            int c = bytes.peek();
            if (c < 0) return Token::End;
            if (c > ' ') return readWord();
            bytes.take();
            if (c == '\n') return Token::Eol;
            if (c == '\r') {
                if (bytes.peek() == '\n') bytes.take();
                return Token::Eol;
            }
        }
    }
    const String& word() const { return text; }

private:
    // The byte that stops a word stays for the next call, and ':' and ',' are words of their own:
    // "Host: a" gives "Host", ":" and "a". At kWordMax characters the word is cut and its rest
    // comes back as the next word. Input that ends inside a word gives End, so a half-received
    // word is not taken for a whole one.
    Token readWord() {
        int c = bytes.take();
        text.append(static_cast<char>(c));
        if (c == ':' || c == ',') return Token::Word;
        while (text.length() < kWordMax) {
            c = bytes.peek();
            if (c < 0) return Token::End;
            if (c <= ' ' || c == ':' || c == ',') break;
            text.append(static_cast<char>(bytes.take()));
        }
        return Token::Word;
    }

    HeadBytes& bytes;
    String text;
};

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "0.8" gives 80, "0.75" 75, "1" 100: a fraction with at most two decimals.
int quality(std::string_view text) {
    int whole = 0;
    size_t at = 0;
    // A whole part of 1 or more gives 100; a long one must not overflow on the way.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) whole = std::min(whole * 10 + (text[at] - '0'), 10);
    int hundredths = 0;
    if (at < text.size() && text[at] == '.') {
        // The first decimal counts tens and the second ones: "0.75" adds 7 * 10 and 5 * 1. The
        // scale is then 0, which ends the loop, so a third decimal is ignored.
        int scale = 10;
        for (++at; at < text.size() && scale > 0 && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            hundredths += (text[at] - '0') * scale;
    }
    int value = whole * 100 + hundredths;
    return value > 100 ? 100 : value;
}

}  // namespace

// For "de-DE;q=0.8" the language is "de", the country "DE", and the rest from index 5, ";q=0.8",
// gives 80. Without ";q=" right after the tag the quality stays 100. Once kMax entries are stored,
// further words are dropped.
void AcceptLanguage::add(std::string_view word) {
    if (static_cast<int>(list.size()) >= kMax || word.size() < 2) return;
    char l0 = lower(word[0]), l1 = lower(word[1]);
    if (!isLower(l0) || !isLower(l1)) return;
    Entry entry{String(std::string{l0, l1}), String("  "), 100};
    size_t parameters = 2;
    if (word.size() > 4 && (word[2] == '-' || word[2] == '_')) {
        char c0 = upper(word[3]), c1 = upper(word[4]);
        if (!isUpper(c0) || !isUpper(c1)) return;
        entry.country = String(std::string{c0, c1});
        parameters = 5;
    }
    std::string_view rest = word.substr(parameters);
    if (rest.starts_with(";q=")) entry.quality = quality(rest.substr(3));
    // The new entry goes behind those of equal quality, so they keep the order in which the
    // browser named them.
    auto at = list.begin();
    while (at != list.end() && at->quality >= entry.quality) ++at;
    theLog().debugLogf("AcceptLanguage", "%s%s %d", entry.language.cString(), entry.country.cString(), entry.quality);
    list.insert(at, std::move(entry));
}

time_t parseHttpDate(const std::vector<String>& words) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t at = 0;
    // Skips the weekday, with or without its comma, so that words[at] is the day of the month.
    if (!words.empty() && words[0].length() == 3) at = words.size() > 1 && words[1] == "," ? 2 : 1;
    // day month year hh : mm : ss
    if (words.size() < at + 8) return 0;
    std::tm t{};
    t.tm_mday = parseInt(words[at].view());
    t.tm_mon = 11;  // an unknown month name counts as December
    for (int m = 0; m < 12; ++m)
        if (words[at + 1] == kMonths[m]) t.tm_mon = m;
    int year = parseInt(words[at + 2].view());
    t.tm_hour = parseInt(words[at + 3].view());
    t.tm_min = parseInt(words[at + 5].view());
    t.tm_sec = parseInt(words[at + 7].view());
    if (year < 1970) return 0;
    t.tm_year = year - 1900;
    // timegm reads the fields as UTC, where mktime would apply the server's time zone.
    return timegm(&t);
}

HTTPRequest::HTTPRequest(InStream& stream, int headMilliseconds, int headBytes) {
    HeadBytes bytes(stream, headMilliseconds, headBytes);
    Tokenizer tokens(bytes);
    if (tokens.next() != Token::Word) throw Exception("method expected");
    method = tokens.word();
    // A word cut at its limit is no method but the start of a flood.
    if (method.length() >= kWordMax) throw HeadLimit("request line too long");
    bool qlnp = isMethod("QlnP");
    // An unsupported method ends the reading here, with uri and protocol still empty.
    if (!isMethod("GET") && !isMethod("HEAD") && !isMethod("POST") && !isMethod("PUT") && !isMethod("DELETE") && !qlnp) return;

    Token token = tokens.next();
    if (qlnp && token == Token::Eol) return;  // the bare line form
    if (token != Token::Word) throw Exception("URI expected");
    uri = tokens.word();
    // The tokenizer splits the URI at ':', so it is put together again: "/a:b HTTP/1.0" comes as
    // "/a", ":", "b", "HTTP/1.0". The first word not joined by a ':' is the protocol.
    for (;;) {
        token = tokens.next();
        if (token != Token::Word) throw Exception("protocol expected");
        if (!(tokens.word() == ":")) break;
        uri.append(":");
        if (tokens.next() != Token::Word) throw Exception("protocol expected");
        uri.append(tokens.word());
    }
    protocol = tokens.word();
    if (tokens.next() != Token::Eol) throw Exception("EOL expected");

    for (;;) {
        token = tokens.next();
        if (token == Token::Eol) break;
        if (token != Token::Word) throw Exception(": expected");
        String name = tokens.word();
        if (tokens.next() != Token::Word || !(tokens.word() == ":")) throw Exception(": expected");
        std::vector<String> words;
        // Words beyond the bound are read but not kept, so the loop still reaches the line end and
        // the next header starts at its name.
        while ((token = tokens.next()) == Token::Word)
            if (static_cast<int>(words.size()) <= kValueWordsMax) words.push_back(tokens.word());
        if (token == Token::End) throw Exception(": expected");
        // "localhost:8080" becomes "localhost : 8080" here but stays "localhost:8080" in joined. A
        // cookie takes this form, since blanks separate its pairs.
        String value;
        for (const String& word : words) value.append(value.isEmpty() ? "" : " ").append(word);
        // The tokenizer splits at ":"; addresses are whole again without blanks.
        String joined;
        for (const String& word : words) joined.append(word);
        // A repeated header replaces the earlier value, except Accept-Language, whose entries add
        // up.
        if (name.equalsIgnoreCase("Host")) {
            host = words.empty() ? String() : words[0];
            authority = joined;
        } else if (name.equalsIgnoreCase("Origin")) {
            origin = joined;
        } else if (name.equalsIgnoreCase("Referer")) {
            referer = joined;
        } else if (name.equalsIgnoreCase("Cookie")) {
            cookie = value;
        } else if (name.equalsIgnoreCase("X-Quillon-Token")) {
            sessionToken = joined;
        } else if (name.equalsIgnoreCase("Last-Event-ID")) {
            lastEventId = joined;
        } else if (name.equalsIgnoreCase("X-Forwarded-Proto")) {
            forwardedProto = joined;
        } else if (name.equalsIgnoreCase("Accept-Language")) {
            for (const String& word : words)
                if (!(word == ",")) acceptLanguage.add(word.view());
        } else if (name.equalsIgnoreCase("If-Modified-Since")) {
            ifModifiedSince = parseHttpDate(words);
        } else if (name.equalsIgnoreCase("Content-Length")) {
            contentLength = parseLong(value.view());
        }
        theLog().debugLogf("HTTPRequest", "- <%s> <%s>", name.cString(), value.cString());
    }
}
