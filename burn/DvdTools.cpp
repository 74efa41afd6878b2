/*
 * Builds the argument lists for growisofs and dvd+rw-format and reads what the DVD tools print.
 * The argument functions are pure: they turn options into strings and start nothing.
 * MediainfoReader gathers the disc's type and blank state over several lines. GrowisofsReader
 * returns a new Reading for each line, but also updates the medium record and remembers where a
 * further session began, so it must see one run's lines in order.
 */
#include "burn/DvdTools.h"

#include "burn/ImageArgs.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <utility>

namespace {

struct Capacity {
    const char* mediumType;
    int blocks;
};
// Sizes in blocks of 2 KB, for the types that differ from the default nominalBlocks falls back to.
constexpr Capacity kCapacities[] = {
    {"DVD-R-DL", 4171712},
    {"DVD+R-DL", 4173824},
    {"BD-R", 12219392},
    {"BD-RE", 11826176},
};

}  // namespace

bool writtenWithGrowisofs(const String& mediumType) { return mediumType.startsWith("DVD") || mediumType.startsWith("BD-"); }

bool rewritableWithGrowisofs(const String& mediumType) {
    return mediumType == "DVD-RW" || mediumType == "DVD+RW" || mediumType == "BD-RE";
}

int nominalBlocks(const String& mediumType) {
    for (const Capacity& capacity : kCapacities)
        if (mediumType == capacity.mediumType) return capacity.blocks;
    return kDvdBlocks;
}

void MediainfoReader::readLine(const String& line) {
    if (line.indexOf("Mounted Media:") >= 0) {
        // The profiles as the tool names them, the first match counting:
        // "41h, BD-R SRM", "42h, BD-R RRM", "43h, BD-RE", "2Bh, DVD+R Double
        // Layer", "15h, DVD-R Dual Layer Sequential", "16h, DVD-R Dual Layer
        // Jump"; the minus types come in several profiles (sequential,
        // restricted overwrite). A BD-ROM is none of them.
        static constexpr std::pair<const char*, const char*> kProfiles[] = {
            {"BD-RE", "BD-RE"},
            {"BD-ROM", nullptr},
            {"BD-R", "BD-R"},
            {"DVD+R Double Layer", "DVD+R-DL"},
            {"DVD-R Dual Layer", "DVD-R-DL"},
            {"1Ah, DVD+RW", "DVD+RW"},
            {"1Bh, DVD+R", "DVD+R"},
            {"DVD-RW", "DVD-RW"},
            {"DVD-R", "DVD-R"},
        };
        // The order matters because the search finds parts of words: "BD-R" is also in "BD-RE" and
        // "BD-ROM", and "DVD-R" in "DVD-RW". A null name ends the search and leaves the type as it
        // was.
        for (const auto& [text, name] : kProfiles) {
            if (line.indexOf(text) < 0) continue;
            if (name) type = String(name);
            break;
        }
    } else if (line.indexOf("Disc status:") >= 0) {
        blank_ = blank_ || line.indexOf("blank") >= 0;
    } else if (line.indexOf("Track State:") >= 0 && !trackStateSeen) {
        // Just the first track's state counts: a blank track behind written ones does not make the
        // disc blank.
        trackStateSeen = true;
        blank_ = blank_ || line.indexOf("blank") >= 0;
    }
}

std::optional<double> formatPercent(const String& line) {
    double percent;
    if (std::sscanf(line.cString(), "* formatting %lf", &percent) == 1) return percent;
    return std::nullopt;
}

// Reads lines such as "1048576/4194304", which gives 1024 * 100 / 4096 = 25. The percentage is cut
// to a whole number, and the lower bound of 1 covers totals under a kilobyte.
std::optional<BytesProgress> bytesProgress(const String& line) {
    long long done, total;
    if (std::sscanf(line.cString(), "%lld/%lld", &done, &total) != 2 || total <= 0) return std::nullopt;
    // Kilobytes keep the product within 64 bits for any disc.
    return BytesProgress{static_cast<double>((done / 1024) * 100 / std::max(1LL, total / 1024)), total};
}

namespace {

void commonWriteArgs(std::vector<String>& args, bool dryRun, bool overburn, int speed) {
    if (dryRun) args.emplace_back("-dry-run");
    if (overburn) args.emplace_back("-overburn");
    if (speed > 0) args.push_back(String("-speed=") + speed);
}

}  // namespace

std::vector<String> growisofsWriteArgs(const GrowisofsWrite& w) {
    bool anew = w.blankTOC || w.format;
    std::vector<String> args;
    // "-M" adds a session to what the disc holds, "-Z" starts from the beginning. A data session
    // on a used disc gets "-M", unless blanking or formatting is asked for; a finished image gets
    // "-Z".
    args.emplace_back(w.dataSession && !w.discBlank && !anew ? "-M" : "-Z");
    // An image is joined to the device as "device=file". For a data session the device stands
    // alone, since growisofs has mkisofs produce the data.
    args.push_back(w.dataSession ? w.device : w.device + "=" + w.imageFile);
    args.emplace_back(anew ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
    commonWriteArgs(args, w.laserOff || !w.laser, w.overburn, w.speed);
    if (w.dvdVideo) args.emplace_back("-dvd-video");
    return args;
}

std::vector<String> growisofsBlankArgs(const String& mode, const String& device, const String& emptyDir, bool dryRun,
                                       int speed) {
    std::vector<String> args{"-Z"};
    // "all" overwrites the disc with zeros. Other modes write an empty directory as a new first
    // session, and "help" would too, which is why blankDVD rejects it beforehand.
    if (mode == "all") {
        args.push_back(device + "=/dev/zero");
    } else {
        args.push_back(device);
        args.push_back(emptyDir);
    }
    args.emplace_back("-use-the-force-luke");
    commonWriteArgs(args, dryRun, false, speed);
    return args;
}

std::vector<String> dvdFormatArgs(bool force, const String& device) {
    std::vector<String> args;
    if (force) args.emplace_back("-force");
    args.push_back(device);
    return args;
}

// Failures are checked first and return at once. An offset line does not return, so the same line
// is still searched for progress.
GrowisofsReader::Reading GrowisofsReader::readLine(const String& line) {
    Reading reading;
    if (line.startsWith(":-( unable to open64(")) {
        reading.failure = "unable to open " + device;
        return reading;
    }
    if ((line.startsWith(":-(") && line.indexOf("aborting...") >= 0) ||
        line.indexOf("you most likely want to use -Z option") >= 0) {
        reading.failure = line;
        return reading;
    }
    if (line.startsWith(":-[ SENSE KEY=") || line.startsWith(":-[ LBA=")) return reading;
    if (line.indexOf("writing lead-out") >= 0 || line.indexOf("closing session") >= 0) reading.fixating = true;
    if (int at = line.indexOf(" -C "); at >= 0) {
        int start, next;
        // Offsets of a disc are never negative.
        if (std::sscanf(line.cString() + at, " -C %d,%d", &start, &next) == 2 && start >= 0 && next >= start) {
            // Blocks are 2 KB, 512 to the megabyte: " -C 11702,25528" reports 25528 / 512 = 49 MB
            // in use. The flag makes later mkisofs percentages count from this session's start.
            medium.blocksCurrent = medium.blocksTotal - next;
            reading.megabytesInUse = next / 512;
            rebase = true;
        }
    }
    if (std::optional<BytesProgress> progress = bytesProgress(line)) {
        reading.percent = progress->percent;
        long long remaining = medium.blocksTotal - progress->totalBytes / 2048;
        // The result is negative when the image is larger than the disc; the clamp keeps the
        // conversion to int within range.
        medium.blocksRemaining = static_cast<int>(std::clamp<long long>(remaining, INT_MIN, INT_MAX));
        return reading;
    }
    MkisofsLine mkisofs = parseMkisofsLine(line);
    if (mkisofs.extentsWritten) {
        reading.percent = 100;
        // An extent is 2 KB: 512000 extents make 1024000 KB, reported as 1000 MB.
        medium.imageKB = 2 * *mkisofs.extentsWritten;
        medium.blocksRemaining = medium.blocksTotal - *mkisofs.extentsWritten;
        reading.imageMegabytes = medium.imageKB / 1024;
    }
    reading.kilobytes = mkisofs.kilobytes;
    if (mkisofs.percent) {
        // Behind a session already on the disc mkisofs counts that session's
        // blocks too: its first figure is where this session starts.
        double percent = *mkisofs.percent;
        // The first figure is kept as the base and shown as 0. With a base of 20, a later 60
        // becomes (60 - 20) * 100 / 80 = 50. A base of 100 is not used, as it would divide by
        // zero.
        if (rebase && !base) base = percent;
        if (base && *base < 100) percent = (percent - *base) * 100 / (100 - *base);
        reading.percent = percent;
    }
    return reading;
}
