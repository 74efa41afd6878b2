/*
 * Does the searching, editing, converting and parsing behind the server's texts, and counts how
 * many text buffers exist. StringBuffer owns the characters and is edited in place; the String
 * methods here leave their object alone and return results or new values. Constructing and
 * destroying a buffer feeds sharded atomic counters, and a growing number of living buffers is
 * told to a reporter once one is set. Searches from the front go through findText, while bad
 * indexes and unparsable input end in an Exception.
 */
#include "foundation/String.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// The counters are kept in shards, each thread counting in its own: one pair
// that every thread changed at every text made bounced between the cores.
// A text made counts once, a text ended once: the texts existing are the
// difference of the sums.
struct alignas(64) CounterShard {
    // A text may be ended by another thread than its maker, so one shard's difference means
    // nothing and can be negative; only the sums over the shards count.
    std::atomic<int64_t> created{0};
    std::atomic<int64_t> ended{0};
};
constexpr int kCounterShards = 64;
CounterShard counterShards[kCounterShards];
std::atomic<int> nextCounterShard{0};
// The report is checked every this many texts a thread makes.
constexpr int64_t kReportCheckInterval = 64;
std::atomic<int64_t> reportThreshold{100};
std::atomic<void (*)(const std::string&)> reporter{nullptr};

// A thread takes the next shard at its first use and keeps it. The 65th thread shares the first
// shard again, so the counters must stay atomic.
CounterShard& ownCounterShard() {
    thread_local CounterShard& shard = counterShards[nextCounterShard.fetch_add(1, std::memory_order_relaxed) % kCounterShards];
    return shard;
}

// The shards are read one after another while other threads go on counting, so the sum is no exact
// snapshot.
int64_t counterSum(std::atomic<int64_t> CounterShard::*counter) {
    int64_t sum = 0;
    for (const CounterShard& shard : counterShards) sum += (shard.*counter).load(std::memory_order_relaxed);
    return sum;
}
}  // namespace

const String String::tmp;

// The result counts from the start of chars, not from the starting point. The first check also
// keeps the subtraction below from wrapping; an empty pattern is found at once, even at the very
// end.
size_t findText(std::string_view chars, std::string_view pattern, size_t from) {
    if (from > chars.size()) return std::string_view::npos;
    if (pattern.empty()) return from;
    const void* found = memmem(chars.data() + from, chars.size() - from, pattern.data(), pattern.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - chars.data()) : std::string_view::npos;
}

void StringBuffer::countCreation() {
    // fetch_add gives the count before this text, so remainder 63 marks the shard's 64th, 128th
    // and so on. Only then are the shards summed, which keeps making a text cheap.
    if (ownCounterShard().created.fetch_add(1, std::memory_order_relaxed) % kReportCheckInterval != kReportCheckInterval - 1) return;
    int64_t alive = existing();
    int64_t threshold = reportThreshold.load();
    // Of several threads that see the same threshold, one wins the exchange and reports. With 101
    // alive the threshold goes from 100 to 200 and never comes down. It rises before the report,
    // so texts made by the reporter do not set off the same step again.
    if (alive > threshold && reportThreshold.compare_exchange_strong(threshold, threshold + 100)) {
        if (auto report = reporter.load()) report("StringBuffer: no = " + std::to_string(created()) + " existing = " + std::to_string(alive));
    }
}

StringBuffer::StringBuffer() { countCreation(); }
StringBuffer::StringBuffer(std::string text) : chars(std::move(text)) { countCreation(); }
StringBuffer::StringBuffer(const StringBuffer& other) : chars(other.chars) { countCreation(); }
// A move counts as a creation too, because the emptied source is still destroyed and counted as
// ended. Assignments make no object and count nothing.
StringBuffer::StringBuffer(StringBuffer&& other) noexcept : chars(std::move(other.chars)) { countCreation(); }
StringBuffer::~StringBuffer() { ownCounterShard().ended.fetch_add(1, std::memory_order_relaxed); }

int64_t StringBuffer::created() { return counterSum(&CounterShard::created); }
int64_t StringBuffer::existing() { return counterSum(&CounterShard::created) - counterSum(&CounterShard::ended); }
void StringBuffer::setReporter(void (*report)(const std::string&)) { reporter.store(report); }

char StringBuffer::charAt(int i) const {
    if (i < 0 || i >= length())
        throw Exception(String("StringBuffer::charAt:") + " index = " + i + ", len = " + length());
    return chars[i];
}

void StringBuffer::setCharAt(int i, char c) {
    if (i < 0 || i >= length())
        throw Exception(String("StringBuffer::setCharAt:") + " index = " + i + ", len = " + length());
    chars[i] = c;
}

// The insertions clamp the position instead of throwing: a negative one inserts at the front, one
// past the end appends.
void StringBuffer::insert(int position, char c) { chars.insert(chars.begin() + std::clamp(position, 0, length()), c); }
void StringBuffer::insert(int position, std::string_view text) { chars.insert(std::clamp(position, 0, length()), text); }
void StringBuffer::insertDecimal(int position, int64_t value) { insert(position, std::to_string(value)); }

void StringBuffer::remove(int begin, int end) {
    // begin is clamped first because it is the lower bound for end. With length 5, (3, 99) removes
    // two characters and (3, 1) none.
    begin = std::clamp(begin, 0, length());
    end = std::clamp(end, begin, length());
    chars.erase(begin, end - begin);
}

// An empty from matches at position 0, so to is then put in front.
void StringBuffer::replaceFirst(std::string_view from, std::string_view to) {
    size_t at = chars.find(from);
    if (at != std::string::npos) chars.replace(at, from.size(), to);
}

StringBuffer StringBuffer::substring(int begin, int end) const {
    // Strict where remove() is lenient: a range outside the text throws. begin equal to end gives
    // an empty text.
    if (begin < 0 || end < begin || end > length())
        throw Exception(String("StringBuffer::substring:") + " beginIndex = " + begin + ", endIndex = " + end +
                        ", len = " + length());
    return StringBuffer(chars.substr(begin, end - begin));
}

bool String::equalsIgnoreCase(std::string_view text) const {
    // The casts matter: toupper is undefined for negative values, which bytes above 127 are where
    // char is signed.
    return std::ranges::equal(view(), text, [](char a, char b) { return std::toupper((unsigned char)a) == std::toupper((unsigned char)b); });
}


int String::indexOf(std::string_view text, int from) const {
    if (from < 0) from = 0;
    if (from > length()) return -1;
    size_t at = findText(view(), text, static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int String::indexOf(char c, int from) const { return indexOf(std::string_view(&c, 1), from); }

// An empty text is found at the end, so the result is then length().
int String::lastIndexOf(std::string_view text) const {
    size_t at = view().rfind(text);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

String String::substring(int begin, int end) const { return String(buffer.substring(begin, end)); }

String String::replace(char a, char b) const {
    std::string copy = str();
    std::ranges::replace(copy, a, b);
    return String(std::move(copy));
}

String String::toUpperCase() const {
    std::string copy = str();
    for (char& c : copy) c = static_cast<char>(std::toupper((unsigned char)c));
    return String(std::move(copy));
}

String String::toLowerCase() const {
    std::string copy = str();
    for (char& c : copy) c = static_cast<char>(std::tolower((unsigned char)c));
    return String(std::move(copy));
}

String String::trim() const {
    size_t begin = view().find_first_not_of(" \t\r\n");
    // A text of nothing but blanks has no first character to keep; without this return, npos would
    // enter the arithmetic below.
    if (begin == std::string_view::npos) return String();
    size_t end = view().find_last_not_of(" \t\r\n");
    return String(view().substr(begin, end - begin + 1));
}

int compareIgnoreCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Folding to lower case decides where the characters between the cases sort: "_" (95)
        // comes before "a" (97), but would come after "A" (65).
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    // Equal up to the shorter length: the shorter text sorts first, "ab" before "ABC".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool parseBoolean(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    // A text of only blanks becomes an empty word, matches nothing below and throws.
    String word(begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin + 1));
    for (const char* yes : {"1", "on", "true"})
        if (word.equalsIgnoreCase(yes)) return true;
    for (const char* no : {"0", "off", "false"})
        if (word.equalsIgnoreCase(no)) return false;
    throw Exception("invalid boolean");
}

int64_t parseLong(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    uint64_t value = 0;  // wraps like the original: no overflow check
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint64_t>(c - '0');
        } else if (c == 'o' && i + 1 < text.size() && text[i + 1] == 'n') {
            return 1;
        } else if (c == 'o' && i + 1 < text.size() && text[i + 1] == 'f') {
            return 0;
        } else {
            throw Exception(String("invalid integer <") + text + ">");
        }
    }
    // Negating while unsigned avoids signed overflow: for the smallest 64-bit number value is
    // 2^63, which has no positive signed form.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

// Keeps the low 32 bits: "-1" stays -1, "4294967297" gives 1.
int parseInt(std::string_view text) { return static_cast<int>(static_cast<uint32_t>(parseLong(text))); }

void replaceAll(String& text, std::string_view pattern, std::string_view replacement) {
    std::string_view chars = text.view();
    // An empty pattern would match forever without moving on, so it changes nothing.
    size_t at = pattern.empty() ? std::string::npos : findText(chars, pattern, 0);
    if (at == std::string::npos) return;
    std::string replaced;
    replaced.reserve(chars.size() + replacement.size());
    size_t from = 0;
    // chars looks into text, so text must stay untouched until the loop is done. "aaa" with "aa"
    // replaced by "b" gives "ba": the search goes on behind the match.
    for (; at != std::string::npos; at = findText(chars, pattern, from)) {
        replaced.append(chars, from, at - from).append(replacement);
        from = at + pattern.size();
    }
    replaced.append(chars, from);
    text = String(std::move(replaced));
}
