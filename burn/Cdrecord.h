// Runs cdrecord and reads its output as it passes: capacity, progress, buffer
// fill, the SCSI trace with its sense data, the fixation estimate and the few
// lines that make a run hopeless. Writing, blanking and inspection use it.
#pragma once

#include "burn/MediumInfo.h"
#include "foundation/Exception.h"
#include "process/Process.h"

#include <array>
#include <optional>

// The write's stop for a disc without room for yet another session: the
// caller writes again as the disc's last session.
class RestartWithoutMulti : public Exception {
public:
    RestartWithoutMulti() : Exception(ErrorCode::RestartWithoutMulti) {}
};

class Cdrecord : public Process {
public:
    // Free blocks below which a further session cannot be opened.
    static constexpr int kSessionBlocksMin = 11250;
    static constexpr int kErrorTextMax = 44;

    enum class LineKind { Other, Capacity, Progress };
    struct Progress {
        int doneMB;
        int totalMB;
    };

    // The first argument is "dev=" + deviceAddress. medium is the writer's
    // record (not owned) or null; the parser writes into it.
    Cdrecord(String program, const String& deviceAddress, MediumInfo* medium = nullptr);

    // Throws "can't read first writable address", "may not fit",
    // "restartWithoutMulti", "Hardware error. Try again!" and
    // "Trying to use high speed medium on low speed writer.".
    std::optional<String> readLine(int timeoutSeconds) override;
    // Follows one output line, as readLine does for every line the tool
    // prints; throws as readLine does.
    void parse(const String& line);

    // Before start: a "may not fit" warning then does not stop the run.
    void setOverburnAllowed(bool allowed) { overburnAllowed = allowed; }

    Progress getProgress() const;
    // The sense text of the first command that failed (empty when its sense
    // line had none), else "may not fit" after that warning, else nothing.
    std::optional<String> firstErrorText() const;
    // What TEST UNIT READY reported.
    bool unitReady() const { return commands[kTestUnitReady].okCount > 0; }
    bool becomingReady() const;
    bool mediumAbsent() const { return commands[kTestUnitReady].senseCode == kNoMedium; }
    bool trayClosed() const { return trayOpen == false; }
    bool trayOpenWithoutMedium() const { return noMedium && trayOpen == true; }

    LineKind lineKind() const { return lineKind_; }
    int fifoPercent() const { return fifoPercent_; }
    int fixateSeconds() const { return fixateSeconds_; }

private:
    static constexpr int kTestUnitReady = 0;
    static constexpr int kNoMedium = 0x3A;

    // A SCSI command seen in the trace, by operation code.
    struct Command {
        int senseKey = -1;  // -1: never traced
        int senseCode = 0;
        int senseQualifier = 0;
        String errorText;
        int okCount = 0;
    };

    bool validCommand() const { return currentCommand >= 0; }
    void readSense(const String& line, unsigned code, unsigned qualifier);
    void startWriting(const String& line, int speed);
    void readProgress(int written, int size, int fields, int fifo);

    MediumInfo* medium;  // the writer's, not owned; may be null
    std::array<Command, 256> commands;
    int firstErrorCommand = -1;
    int currentCommand = -1;
    int senseKey = 0;  // of the last "Sense Key" line; its "Sense Code" line follows
    bool mayNotFit = false;
    bool noMedium = false;
    std::optional<bool> trayOpen;  // none: not known
    LineKind lineKind_ = LineKind::Other;
    int fifoPercent_ = 0;
    int doneMB = 0;     // of the tracks written completely
    int currentMB = 0;  // of the track being written
    int totalMB = 0;
    bool overburnAllowed = false;
    int fixateSeconds_ = 150;
};

// Where a disc's last session starts and where the next may, in blocks, from
// the answer of "cdrecord -msinfo" ("11702,25528"); none for any other line.
// Throws "invalid session offset" for offsets no disc has: negative, the next
// before the last, or more kilobytes than a number holds.
struct SessionOffsets {
    int lastSessionStart;
    int nextWritable;
};
std::optional<SessionOffsets> parseMsinfo(const String& line);

// What "cdrecord -toc" tells line by line: whether the disc holds tracks,
// where its last track starts and whether the drive offers BURNFREE.
struct TocReading {
    bool tracks = false;
    int lastTrackStart = -1;       // -1: no start read
    std::optional<bool> burnFree;  // none without a "Driver flags" line
    void readLine(const String& line);
};
