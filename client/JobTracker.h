// Follows a running job (burn, blank, image) through the server's
// intermediate lines: turns them into events for the user, counts the discs
// that each writer of the job reports, and spots the medium refusals (901,
// 902, 904, 905) that an answer command can lift.
#pragma once

#include "client/Event.h"
#include "client/ReplyLine.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlnburn {

enum class JobKind { Burn, Blank, Image };

struct Refusal {
    enum class Reason { Medium, Blank, Unmarked, ForeignKey };
    Reason reason;
    std::string text;    // the server's words, e.g. "CD-R expected, CD-RW found -> eject"
    std::string answer;  // the line that lets the waiting job take the disc
};

// The option that answers a refusal in scripts, for messages.
const char* answerOption(Refusal::Reason reason);

class JobTracker {
public:
    explicit JobTracker(JobKind kind) : kind(kind) {}

    std::vector<Event> consume(const ReplyLine& line);
    // A writer as the status page shows it ("writing (cdrecord)", "45%"):
    // an event when its state changes or its progress reaches a new tenth.
    std::vector<Event> writerRow(int number, const std::string& name, const std::string& state, const std::string& detail);
    // The refusal seen by the last consume, once.
    std::optional<Refusal> takeRefusal();
    // What the server reported of each disc of the job, on every writer.
    struct Discs {
        int written = 0;
        std::vector<std::string> failures;  // "writer 2: disc 3 failed: ..."
    };
    const Discs& discResults() const { return discs; }
    // The size and free room of the last disc the server measured.
    struct DiscSpace {
        long long totalKB, freeKB;
        std::string text() const;  // "702 MB, 0 MB free"
    };
    const std::optional<DiscSpace>& discSpace() const { return space; }

private:
    std::vector<Event> hint(const std::string& text);
    std::vector<Event> numbered(int code, const std::string& text);
    std::vector<Event> phase(const std::string& key, const std::string& label, const std::string& text);
    std::vector<Event> progress(double percent, const std::string& detail);
    std::vector<Event> writerState(const std::string& text);
    std::vector<Event> refuse(Refusal::Reason reason, const std::string& text, const std::string& answer);
    std::optional<Event> discNotice(const std::string& text);

    JobKind kind;
    std::string label = "working";
    int lastPercent = -1;
    std::string detail;
    std::string discKey;
    std::map<int, std::string> writerStates;
    std::map<int, std::pair<std::string, int>> writerSteps;  // state and tenth of each writer's row
    std::optional<Refusal> refusal;
    std::optional<DiscSpace> space;
    Discs discs;
    std::optional<int> jobNumber;  // the server's number of the job, once told
    bool reservationNamed = false;  // the disc's writer was named before "writer reserved"
};

}  // namespace qlnburn
