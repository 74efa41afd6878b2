// Byte-string value types used for every text of the server: messages,
// replies, paths and settings values. Texts carry no encoding of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// A growable character sequence. It keeps the process-wide counters of
// buffers created and alive, which the web pages show.
class StringBuffer {
public:
    StringBuffer();
    explicit StringBuffer(std::string text);
    StringBuffer(const StringBuffer& other);
    StringBuffer(StringBuffer&& other) noexcept;
    StringBuffer& operator=(const StringBuffer& other) = default;
    StringBuffer& operator=(StringBuffer&& other) noexcept = default;
    ~StringBuffer();

    int length() const { return static_cast<int>(chars.size()); }
    char charAt(int i) const;
    void setCharAt(int i, char c);
    void insert(int position, char c);
    void insert(int position, std::string_view text);
    void insertDecimal(int position, int64_t value);
    void remove(int begin, int end);
    void replaceFirst(std::string_view from, std::string_view to);
    StringBuffer substring(int begin, int end) const;
    void append(std::string_view text) { chars.append(text); }

    const std::string& str() const { return chars; }
    std::string& str() { return chars; }

    static int64_t created();
    static int64_t existing();
    // Receives the level-1 counter report; unset until start-up registers the log.
    static void setReporter(void (*report)(const std::string& line));

private:
    static void countCreation();
    std::string chars;
};

class String {
public:
    // The shared empty text: adding to it with + yields a new value and leaves it empty.
    static const String tmp;

    String() = default;
    String(const char* text) : buffer(text ? std::string(text) : std::string("<null>")) {}
    String(std::string text) : buffer(std::move(text)) {}
    String(std::string_view text) : buffer(std::string(text)) {}
    String(const StringBuffer& b) : buffer(b) {}

    // In place; `+` builds a new value instead.
    String& append(std::string_view text) { buffer.append(text); return *this; }
    String& append(const char* text) { return append(std::string_view(text ? text : "<null>")); }
    // Texts from C calls such as strerror() arrive as char*.
    String& append(char* text) { return append(static_cast<const char*>(text)); }
    String& append(const String& text) { return append(text.view()); }
    String& append(const std::string& text) { return append(std::string_view(text)); }
    String& append(char c) { buffer.str().push_back(c); return *this; }
    String& append(int value) { return append(std::to_string(value)); }
    String& append(long value) { return append(std::to_string(value)); }
    String& append(long long value) { return append(std::to_string(value)); }
    String& append(unsigned value) { return append(std::to_string(value)); }
    String& append(unsigned long value) { return append(std::to_string(value)); }
    String& append(unsigned long long value) { return append(std::to_string(value)); }
    String& append(double value) { return append(std::to_string(value)); }  // six decimals

    int length() const { return buffer.length(); }
    bool isEmpty() const { return buffer.str().empty(); }
    char charAt(int i) const { return buffer.charAt(i); }
    const char* cString() const { return buffer.str().c_str(); }
    std::string_view view() const { return buffer.str(); }
    const std::string& str() const { return buffer.str(); }

    bool equals(std::string_view text) const { return view() == text; }
    bool equalsIgnoreCase(std::string_view text) const;
    bool startsWith(std::string_view text) const { return view().starts_with(text); }
    bool endsWith(std::string_view text) const { return view().ends_with(text); }
    int indexOf(std::string_view text, int from = 0) const;
    int indexOf(char c, int from = 0) const;
    int lastIndexOf(std::string_view text) const;
    String substring(int begin, int end) const;
    String substring(int begin) const { return substring(begin, length()); }
    String replace(char a, char b) const;
    String toUpperCase() const;
    String toLowerCase() const;
    String trim() const;

    bool operator==(const String& other) const { return view() == other.view(); }
    bool operator==(const char* other) const { return view() == std::string_view(other); }
    auto operator<=>(const String& other) const { return view() <=> other.view(); }

private:
    StringBuffer buffer;
};

template <typename T> String operator+(String left, const T& right) { left.append(right); return left; }
inline String operator+(const char* left, const String& right) { return String(left).append(right); }

// Replaces every occurrence; inserted text is not searched again.
void replaceAll(String& text, std::string_view pattern, std::string_view replacement);
// Where pattern first occurs in chars at or after from, or npos: as
// std::string_view::find, but it skips ahead by pairs of bytes where find
// stops at every occurrence of the pattern's first byte (every "<" of a page).
size_t findText(std::string_view chars, std::string_view pattern, size_t from = 0);

// The order of strcasecmp in the C locale: below, at or above zero as a
// sorts before, with or after b.
int compareIgnoreCase(std::string_view a, std::string_view b);

// "1", "on", "true" / "0", "off", "false" without regard to case, blanks and
// tabs around; anything else throws "invalid boolean".
bool parseBoolean(std::string_view text);
// Optional blanks, optional "-", digits; "on"/"off" read as 1/0. Throws
// "invalid integer <text>" for any other character.
int parseInt(std::string_view text);
// As parseInt for 64-bit values (sizes and offsets).
int64_t parseLong(std::string_view text);
