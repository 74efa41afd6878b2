// The dvd+rw-tools as the DVD writing sees them: the command lines of
// growisofs (a write or a blank) and dvd+rw-format, and what their output
// and dvd+rw-mediainfo's tell about the disc and the progress.
#pragma once

#include "burn/MediumInfo.h"
#include "foundation/String.h"

#include <optional>
#include <vector>

// A DVD job starts from this capacity, in 2048-byte blocks, until growisofs tells better.
constexpr int kDvdBlocks = 2295104;

// The DVDs and BDs, which growisofs writes rather than cdrecord.
bool writtenWithGrowisofs(const String& mediumType);
// The rewritable ones that dvd+rw-format formats and growisofs blanks: DVD-RW, DVD+RW, BD-RE.
bool rewritableWithGrowisofs(const String& mediumType);
// The capacity of a disc of the type, in 2048-byte blocks: double-layer
// DVDs and BDs hold more than kDvdBlocks (a BD-RE as formatted with its
// default spare area).
int nominalBlocks(const String& mediumType);

// The medium type and blank state that dvd+rw-mediainfo reports.
class MediainfoReader {
public:
    void readLine(const String& line);
    // The type the "Mounted Media" line names; none for a medium it does not know.
    const std::optional<String>& mediumType() const { return type; }
    bool blank() const { return blank_; }

private:
    std::optional<String> type;
    bool blank_ = false;
    bool trackStateSeen = false;
};

// "* formatting 12.5%" of dvd+rw-format.
std::optional<double> formatPercent(const String& line);

// "done/total" byte counts of a growisofs line, as a percentage; also the
// total, so that the blocks left on the disc follow.
struct BytesProgress {
    double percent;
    long long totalBytes;
};
std::optional<BytesProgress> bytesProgress(const String& line);

struct GrowisofsWrite {
    String device;
    bool dataSession = true;
    String imageFile;         // the session's image, when it is not a data session
    bool discBlank = false;   // as dvd+rw-mediainfo said
    bool blankTOC = false;
    bool format = false;
    bool laserOff = false;
    bool laser = true;        // setting
    bool overburn = false;    // setting
    int speed = 0;
    bool dvdVideo = false;    // the option, and the tree holds a VIDEO_TS directory
};
// Every argument up to the mkisofs options, which follow for a data session.
std::vector<String> growisofsWriteArgs(const GrowisofsWrite& write);

// "all" writes zeros over the whole disc; any other mode writes the empty
// directory as a session that replaces the contents.
std::vector<String> growisofsBlankArgs(const String& mode, const String& device, const String& emptyDir, bool dryRun,
                                       int speed);

std::vector<String> dvdFormatArgs(bool force, const String& device);

// Follows a growisofs write line by line: the disc's blocks in medium, the
// mkisofs percentages rebased when growisofs adds a session behind data.
class GrowisofsReader {
public:
    GrowisofsReader(MediumInfo& medium, String device) : medium(medium), device(std::move(device)) {}

    struct Reading {
        std::optional<String> failure;   // the write has failed with this message
        bool fixating = false;           // the disc is being finalised
        std::optional<double> percent;
        std::optional<int> kilobytes;    // of the image written so far
        std::optional<int> megabytesInUse;
        std::optional<int> imageMegabytes;  // mkisofs has written the whole image
    };
    Reading readLine(const String& line);

private:
    MediumInfo& medium;  // owned by the writer's slot
    String device;
    bool rebase = false;
    std::optional<double> base;
};
