/*
 * Writes a job's events to a stdio stream as redrawn bars, plain lines or JSON, a form that
 * makeOutput picks once. Plain and bar output hold tool lines back in HiddenToolLines unless
 * verbose, and print them when failed() is called; JSON output writes each event as it comes. Bar
 * output keeps the last Progress, so that it can clear the bar's row, print other text there and
 * draw the bar again below. Whatever is written is flushed at once, so a reader of a pipe sees it
 * without delay.
 */
#include "client/Output.h"

#include "foundation/Utf8.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qlnburn {
namespace {

constexpr int kLabelColumns = 15;
constexpr int kDefaultColumns = 80;

// Columns of a terminal line; UTF-8 continuation bytes take none.
size_t columns(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Ten significant digits at most, a whole number without a fraction: more
// than any of the client's measures holds.
nlohmann::ordered_json jsonNumber(double value) {
    // JSON has no infinity and no NaN, and the parse below would throw on "inf" or "nan".
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    snprintf(text, sizeof text, "%.10g", value);
    // Parsing the printed text gives a whole number an integer type: 8.0 prints as "8" and goes
    // out as 8, not 8.0.
    return nlohmann::ordered_json::parse(text);
}

// The fallback serves a stream that is no terminal as well as a terminal that reports zero
// columns.
int terminalWidth(FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

}  // namespace

std::string renderBar(const Progress& progress, int width) {
    double fraction = std::clamp(progress.fraction, 0.0, 1.0);
    char percent[8];
    // Rounded down, so that 0.999 shows 99% and only a finished step shows 100%.
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(fraction * 100)));
    std::string label = progress.label;
    label.resize(std::max<size_t>(label.size(), kLabelColumns), ' ');
    std::string detail = progress.detail.empty() ? "" : " " + progress.detail;
    // Whatever the label, percent and detail leave goes to the bar, at least ten columns.
    int fixed = static_cast<int>(columns(label) + 1 + 2 + 1 + 4 + columns(detail));
    // At width 79 with a 15-column label and no detail, 15 + 1 + 2 + 1 + 4 = 23 columns are fixed
    // and the bar gets 56. Only when the minimum of ten applies can the line exceed the width; the
    // loop below then cuts it from the end.
    int barColumns = std::max(10, width - fixed);
    int filled = static_cast<int>(std::floor(fraction * barColumns));
    std::string bar(filled, '=');
    // The arrow head takes the first unfilled column, so a full bar has none.
    if (filled < barColumns) bar += filled > 0 ? ">" : " ";
    bar.resize(barColumns, ' ');
    std::string line = label + " [" + bar + "] " + percent + detail;
    while (static_cast<int>(columns(line)) > width && !line.empty()) {
        line.pop_back();
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
        if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    }
    return line;
}

std::unique_ptr<Output> makeOutput(OutputMode mode, FILE* stream, bool verbose) {
    if (mode == OutputMode::Json) return std::make_unique<JsonOutput>(stream);
    // The terminal is asked about only in Auto mode. Its width is read here once, so a later
    // change of the window's size does not reach the bar.
    if (mode == OutputMode::Auto && isatty(fileno(stream)))
        return std::make_unique<BarOutput>(stream, verbose, terminalWidth(stream));
    return std::make_unique<PlainOutput>(stream, verbose);
}

void HiddenToolLines::keep(const std::string& line) {
    lines.push_back(line);
    if (lines.size() > kKept) lines.pop_front();
}

void HiddenToolLines::print(FILE* stream) const {
    if (lines.empty()) return;
    fputs("the server's tools said last:\n", stream);
    for (const std::string& line : lines) fprintf(stream, "  %s\n", line.c_str());
    fflush(stream);
}

void PlainOutput::event(const Event& event) {
    if (event.type == "tool" && !verbose) return hidden.keep(event.text);
    if (event.scriptsOnly) return;
    // Each phase counts afresh: the next copy of a disc writes under the same label again.
    if (event.type == "phase") lastStep.clear();
    if (event.progress) {
        int step = static_cast<int>(std::floor(std::clamp(event.progress->fraction, 0.0, 1.0) * 10));
        auto [last, isNew] = lastStep.try_emplace(event.progress->label, -1);
        // A fraction of 0.47 gives step 4 and prints "40%"; 0.49 then prints nothing, and 0.51
        // prints "50%". A fraction that falls back is silent too.
        if (!isNew && step <= last->second) return;
        last->second = step;
        std::string line = event.progress->label + " " + std::to_string(step * 10) + "%";
        if (!event.progress->detail.empty()) line += " (" + event.progress->detail + ")";
        fprintf(stream, "%s\n", line.c_str());
    } else {
        fprintf(stream, "%s\n", event.text.c_str());
    }
    fflush(stream);
}

std::string jsonLine(const Event& event) {
    nlohmann::ordered_json object;
    object["event"] = event.type;
    for (const Field& field : event.fields) {
        nlohmann::ordered_json& value = object[field.name];
        if (auto* text = std::get_if<std::string>(&field.value))
            value = validUtf8(*text);
        else if (auto* whole = std::get_if<long long>(&field.value))
            value = *whole;
        else if (auto* real = std::get_if<double>(&field.value))
            value = jsonNumber(*real);
        else if (auto* json = std::get_if<JsonValue>(&field.value))
            value = json->value;
        else
            value = std::get<bool>(field.value);
    }
    object["text"] = validUtf8(event.text);
    // The dump escapes line ends inside strings, which keeps each event on one line. The replace
    // handler puts U+FFFD for bad UTF-8 that is left, for example in a nested JSON value, where
    // the default handler would throw.
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // DEL, which the library leaves as it is, is escaped like the other control characters.
    for (size_t at = line.find('\x7F'); at != std::string::npos; at = line.find('\x7F', at)) line.replace(at, 1, "\\u007f");
    return line;
}

void JsonOutput::event(const Event& event) {
    fprintf(stream, "%s\n", jsonLine(event).c_str());
    fflush(stream);
}

void BarOutput::event(const Event& event) {
    if (event.type == "tool" && !verbose) return hidden.keep(event.text);
    if (event.progress) {
        // Progress under another label starts a row of its own and leaves the old bar above it.
        if (bar && bar->label != event.progress->label) settle();
        bar = event.progress;
        draw();
        return;
    }
    // A new phase, or the end, leaves the last bar on screen as it is.
    if (event.type == "phase" || event.type == "result") settle();
    if (event.scriptsOnly) return;
    // Returns to the first column and clears the row, so that no rest of a longer bar stays behind
    // the text.
    if (bar) fputs("\r\x1b[K", stream);
    fprintf(stream, "%s\n", event.text.c_str());
    if (bar) draw();
    fflush(stream);
}

void BarOutput::settle() {
    if (!bar) return;
    fputc('\n', stream);
    fflush(stream);
    // With no bar left a second call does nothing, as when the destructor runs after failed().
    bar.reset();
}

void BarOutput::draw() {
    // One column stays free: a row filled to its edge can wrap on some terminals, and the carriage
    // return would then no longer reach the start of the bar.
    fprintf(stream, "\r\x1b[K%s", renderBar(*bar, width - 1).c_str());
    fflush(stream);
}

}  // namespace qlnburn
