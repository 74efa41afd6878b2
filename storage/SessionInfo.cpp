/*
 * Reads, writes and repairs the small files that turn a spool directory into a project: the info
 * file with its counters and the owner record. The readers share parse(), which fills a
 * SessionCounters from key=value lines. They differ in how they report a missing file and in
 * whether they log. At start-up repairSession() first turns acknowledged track parts into tracks,
 * then deletes the remaining partial files while measuring the directory, and finally raises
 * counters that are too low. Nothing here takes a lock, so callers have to keep a directory from
 * being replaced between two calls.
 */
#include "storage/SessionInfo.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "storage/AudioToWAV.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
String infoPath(const String& dir) { return dir + "/" + kInfoFileName; }

// "%d" semantics: a value that does not start with a number leaves the counter.
template <typename T> void scanNumber(const String& text, T& counter) {
    long long value;
    if (sscanf(text.cString(), "%lld", &value) == 1) counter = static_cast<T>(value);
}

// Reads the file from one descriptor opened once; false when it cannot be
// opened, with errno.
bool parse(const String& dir, SessionCounters& counters) {
    // The errno of a failed open() has to reach readSessionInfoIfPresent(), which tells a missing
    // file from other errors by it.
    int fd = open(infoPath(dir).cString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return false;
    }
    char buffer[1024];
    // A key the file lacks leaves its counter as the caller set it, so an empty info file, as a
    // new project has, reads as three zeros.
    while (fgets(buffer, sizeof buffer, file)) {
        SettingsLine line = splitLine(buffer);
        if (line.key.equalsIgnoreCase("sizeInKBytes"))
            scanNumber(line.value, counters.sizeInKBytes);
        else if (line.key.equalsIgnoreCase("files"))
            scanNumber(line.value, counters.files);
        else if (line.key.equalsIgnoreCase("tracks"))
            scanNumber(line.value, counters.tracks);
    }
    fclose(file);
    return true;
}
}  // namespace

String acknowledgedTrackName(const AcknowledgedTrack& held) {
    // A path goes in whole: track "/s/p/track001.wav" with 4096 bytes of kind "mp3" becomes
    // "/s/p/track001.wav.4096.mp3.Quillon-upload", in the same directory, so that a rename is
    // enough to change the recorded size.
    return held.track + "." + static_cast<long long>(held.bytes) + "." + held.kind + String(kPartialSuffix);
}

// Takes the name apart from its end, since the track's path may itself hold dots.
// "/s/track001.wav.4096.mp3.Quillon-upload" loses the suffix, then "mp3" and "4096" are split off
// and "/s/track001.wav" remains. A plain partial file such as "/s/track001.wav.Quillon-upload" has
// no number before its last part and gives none.
std::optional<AcknowledgedTrack> parseAcknowledgedTrack(const String& path) {
    std::string_view name = path.view();
    if (!name.ends_with(kPartialSuffix)) return std::nullopt;
    name.remove_suffix(kPartialSuffix.size());
    size_t kindDot = name.rfind('.');
    if (kindDot == std::string_view::npos || kindDot == 0) return std::nullopt;
    size_t bytesDot = name.rfind('.', kindDot - 1);
    if (bytesDot == std::string_view::npos) return std::nullopt;
    std::string_view bytes = name.substr(bytesDot + 1, kindDot - bytesDot - 1);
    // At most 18 digits always fit into 64 bits, so stoll() below cannot throw. The digit test
    // also refuses a sign, so the size is never negative.
    if (bytes.empty() || bytes.size() > 18 || bytes.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return AcknowledgedTrack{String(name.substr(0, bytesDot)), std::stoll(std::string(bytes)), String(name.substr(kindDot + 1))};
}

namespace {
// Gives a track that a killed daemon left open what its commands stored.
void finishAcknowledgedTrack(const String& path, const AcknowledgedTrack& held, const AudioDecoders& decoders) {
    // With nothing acknowledged there is no track to save; the file keeps its suffix and
    // sumAndClean() deletes it.
    if (held.bytes == 0) return;
    if (held.kind == "raw") {
        // Bytes past the acknowledged size come from a command that never finished, so they are
        // cut off before the file gets the track's name. If either call fails, the file may keep
        // its suffix and then goes with the partial uploads.
        if (truncate(path.cString(), held.bytes) == 0 && rename(path.cString(), held.track.cString()) == 0)
            theLog().log(3, "kept the acknowledged part of " + held.track);
        return;
    }
    // The encoded input stays under its held name after the conversion; sumAndClean() deletes it
    // by its suffix.
    if (AudioToWAV::convertFile(held.kind, decoders, path, held.bytes, held.track)) {
        theLog().log(3, "converted the acknowledged part of " + held.track);
    } else {
        theLog().log(3, "cannot convert the acknowledged part of " + held.track);
        unlink(held.track.cString());
    }
}

// What a project directory holds, as its counters count it.
struct Contents {
    int64_t bytes = 0;
    int dataFiles = 0;  // files in its data tracks
    int lastTrack = 0;  // the highest track number
};

// Adds the regular files below path to what; partial uploads are deleted.
void sumAndClean(const String& path, bool top, Contents& what) {
    std::optional<std::vector<String>> entries = directoryEntries(path);
    // A directory that cannot be listed counts as empty.
    for (const String& name : entries.value_or(std::vector<String>())) {
        if (top && (name == kInfoFileName || name == kOwnerFileName)) continue;
        String entry = path + "/" + name;
        struct stat st;
        // lstat() keeps a linked track's server file out of the size, and a link to a directory is
        // not entered.
        if (lstat(entry.cString(), &st) != 0) continue;
        int number;
        // Taken before the file type is looked at, so that linked tracks and track directories
        // count too: "track007.iso" gives 7. A partial file does not, as its track may never have
        // been completed.
        if (top && !name.view().ends_with(kPartialSuffix) && sscanf(name.cString(), "track%d", &number) == 1)
            what.lastTrack = std::max(what.lastTrack, number);
        if (S_ISDIR(st.st_mode)) {
            sumAndClean(entry, false, what);
        } else if (S_ISREG(st.st_mode)) {
            if (name.view().ends_with(kPartialSuffix)) {
                theLog().log(3, "removing the partial upload " + entry);
                unlink(entry.cString());
            } else {
                what.bytes += st.st_size;
                // Files at the top are images, audio and the like; only those inside a directory
                // belong to a data track.
                if (!top) ++what.dataFiles;
            }
        }
    }
}
}  // namespace

// The acknowledged parts must be finished before sumAndClean() runs, because it deletes whatever
// still has the partial suffix.
int64_t repairSession(const String& dir, const AudioDecoders& decoders) {
    SessionCounters counters;
    if (!parse(dir, counters)) throw Exception("internal error: can't read sessionInfo");
    for (const String& name : directoryEntries(dir).value_or(std::vector<String>())) {
        String path = dir + "/" + name;
        if (std::optional<AcknowledgedTrack> held = parseAcknowledgedTrack(path)) finishAcknowledgedTrack(path, *held, decoders);
    }
    Contents what;
    sumAndClean(dir, true, what);
    // Rounded up: 1024 bytes are 1 KB, 1025 bytes are 2 KB.
    int64_t kilobytes = (what.bytes + 1023) / 1024;
    // The counters of a connection that never ended were never written.
    if (kilobytes <= counters.sizeInKBytes && what.lastTrack <= counters.tracks && what.dataFiles <= counters.files)
        return counters.sizeInKBytes;
    if (kilobytes > counters.sizeInKBytes)
        theLog().log(3, "size of " + dir + " corrected from " + static_cast<long long>(counters.sizeInKBytes) + " KB to " +
                            static_cast<long long>(kilobytes) + " KB");
    // Counters are only ever raised: with tracks=2 recorded and track003 found it becomes 3, while
    // a recorded 5 stays 5.
    counters.sizeInKBytes = std::max(counters.sizeInKBytes, kilobytes);
    counters.tracks = std::max(counters.tracks, what.lastTrack);
    counters.files = std::max(counters.files, what.dataFiles);
    writeSessionInfo(dir, counters);
    return counters.sizeInKBytes;
}

// Only the presence of the info file counts, not its content, so a project whose counters were
// never written is one too.
bool isSessionDir(const String& dir) {
    struct stat st;
    return ::stat(infoPath(dir).cString(), &st) == 0;
}

SessionCounters readSessionInfo(const String& dir) {
    std::optional<SessionCounters> counters = readSessionInfoIfPresent(dir);
    if (!counters) throw Exception("internal error: Cannot read sessionInfo.");
    return *counters;
}

std::optional<SessionCounters> readSessionInfoIfPresent(const String& dir) {
    SessionCounters counters;
    if (!parse(dir, counters)) {
        // ENOTDIR means that dir itself is a plain file, which holds no project either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw Exception(String("internal error: Cannot read sessionInfo. (") + strerror(errno) + ")");
    }
    char text[160];
    snprintf(text, sizeof text, "read previous session: files=%d, tracks=%d, size_KB=%" PRId64, counters.files, counters.tracks,
             counters.sizeInKBytes);
    theLog().log(3, text);
    return counters;
}

int64_t readSessionSize(const String& dir) {
    SessionCounters counters;
    if (!parse(dir, counters)) throw Exception("internal error: can't read sessionInfo");
    return counters.sizeInKBytes;
}

// Written over the old content, which comes back when the device is full.
bool writeSessionInfo(const String& dir, const SessionCounters& counters) {
    // Large enough for the longest values: the keys and three numbers with signs take well under
    // 128 characters.
    char text[128];
    snprintf(text, sizeof text, "sizeInKBytes=%" PRId64 "\nfiles=%d\ntracks=%d\n", counters.sizeInKBytes, counters.files,
             counters.tracks);
    return writeOver(infoPath(dir), text);
}

// The two texts are separated by a NUL, which no decoded argument holds.
std::optional<SessionOwnerRecord> readSessionOwner(const String& dir) {
    std::optional<String> text = fileText(dir + "/" + kOwnerFileName);
    if (!text) return std::nullopt;
    std::string_view record = text->view();
    size_t separator = record.find('\0');
    // A record without the separator, such as an empty file, counts as no record at all.
    if (separator == std::string_view::npos) return std::nullopt;
    return SessionOwnerRecord{String(record.substr(0, separator)), String(record.substr(separator + 1))};
}

bool writeSessionOwner(const String& dir, const SessionOwnerRecord& owner) {
    std::string record = owner.userPart.str();
    // Added as a single character, since a NUL inside a C string would end it.
    record.push_back('\0');
    record += owner.sessionId.view();
    // O_TRUNC makes each call start afresh, so that Store can repeat it after a write that failed
    // on a full device.
    int fd = open((dir + "/" + kOwnerFileName).cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = writeAll(fd, record);
    // close() comes first in the test so that the descriptor is released even after a failed
    // write; it can also report a write error late.
    return close(fd) == 0 && written;
}
