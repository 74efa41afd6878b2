/*
 * Builds cdrecord's argument lists for writing and blanking and computes the figures shown while
 * it runs. A write starts with the configured words, adds the run options shared with copies, and
 * ends with the data source: standard input, an image file or the tracks. The estimates are plain
 * arithmetic on the medium record and elapsed seconds.
 */
#include "burn/CdrecordArgs.h"

#include "burn/Cdrecord.h"
#include "foundation/StringTokenizer.h"

#include <algorithm>

namespace {

constexpr int kSmallImageExtents = 512;  // smaller images are padded to this
constexpr int kNextSessionOverhead = 6750;
constexpr int kDefaultFixateSeconds = 240;
constexpr int kBlankUnknownSeconds = 4800;

String speedArg(int speed, int defaultSpeed) { return String("speed=") + chosenSpeed(speed, defaultSpeed); }

}  // namespace

void addRunArgs(std::vector<String>& args, const CdrecordRun& run) {
    if (run.useBurnFree && run.burnFree) args.emplace_back("driveropts=burnfree");
    // The job or the settings alone can turn the laser off; it takes both to write for real.
    if (run.laserOff || !run.laser) args.emplace_back("-dummy");
    if (run.gracetime) args.push_back(String("gracetime=") + *run.gracetime);
    if (!run.closeCD) args.emplace_back("-multi");
    args.push_back(speedArg(run.speed, run.defaultSpeed));
    args.emplace_back("-v");
}

std::vector<String> cdrecordWriteArgs(const CdrecordWrite& w) {
    std::vector<String> args = splitWords(w.cdrecordArgs.view());
    if (w.overburn) {
        std::vector<String> overburn = splitWords(w.overburnSupportArgs.view());
        args.insert(args.end(), overburn.begin(), overburn.end());
    } else if (!w.dao && w.cdrecordWantsTAO)
        args.emplace_back("-tao");
    addRunArgs(args, w);
    if (w.dataSession) {
        if (w.imageOnTheFly) {
            // The size must be announced, as standard input has none to ask for. An image of 200
            // extents goes out with tsize=200s and padsize=312s, reaching 512.
            args.push_back(String("tsize=") + w.imageExtents + "s");
            args.emplace_back("-waiti");
            if (kSmallImageExtents - w.imageExtents > 0)
                args.push_back(String("padsize=") + (kSmallImageExtents - w.imageExtents) + "s");
        }
        args.emplace_back("-data");
        args.push_back(w.imageOnTheFly ? String("-") : w.imageFile);
        return args;
    }
    // The first track alone decides whether the whole session is written as audio or as data.
    if (!w.tracks.empty() && w.tracks.front().indexOf(".wav") >= 0) {
        args.emplace_back("-pad");
        if (w.dao) args.emplace_back("-dao");
        if (w.infTracks) {
            args.emplace_back("-text");
            args.emplace_back("-useinfo");
        }
    } else {
        args.emplace_back("-data");
        args.emplace_back("-pad");
    }
    for (const String& track : w.tracks) args.push_back(track);
    return args;
}

String blankMode(const String& commandLine) {
    // The trailing space lets the last word match too. "blank fast all" yields "all", because the
    // order of the list decides.
    String padded = commandLine + " ";
    for (const char* mode : {"all", "fast", "session"})
        if (padded.indexOf((String(" ") + mode + " ").view()) >= 0) return mode;
    return "help";
}

std::vector<String> cdrecordBlankArgs(const String& mode, std::optional<int> gracetime, int speed, int defaultSpeed) {
    std::vector<String> args{"blank=" + mode};
    if (gracetime) args.push_back(String("gracetime=") + *gracetime);
    args.push_back(speedArg(speed, defaultSpeed));
    args.emplace_back("-v");
    return args;
}

CapacityKB capacityKB(const MediumInfo& m) {
    // With 2048-byte sectors k is 4, so blocks * 4 / 2 gives kilobytes. A disc that isn't empty,
    // with 100000 blocks remaining, offers (100000 - 6750) * 2 = 186500 KB.
    int k = m.sectorSize / 512;
    int overhead = m.isEmpty() ? Cdrecord::kSessionBlocksMin : kNextSessionOverhead;
    int free = std::max(0, m.blocksRemaining - overhead);
    return {m.blocksTotal * k / 2, m.blocksCurrent * k / 2, free * k / 2};
}

int fixationPercent(int silentSeconds, int fixateSeconds) {
    int estimate = fixateSeconds < 1 ? kDefaultFixateSeconds : fixateSeconds;
    return std::min(100, silentSeconds * 100 / estimate);
}

double blankPercent(double elapsedSeconds, const String& mode, const MediumInfo& m) {
    int speed = std::max(1, m.writeSpeed);
    int seconds;
    if (mode.indexOf("fast") >= 0)
        seconds = 240 / speed + 9;
    else if (m.blocksTotal >= 1)
        seconds = m.blocksTotal / 75 / speed + 9;
    else
        seconds = kBlankUnknownSeconds;
    // Estimates run short; a fifth more keeps the bar from stopping early.
    double percent = elapsedSeconds * 100 / ((seconds * 12) / 10);
    // Fast at speed 4 takes 240 / 4 + 9 = 69 seconds, stretched to 82, so 41 seconds show 50
    // percent. A run past its estimate stays at 99.
    return percent >= 100 ? 99 : percent;
}
