/*
 * Turns cdrecord's printed text into state that callers can poll. A line taken with readLine
 * passes through parse before the caller sees it, so the getters describe the output up to and
 * including that line. The SCSI trace is spread over several lines: "CDB" selects the command,
 * "Sense Key" and "Sense Code" fill in its failure, and "cmd finished" judges it by what was
 * filled in. The readers for session offsets and for the table of contents stand apart from the
 * class and are handed their lines by the caller.
 */
#include "burn/Cdrecord.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

bool contains(const String& line, std::string_view text) { return line.indexOf(text) >= 0; }

// Megabytes of tracks add up without overflow, whatever the lines claim.
int addMB(int a, int b) { return static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(a) + b)); }

// An erasable CD is a CD-RW; a DVD or BD keeps the type its own tool gave it.
void setErasable(MediumInfo& medium, bool erasable) {
    medium.erasable = erasable;
    if (medium.mediumType.startsWith("CD")) medium.mediumType = erasable ? "CD-RW" : "CD-R";
}

}  // namespace

Cdrecord::Cdrecord(String program, const String& deviceAddress, MediumInfo* medium)
    : Process(std::move(program)), medium(medium) {
    addArg("dev=%s", deviceAddress.cString());
}

// A line that makes parse throw is not returned; the caller gets the exception in its place.
std::optional<String> Cdrecord::readLine(int timeoutSeconds) {
    std::optional<String> line = Process::readLine(timeoutSeconds);
    if (line) parse(*line);
    return line;
}

// The rules are tried in this order and the first that matches applies.
void Cdrecord::parse(const String& line) {
    // Reset first, so that a plain line after a progress line is not taken for progress again.
    lineKind_ = LineKind::Other;
    const char* text = line.cString();
    int a = 0, b = 0, c = 0, d = 0;
    unsigned x = 0, y = 0, z = 0;

    if (std::sscanf(text, "Blocks total: %d Blocks current: %d Blocks remaining: %d", &a, &b, &c) == 3) {
        if (medium) {
            medium->blocksTotal = a;
            medium->blocksCurrent = b;
            medium->blocksRemaining = c;
        }
        lineKind_ = LineKind::Capacity;
    } else if (contains(line, "Cannot read first writable address")) {
        throw Exception("can't read first writable address");
    } else if (std::sscanf(text, "CDB: %x", &x) == 1) {
        // Only the first byte of the command matters; a longer field is no opcode.
        if (x > 255) {
            // Without a valid command the sense and finish lines that follow are ignored, until a
            // CDB line can be read again.
            currentCommand = -1;
        } else {
            currentCommand = static_cast<int>(x);
            Command& command = commands[x];
            // Starting from zero lets "cmd finished" tell success from failure: a sense value set
            // in between keeps okCount from rising.
            command.senseKey = command.senseCode = command.senseQualifier = 0;
            command.errorText = String();
        }
    } else if (line.startsWith("cmd finished")) {
        if (validCommand()) {
            Command& command = commands[currentCommand];
            if (command.senseKey == 0 && command.senseCode == 0 && command.senseQualifier == 0) ++command.okCount;
        }
    } else if (std::sscanf(text, "Current Secsize: %d", &a) == 1) {
        if (medium) medium->sectorSize = a;
    } else if (contains(line, "Is erasable")) {
        if (medium) setErasable(*medium, true);
    } else if (contains(line, "Is not erasable")) {
        if (medium) setErasable(*medium, false);
    } else if (contains(line, "Last chance to quit")) {
        // cdrecord prints this in its countdown before writing, so the run can still be stopped in
        // time. The fit warning and the "Starting to write" line, which may set singleSession,
        // have to be parsed before it.
        if (mayNotFit) {
            terminate();
            throw Exception("may not fit");
        }
        // Too little room for yet another session: the caller writes again without "-multi".
        if (medium && !medium->singleSession && medium->blocksRemaining < kSessionBlocksMin) {
            terminate();
            throw RestartWithoutMulti();
        }
    } else if (std::sscanf(text, "Manuf. index: %d", &a) == 1) {
        if (medium) medium->manufacturerIndex = a;
    } else if (contains(line, "may not fit on current disk")) {
        mayNotFit = !overburnAllowed;
    } else if (std::sscanf(text, "Mode Sense Data %x %x %x", &x, &y, &z) == 3) {
        // The test of trayOpen asks whether the state is still unknown, not whether the tray is
        // shut. A zero third byte tells nothing; otherwise its lowest bit decides, so 71 means
        // open and 70 closed.
        if (!trayOpen && z > 0) trayOpen = (z & 1) != 0;
    } else if (contains(line, "Re-load disk and hit <CR>")) {
        throw Exception("Hardware error. Try again!");
    } else if (std::sscanf(text, "Sense Code: %x Qual %x", &x, &y) == 2) {
        readSense(line, x, y);
    } else if (std::sscanf(text, "Sense Key: %x", &x) == 1) {
        senseKey = static_cast<int>(x);
    } else if (std::sscanf(text, "Starting to write CD/DVD at speed %d", &a) == 1) {
        if (medium) startWriting(line, a);
    } else if (std::sscanf(text, "Track %d: audio %d", &a, &b) == 2 || std::sscanf(text, "Track %d: data %d", &a, &b) == 2) {
        if (b > 0) totalMB = addMB(totalMB, b);
    } else if (int fields = std::sscanf(text, "Track %d: %d of %d MB written (fifo %d", &a, &b, &c, &d); fields >= 3) {
        // Three fields are enough, since the fifo figure may be absent; readProgress then reports
        // a full buffer.
        if (b >= 0 && c >= 0) readProgress(b, c, fields, d);
    } else if (contains(line, "Trying to use high speed medium on low speed writer.")) {
        throw Exception("Trying to use high speed medium on low speed writer.");
    }
}

// Files the sense data under the command in progress. The key comes from the member that the
// preceding "Sense Key" line set.
void Cdrecord::readSense(const String& line, unsigned code, unsigned qualifier) {
    if (!validCommand()) return;
    if (firstErrorCommand < 0) firstErrorCommand = currentCommand;
    Command& command = commands[currentCommand];
    command.senseKey = senseKey;
    command.senseCode = static_cast<int>(code);
    command.senseQualifier = static_cast<int>(qualifier);
    int open = line.indexOf('(');
    int close = line.indexOf(')');
    // Takes the text between the first brackets: "Sense Code: 0x3A Qual 0x00 (medium not present)"
    // gives "medium not present".
    if (open >= 0 && close > open) command.errorText = line.substring(open + 1, std::min(close, open + 1 + kErrorTextMax));
    if (currentCommand == kTestUnitReady && command.senseCode == kNoMedium) {
        noMedium = true;
        // Qualifier 1 means a closed tray and 2 an open one; other values leave the known state
        // alone.
        if (command.senseQualifier == 1) trayOpen = false;
        if (command.senseQualifier == 2) trayOpen = true;
    }
}

void Cdrecord::startWriting(const String& line, int speed) {
    // Speed 0 becomes 1 because the estimate below divides by it.
    medium->writeSpeed = speed == 0 ? 1 : speed;
    if (contains(line, "multi session"))
        medium->singleSession = false;
    else if (contains(line, "single session"))
        medium->singleSession = true;
    // Closing the first session writes the lead-in as well and takes longer;
    // rewritable discs are written more slowly.
    int seconds = (medium->isEmpty() ? 11250 : 6750) / 75 / medium->writeSpeed;
    // Whole seconds throughout: an empty CD-R at speed 8 gives 11250 / 75 / 8 = 18, then 18 * 140
    // / 100 = 25. With a session already on it, 6750 / 75 / 8 = 11 becomes 15.
    fixateSeconds_ = seconds * (medium->erasable ? 220 : 140) / 100;
}

void Cdrecord::readProgress(int written, int size, int fields, int fifo) {
    lineKind_ = LineKind::Progress;
    // A finished track moves from currentMB to doneMB, so the sum does not drop when the next one
    // starts. After a track of 100 MB, "Track 02: 20 of 50 MB written" makes 120.
    if (written == size) {
        doneMB = addMB(doneMB, written);
        currentMB = 0;
    } else {
        currentMB = written;
    }
    fifoPercent_ = fields >= 4 ? fifo : 100;
}

Cdrecord::Progress Cdrecord::getProgress() const { return {addMB(doneMB, currentMB), totalMB}; }

std::optional<String> Cdrecord::firstErrorText() const {
    if (firstErrorCommand >= 0) return commands[firstErrorCommand].errorText;
    if (mayNotFit) return String("may not fit");
    return std::nullopt;
}

bool Cdrecord::becomingReady() const {
    const Command& command = commands[kTestUnitReady];
    // Sense code 4 with qualifier 1 is SCSI's "in process of becoming ready", which waiting can
    // cure.
    return command.senseCode == 4 && command.senseQualifier == 1;
}

std::optional<SessionOffsets> parseMsinfo(const String& line) {
    SessionOffsets offsets{};
    // A line without both numbers is other output, not an error. The limit of half INT_MAX below
    // leaves room for doubling 2 KB blocks into kilobytes.
    if (std::sscanf(line.cString(), "%d,%d", &offsets.lastSessionStart, &offsets.nextWritable) != 2) return std::nullopt;
    // The client is told both in kilobytes.
    if (offsets.lastSessionStart < 0 || offsets.nextWritable < offsets.lastSessionStart || offsets.nextWritable > INT_MAX / 2)
        throw Exception("invalid session offset");
    return offsets;
}

void TocReading::readLine(const String& line) {
    if (line.startsWith("track:")) {
        tracks = true;
        int track = 0, lba = 0;
        // Later rows overwrite earlier ones. The lead-out row, "track:lout", has no number and
        // fails the scan, so the start of the last real track remains.
        if (std::sscanf(line.cString(), "track: %d lba: %d", &track, &lba) == 2) lastTrackStart = lba;
    } else if (line.startsWith("Driver flags")) {
        burnFree = contains(line, "BURNFREE");
    }
}
