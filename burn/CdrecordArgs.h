// The cdrecord command lines of a write and of a blank run, and the numbers
// the server derives from a run for its progress hints: capacity, fixation
// and blanking estimates. CD writing and blanking build on them.
#pragma once

#include "burn/MediumInfo.h"
#include "foundation/String.h"

#include <optional>
#include <vector>

// What every writing run asks of the drive, a write's or a copy's.
struct CdrecordRun {
    // Job options.
    bool laserOff = false;
    bool closeCD = false;
    int speed = 0;
    // Settings.
    bool useBurnFree = true;
    bool laser = true;
    std::optional<int> gracetime;  // only when set away from cdrecord's default
    int defaultSpeed = 8;
    // The writer.
    bool burnFree = true;
};

// burnfree, -dummy, gracetime, -multi, speed and -v, as the run asks for them.
void addRunArgs(std::vector<String>& args, const CdrecordRun& run);

struct CdrecordWrite : CdrecordRun {
    // Job options.
    bool dao = false;
    bool overburn = false;
    bool infTracks = false;  // the session has CD-TEXT files
    // Settings.
    String cdrecordArgs;
    String overburnSupportArgs;
    bool cdrecordWantsTAO = false;
    bool imageOnTheFly = true;
    // The writer.
    int imageExtents = 0;
    String imageFile;
    // The session: a data tree, or its track files in order.
    bool dataSession = true;
    std::vector<String> tracks;
};

// Every argument after "dev=".
std::vector<String> cdrecordWriteArgs(const CdrecordWrite& write);

// "all", "fast" or "session", the first of them that is a word of the
// command line, else "help".
String blankMode(const String& commandLine);
// Every argument after "dev=".
std::vector<String> cdrecordBlankArgs(const String& mode, std::optional<int> gracetime, int speed, int defaultSpeed);

// The speed a run asks for: the job's, else the setting's.
inline int chosenSpeed(int speed, int defaultSpeed) { return speed > 0 ? speed : defaultSpeed; }

// Kilobytes of a capacity line: total, used and free for data, keeping back
// the lead-in and lead-out of the session to come.
struct CapacityKB {
    int total;
    int current;
    int free;
};
CapacityKB capacityKB(const MediumInfo& medium);

// Progress while cdrecord fixates silently: seconds against its estimate.
int fixationPercent(int silentSeconds, int fixateSeconds);

// Progress of a blank run after elapsed seconds, from the disc's speed and
// size; below 100 until the tool ends.
double blankPercent(double elapsedSeconds, const String& mode, const MediumInfo& medium);
