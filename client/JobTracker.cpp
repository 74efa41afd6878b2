/*
 * Turns the reply lines of a running job into events. consume sends numbered codes one way and
 * hints another; a hint is tried against fixed phase texts, then disc notices, then number
 * patterns, and passes on as a plain message when nothing matches. The handlers share state across
 * lines: the label and last percent of the running phase, the key from a 903 line that the answer
 * to a 905 line needs, and a flag that links a disc notice to the next "writer reserved".
 * writerRow is fed separately from status rows and keeps its own map to drop repeats.
 */
#include "client/JobTracker.h"
#include "foundation/WordCodec.h"


#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace qlnburn {

const char* answerOption(Refusal::Reason reason) {
    switch (reason) {
    case Refusal::Reason::Medium: return "--accept-medium";
    case Refusal::Reason::Blank: return "--accept-blank";
    case Refusal::Reason::Unmarked: return "--accept-unmarked";
    case Refusal::Reason::ForeignKey: return "--accept-foreign";
    }
    // Reached only by a value outside the four reasons; the switch has no default.
    return "";
}

std::vector<Event> JobTracker::consume(const ReplyLine& line) {
    if (line.kind == ReplyLine::Kind::Numbered) return numbered(line.code, line.text);
    if (line.tag == "HINT") return hint(line.text);
    if (line.tag == "INFO") return {Event("info", line.text)};
    std::string tool = line.tag;
    for (char& c : tool) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {Event("tool", line.text).with("tool", tool)};
}

std::string JobTracker::DiscSpace::text() const {
    // Whole megabytes, rounded down: 719000 KB gives "702 MB". A negative free size shows as 0 MB.
    return std::to_string(totalKB / 1024) + " MB, " + std::to_string(std::max(0LL, freeKB) / 1024) + " MB free";
}

// The exchange empties the member, so a second call gives none. A refusal that nobody takes stays
// until a later one replaces it.
std::optional<Refusal> JobTracker::takeRefusal() { return std::exchange(refusal, std::nullopt); }

std::vector<Event> JobTracker::hint(const std::string& text) {
    struct Step {
        const char* hint;
        const char* key;
        const char* label;
        const char* text;
    };
    const char* written = kind == JobKind::Blank ? "blanking" : "writing";
    // The hint must equal the whole text. An empty label keeps the running progress label, percent
    // and detail; any other label starts a new progress count in phase.
    const Step steps[] = {
        {"writer reserved", "reserved", "", "writer reserved, waiting for a disc"},
        {"CD detected", "detected", "", "disc detected"},
        {"making image", "image", "creating image", "creating the image"},
        {"cdrecord started", written, written, kind == JobKind::Blank ? "blanking the disc" : "writing the disc"},
        {"growisofs started", written, written, kind == JobKind::Blank ? "blanking the disc" : "writing the disc"},
        {"dvd-format started", "formatting", "formatting", "formatting the disc"},
        {"blanking TOC", "blanking", "blanking", "blanking the table of contents"},
        {"fixating", "fixating", "fixating", "fixating the disc"},
        {"verifying", "verifying", "verifying", "verifying the disc"},
    };
    for (const Step& step : steps)
        if (text == step.hint) {
            // The server has named the writer and the disc already.
            std::vector<Event> events = phase(step.key, step.label, step.text);
            // std::string makes this compare characters, not pointers. The flag is read and
            // cleared only at the "reserved" step, so each naming mutes one such event for people;
            // front() is valid because phase returns one event.
            if (step.key == std::string("reserved") && std::exchange(reservationNamed, false)) events.front().scriptsOnly = true;
            return events;
        }
    if (std::optional<Event> event = discNotice(text)) return {*event};

    double percent;
    // This line has no amount of its own, so it shows the detail that the last Track or KByte line
    // left.
    if (std::sscanf(text.c_str(), "percentDone %lf", &percent) == 1) return progress(percent, detail);
    int done, total;
    // The track number is skipped and not counted, hence 2. "Track 1: 350 of 700" gives 50%; a
    // total of 0 counts as done instead of dividing by zero.
    if (std::sscanf(text.c_str(), "Track %*d: %d of %d", &done, &total) == 2) {
        detail = std::to_string(done) + " of " + std::to_string(total) + " MB";
        return progress(total > 0 ? done * 100.0 / total : 100.0, detail);
    }
    long kilobytes;
    // Makes no event: the amount only waits for the next percentDone line.
    if (std::sscanf(text.c_str(), "KByte %ld", &kilobytes) == 1) {
        detail = std::to_string(kilobytes / 1024) + " MB";
        return {};
    }
    int number = 0, consumed = 0;
    // %n stores the characters read and does not add to the result. Requiring the full length
    // leaves a text such as "job 5 failed" to the plain message at the end.
    if (std::sscanf(text.c_str(), "job %d%n", &number, &consumed) == 1 && consumed == static_cast<int>(text.size())) {
        jobNumber = number;
        return {Event("job", "job " + std::to_string(number)).with("number", number)};
    }
    int ahead;
    if (std::sscanf(text.c_str(), "rank %d", &ahead) == 1) {
        // A server that numbers no jobs still says where it stands.
        std::string where = jobNumber ? "job " + std::to_string(*jobNumber) + " queued" : std::string("waiting in line");
        return {Event("queue", where + ", " + std::to_string(ahead) + " ahead").with("ahead", ahead)};
    }
    // The second number is what was free before this write (all of a blank
    // disc); the third what stays free after it.
    long long totalKB, unwrittenKB, freeKB;
    // "capacity 716800 716800 -2048" gives "700 MB, 0 MB free" with usedKB 0. Only the text raises
    // a negative free size to 0; the freeKB field keeps -2048.
    if (std::sscanf(text.c_str(), "capacity %lld %lld %lld", &totalKB, &unwrittenKB, &freeKB) == 3) {
        space = DiscSpace{totalKB, freeKB};
        return {Event("capacity", "disc capacity " + space->text())
                    .with("totalKB", totalKB)
                    .with("usedKB", std::max(0LL, totalKB - unwrittenKB))
                    .with("freeKB", freeKB)};
    }
    if (text == "CD was closed") return {Event("message", "disc closed").with("source", "server")};
    return {Event("message", text).with("source", "server")};
}

// "writer 2: waiting for disc 3", "writer 2: disc 3 written, verified" (or
// "written", "written, verify cancelled"), "writer 2: disc 3 failed: reservation timeout".
std::optional<Event> JobTracker::discNotice(const std::string& text) {
    int writer = 0, disc = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "writer %d: waiting for disc %d%n", &writer, &disc, &consumed) == 2 &&
        consumed == static_cast<int>(text.size())) {
        // Tells hint that the coming "writer reserved" brings people nothing new.
        reservationNamed = true;
        return Event("disc", text).with("writer", writer).with("disc", disc).with("state", "waiting");
    }
    // The blank before %n also skips the space after the disc number, so consumed points at the
    // result: 17 in "writer 2: disc 3 written".
    if (std::sscanf(text.c_str(), "writer %d: disc %d %n", &writer, &disc, &consumed) != 2 || consumed == 0) return std::nullopt;
    std::string result = text.substr(consumed);
    Event event("disc", text);
    event.with("writer", writer).with("disc", disc);
    if (result == "written" || result == "written, verified" || result == "written, verify cancelled") {
        // A disc counts as written even when its verify was cancelled; only the verified field
        // tells them apart.
        ++discs.written;
        return event.with("state", "written").with("verified", result == "written, verified");
    }
    // An unknown result counts nothing and returns none, so hint passes the text on as a message.
    if (!result.starts_with("failed: ")) return std::nullopt;
    discs.failures.push_back(text);
    return event.with("state", "failed").with("reason", result.substr(8));
}

std::vector<Event> JobTracker::numbered(int code, const std::string& text) {
    switch (code) {
    case 199: return writerState(text);
    case 901:
        // The first 901 line only names the medium found; the second one refuses it.
        if (text.find(" -> eject") == std::string::npos) return {};
        return refuse(Refusal::Reason::Medium, text, "setAcceptMedium");
    case 902: return refuse(Refusal::Reason::Blank, text, "setAcceptEmptyCD");
    // The key must be kept here because the 905 line is answered with it; a later 903 replaces it.
    case 903: discKey = text; return {Event("disc-key", "the disc carries the key " + text).with("key", text)};
    case 904: return refuse(Refusal::Reason::Unmarked, text, "setAcceptWithoutUserID");
    case 905: return refuse(Refusal::Reason::ForeignKey, text, "setAcceptKey2 " + encodeWord(discKey));
    case 702: return {Event("placeholder", "placeholder " + text + " left empty in the image").with("file", text)};
    default: return {Event("message", std::to_string(code) + " " + text).with("source", "server").with("code", code)};
    }
}

std::vector<Event> JobTracker::phase(const std::string& key, const std::string& newLabel, const std::string& text) {
    if (!newLabel.empty()) {
        // -1 equals no clamped percent, so the first progress of a new phase is reported even when
        // it repeats the old number. The old amount is cleared with it.
        label = newLabel;
        lastPercent = -1;
        detail.clear();
    }
    return {Event("phase", text).with("phase", key)};
}

std::vector<Event> JobTracker::progress(double percent, const std::string& text) {
    percent = std::clamp(percent, 0.0, 100.0);
    int whole = static_cast<int>(std::floor(percent));
    // One event for each change of the whole percent: 45.2 reports "45%", a following 45.9 reports
    // nothing. The fields keep the unrounded value.
    if (whole == lastPercent) return {};
    lastPercent = whole;
    Event event("progress", label + " " + std::to_string(whole) + "%");
    event.with("phase", label).with("percent", percent);
    if (!text.empty()) event.with("detail", text);
    event.progress = Progress{label, percent / 100, text};
    return {event};
}

namespace {

bool allDigits(std::string_view text) {
    // An empty text is no number. The cast is needed because isdigit is undefined for negative
    // char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "00:09:59", the time left of a reservation.
bool timeLeft(std::string_view word) {
    size_t first = word.find(':'), second = word.rfind(':');
    // Without a colon both positions are npos, and with one they are equal, so both cases fail
    // before any substr. A third colon lands in the middle part and fails the digit test.
    return first != second && allDigits(word.substr(0, first)) && allDigits(word.substr(first + 1, second - first - 1)) &&
           allDigits(word.substr(second + 1));
}

// "45%" or "-1%".
bool percent(std::string_view word) {
    // One leading minus is dropped; a bare "%" still fails, as no digits remain.
    if (word.starts_with('-')) word.remove_prefix(1);
    return word.ends_with('%') && allDigits(word.substr(0, word.size() - 1));
}

// Splits "name state", as the writer status line has it, into the state's word and the name.
std::string stateOf(std::string_view rest, std::string& name) {
    // Read from the end, because the name may hold blanks itself. An empty result means the line
    // was not understood.
    size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos) return "";
    std::string_view last = rest.substr(blank + 1), before = rest.substr(0, blank);
    if (last == "free" || last == "paused") {
        name = before;
        return std::string(last);
    }
    // 9 is the length of " reserved". Both "DRIVE reserved 00:09:59" and "DRIVE reserved by
    // user@host 00:09:59" give the name "DRIVE".
    if (timeLeft(last)) {
        // "reserved", or "reserved by user@host" when the server shows its users.
        size_t reserved = before.ends_with(" reserved") ? before.size() - 9 : before.rfind(" reserved by ");
        if (reserved == std::string_view::npos) return "";
        name = before.substr(0, reserved);
        return "reserved";
    }
    if (!percent(last)) return "";
    for (const char* state : {"blanking", "creating image", "writing", "fixating", "verifying", "reading"}) {
        // The leading blank keeps a name that merely ends in these letters whole. "DRIVE writing
        // 45%" gives "DRIVE" and "writing".
        std::string ending = std::string(" ") + state;
        if (before.ends_with(ending)) {
            name = before.substr(0, before.size() - ending.size());
            return state;
        }
    }
    // Two blanks before the percent mean that the state's word is empty: "DRIVE  45%" becomes
    // "busy".
    if (!before.ends_with(' ')) return "";
    name = before.substr(0, before.size() - 1);
    return "busy";
}

}  // namespace

std::vector<Event> JobTracker::writerState(const std::string& text) {
    size_t blank = text.find(' ');
    if (blank == std::string::npos) return {};
    std::string_view digits = std::string_view(text).substr(0, blank);
    int number = 0;
    // from_chars still fails on digits too large for an int; such a line is dropped.
    if (!allDigits(digits) || std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc()) return {};
    std::string name;
    std::string state = stateOf(std::string_view(text).substr(blank + 1), name);
    if (state.empty()) return {};
    // A writer not seen before gets an empty entry here. state is not empty at this point, so its
    // first line is always reported; later ones only when the state changes, not the percent.
    std::string& last = writerStates[number];
    if (last == state) return {};
    last = state;
    return {Event("writer", "writer " + std::to_string(number) + " (" + name + ") " + state)
                .with("number", number)
                .with("name", name)
                .with("state", state)};
}

std::vector<Event> JobTracker::writerRow(int number, const std::string& name, const std::string& state, const std::string& detail) {
    int percent = -1;
    if (detail.ends_with('%')) std::from_chars(detail.data(), detail.data() + detail.size() - 1, percent);
    // 45 and 49 share tenth 4, while 50 starts tenth 5. -1 stands for no percent and so differs
    // from tenth 0.
    std::pair<std::string, int> step{state, percent < 0 ? -1 : std::clamp(percent, 0, 100) / 10};
    // try_emplace leaves an existing entry alone, so last still holds the previous step to compare
    // with.
    auto [last, isNew] = writerSteps.try_emplace(number, step);
    if (!isNew && last->second == step) return {};
    last->second = step;
    std::string text = "writer " + std::to_string(number) + " (" + name + ") " + state;
    Event event("writer", percent < 0 ? text : text + " " + std::to_string(percent) + "%");
    event.with("number", number).with("name", name).with("state", state);
    if (percent >= 0) event.with("percent", percent);
    return {event};
}

std::vector<Event> JobTracker::refuse(Refusal::Reason reason, const std::string& text, const std::string& answer) {
    // Indexed by the reason's value, so the order must follow the enumerators of Refusal::Reason.
    static const char* const names[] = {"medium", "blank", "unmarked", "foreign-key"};
    refusal = Refusal{reason, text, answer};
    return {Event("medium", "disc refused: " + text).with("reason", names[static_cast<int>(reason)])};
}

}  // namespace qlnburn
