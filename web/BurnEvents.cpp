/*
 * Sorts reply lines by how they start: OK and ERR give the closing event, HINT lines go to hint,
 * numbered ones to numbered, and text that none of them knows becomes a plain line event. State
 * carries over from line to line: the writer last named goes into later phase and progress events,
 * and the key from a 903 line into the answer to a 905. One object therefore has to see a burn's
 * lines in the order they arrive. A line that asks something also leaves a question behind, which
 * the caller takes with takeQuestion before a later question replaces it.
 */
#include "web/BurnEvents.h"

#include "foundation/WordCodec.h"
#include "web/CommandChannel.h"
#include "web/JsonBody.h"

#include <cmath>
#include <cstdio>

namespace {
struct Step {
    const char* hint;
    const char* phase;
};
// The hints that start a phase of a job. Waiting for a disc starts with the
// notice that names the writer and the disc, right after "writer reserved".
constexpr Step kSteps[] = {
    {"making image", "creating image"}, {"cdrecord started", "writing"}, {"growisofs started", "writing"},
    {"fixating", "fixating"},           {"verifying", "verifying"},
};

std::string lineEvent(const std::string& text) { return "{\"type\":\"line\",\"text\":" + jsonString(text) + "}"; }

// The number at the start of text and the rest after its blank.
bool splitNumber(const std::string& text, int& number, std::string& rest) {
    // The blank before %n matches no blanks too, so "902" alone gives 902 and an empty rest.
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%d %n", &number, &consumed) != 1 || consumed == 0) return false;
    rest = text.substr(static_cast<size_t>(consumed));
    return true;
}
}  // namespace

std::vector<std::string> BurnEvents::translate(const std::string& line) {
    if (line == "OK" || line.starts_with("OK ") || line == "ERR" || line.starts_with("ERR ")) {
        bool ok = line.starts_with("OK");
        // The length test keeps a bare "OK" or "ERR" from cutting past its end: "OK" gives an
        // empty text, "ERR no disc" gives "no disc".
        std::string text = line.size() > (ok ? 3u : 4u) ? line.substr(ok ? 3 : 4) : std::string();
        return {std::string("{\"type\":\"done\",\"ok\":") + (ok ? "true" : "false") + ",\"text\":" + jsonString(text) + "}"};
    }
    if (line.starts_with("HINT ")) return hint(line.substr(5));
    int code;
    std::string rest;
    if (splitNumber(line, code, rest)) {
        // Clients of protocol 5 see the writer of a numbered line first.
        int named;
        std::string after;
        // "902 W2 empty disc" sets writer to 2 and leaves "empty disc"; a text such as "Wrong
        // disc" has no number after its W and stays whole.
        if (rest.starts_with("W") && splitNumber(rest.substr(1), named, after)) {
            writer = named;
            rest = after;
        }
        return numbered(code, rest);
    }
    return {lineEvent(line)};
}

std::optional<BurnEvents::Question> BurnEvents::takeQuestion() {
    std::optional<Question> asked = std::move(question);
    // A moved-from optional still counts as filled, so without the reset the same question would
    // be handed out again.
    question.reset();
    return asked;
}

std::string BurnEvents::phase(const char* name) {
    // -1 lies outside 0 to 100, so the first percentage of the new phase is reported even if it
    // equals the last one of the phase before.
    lastPercent = -1;
    return "{\"type\":\"phase\",\"writer\":" + std::to_string(writer) + ",\"phase\":" + jsonString(name) + "}";
}

std::vector<std::string> BurnEvents::hint(const std::string& text) {
    for (const Step& step : kSteps)
        if (text == step.hint) return {phase(step.phase)};
    int number = 0, disc = 0, consumed = 0;
    // %n has to reach the end of the text, so "job 12" matches and "job 12 held" goes on to the
    // tests below.
    if (std::sscanf(text.c_str(), "job %d%n", &number, &consumed) == 1 && consumed == static_cast<int>(text.size())) {
        job_ = number;
        return {"{\"type\":\"job\",\"job\":" + std::to_string(number) + ",\"ahead\":0}"};
    }
    if (std::sscanf(text.c_str(), "rank %d%n", &number, &consumed) == 1 && consumed == static_cast<int>(text.size()))
        return {"{\"type\":\"job\",\"job\":" + std::to_string(job_.value_or(0)) + ",\"ahead\":" + std::to_string(number) + "}"};
    // "writer 2: waiting for disc 3" and "writer 2: disc 3 written, verified".
    if (std::sscanf(text.c_str(), "writer %d: waiting for disc %d%n", &number, &disc, &consumed) == 2 &&
        consumed == static_cast<int>(text.size())) {
        // Set before phase runs, which puts the writer into its event.
        writer = number;
        return {"{\"type\":\"writer\",\"writer\":" + std::to_string(number) + "}", phase("waiting for disc")};
    }
    if (std::sscanf(text.c_str(), "writer %d: disc %d %n", &number, &disc, &consumed) == 2 && consumed > 0) {
        // A result that is not among these falls through and ends as a plain line.
        std::string result = text.substr(static_cast<size_t>(consumed));
        if (result == "written" || result == "written, verified" || result == "written, verify cancelled" ||
            result.starts_with("failed: "))
            return {"{\"type\":\"disc\",\"writer\":" + std::to_string(number) + ",\"disc\":" + std::to_string(disc) +
                    ",\"result\":" + jsonString(result) + "}"};
    }
    double percent;
    if (std::sscanf(text.c_str(), "percentDone %lf", &percent) == 1) {
        // Clamped before the cast, which is undefined for values outside int; 47.9 becomes 47, and
        // a second line with 47.2 then sends nothing.
        int whole = static_cast<int>(std::floor(std::fmin(std::fmax(percent, 0), 100)));
        if (whole == lastPercent) return {};
        lastPercent = whole;
        return {"{\"type\":\"progress\",\"writer\":" + std::to_string(writer) + ",\"percent\":" + std::to_string(whole) + "}"};
    }
    return {lineEvent(text)};
}

std::vector<std::string> BurnEvents::numbered(int code, const std::string& text) {
    switch (code) {
    case 199: return {};  // the writers' status, which the status page shows
    case 901:
        // The first 901 line only names the medium found; the second refuses it.
        if (text.find(" -> eject") == std::string::npos) return {lineEvent(text)};
        return ask(text, "setAcceptMedium");
    case 902: return ask(text, "setAcceptEmptyCD");
    // Kept as it came; encodeWord is applied when a 905 line builds the answer.
    case 903: discKey = text; return {lineEvent("the disc carries the key " + text)};
    case 904: return ask(text, "setAcceptWithoutUserID");
    case 905: return ask(text, "setAcceptKey2 " + encodeWord(discKey));
    default: return {lineEvent(std::to_string(code) + " " + text)};
    }
}

std::vector<std::string> BurnEvents::ask(const std::string& text, std::string answerLine) {
    std::string id = "q" + std::to_string(++questions);
    // The id lets an answer be matched to its question: the first is q1, the next q2. The answer
    // line is kept here and stays out of the event.
    question = Question{id, std::move(answerLine)};
    return {"{\"type\":\"question\",\"id\":" + jsonString(id) + ",\"text\":" + jsonString(text) +
            ",\"choices\":[\"yes\",\"no\"]}"};
}
