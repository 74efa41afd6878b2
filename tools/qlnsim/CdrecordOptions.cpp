// The command line of the simulated cdrecord and its help text.
#include "tools/qlnsim/Cdrecord.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qlnsim {

namespace {

// Turns cdrecord's arguments into an Options in a single pass from left to right. Track settings
// gather in one pending TrackSource, and each path argument stores a copy of it, so an option
// shapes the tracks named after it. Sizes pass through parseSize, which reads a decimal number
// with an optional s, k or m, in either case, for sectors, KiB or MiB: 2k gives 2048. Nothing is
// opened or checked here; a bad drive or file shows up only when the options are used.
long long parseSize(const std::string& text)
{
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // end is at the first character strtoll did not use. With no suffix that is the terminating
    // zero, which falls to default and means plain bytes; text without digits gives 0. The cast is
    // needed because tolower is undefined for negative char values.
    switch (std::tolower(static_cast<unsigned char>(*end))) {
    case 's': return value * kSectorBytes;
    case 'k': return value * 1024;
    case 'm': return value * 1024 * 1024;
    default: return value;
    }
}

} // namespace

// Scalar options may stand anywhere, and the last one given wins. Numbers read with atoi become 0
// when they do not start with digits.
Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    // Holds the settings for the next path; it becomes a track only when a path follows.
    TrackSource next;
    for (const std::string& raw : args) {
        // Options taking a value are accepted with and without a leading '-'.
        std::string arg = raw.size() > 1 && raw[0] == '-' && raw.find('=') != std::string::npos ? raw.substr(1) : raw;
        // Returns a pointer to the text after the name, or null if arg does not start with it. An
        // empty value such as dev= is not null, so its branch is still taken. The pointer leads
        // into arg and dies with this pass of the loop, so each branch copies or converts it.
        auto value = [&](const char* name) -> const char* {
            size_t length = std::strlen(name);
            return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
        };
        // The named value options must be tested before the branch that skips whatever else
        // contains '='; a new one added after that branch would never be reached.
        if (const char* v = value("dev="))
            options.dev = v;
        else if (const char* v = value("speed="))
            options.speed = std::atoi(v);
        else if (const char* v = value("blank="))
            options.blank = v;
        else if (const char* v = value("gracetime="))
            options.gracetime = std::atoi(v);
        else if (const char* v = value("driveropts="))
            options.driveropts = v;
        else if (const char* v = value("tsize="))
            next.tsize = parseSize(v);
        else if (const char* v = value("padsize="))
            next.padsize = parseSize(v);
        else if (arg.find('=') != std::string::npos && arg != "-")
            continue; // fs=, timeout=, ... have no effect on a simulated drive
        else if (arg == "-V" || arg == "-Verbose")
            options.trace++;
        else if (arg == "-dummy")
            options.dummy = true;
        else if (arg == "-multi")
            options.multi = true;
        else if (arg == "-eject")
            options.eject = true;
        else if (arg == "-load")
            options.load = true;
        else if (arg == "-inq")
            options.inq = true;
        else if (arg == "-scanbus")
            options.scanbus = true;
        else if (arg == "-prcap")
            options.prcap = true;
        else if (arg == "-atip")
            options.atip = true;
        else if (arg == "-toc")
            options.toc = true;
        else if (arg == "-msinfo")
            options.msinfo = true;
        else if (arg == "-version")
            options.version = true;
        else if (arg == "-help" || arg == "-h")
            options.help = true;
        else if (arg == "-waiti")
            options.waiti = true;
        else if (arg == "-overburn")
            options.overburn = true;
        else if (arg == "-dao" || arg == "-sao")
            options.dao = true;
        else if (arg == "-audio")
            next.audio = true;
        else if (arg == "-data")
            next.audio = false;
        else if (arg == "-pad")
            next.pad = true;
        else if (arg == "-nopad")
            next.pad = false;
        else if (arg == "-isosize")
            next.isosize = true;
        else if (arg[0] == '-' && arg != "-")
            continue; // -v, -tao, -text, -useinfo, -immed, ...: accepted as the real tool does
        else {
            // A lone "-" also arrives here and stands for standard input, which sizeTrack and
            // TrackWriter recognise by this path.
            next.path = arg;
            // The lowered copy serves only the suffix test, so SONG.WAV is recognised while the
            // path keeps its case.
            std::string lower = arg;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            // Sets the pending type just as -audio does, so after song.wav a following data.iso is
            // audio as well unless -data stands between them.
            if (lower.ends_with(".wav") || lower.ends_with(".au"))
                next.audio = true;
            options.tracks.push_back(next);
            // Sizes and -isosize apply to one track, the track type and -pad stay.
            next.path.clear();
            // -1 means no size was given; 0 would be taken as a real length, since sizeTrack
            // accepts any tsize from 0 up.
            next.tsize = -1;
            next.padsize = 0;
            next.isosize = false;
        }
    }
    // Settings that come after the last path are dropped with next: a -pad at the very end has no
    // effect.
    return options;
}
// The text is not linked to parseOptions, so a new option has to be added in both. Some options
// listed here, such as -tao, -text and -useinfo, are accepted by the parser but change nothing.
void printHelp()
{
    say("Usage: %s [options] track1...trackn", toolName.c_str());
    say("Options:");
    const char* const lines[] = {
        "\t-version\tprint version information and exit",
        "\tdev=target\tSCSI target to use as CD/DVD-Recorder",
        "\tgracetime=#\tset the grace time before starting to write to #.",
        "\t-verbose,-v\tincrement general verbose level by one",
        "\t-Verbose,-V\tincrement SCSI command transport verbose level by one",
        "\tdriveropts=opt\ta comma separated list of driver options",
        "\t-prcap\t\tprint drive capabilities for MMC compliant drives",
        "\t-inq\t\tdo an inquiry for the drive and exit",
        "\t-scanbus\tscan the SCSI and IDE buses and exit",
        "\t-overburn\tallow to write more than the official size of a medium",
        "\tspeed=#\t\tset speed of drive",
        "\tblank=type\tblank a CD-RW disc (see blank=help)",
        "\t-load\t\tload the disk and exit (works only with tray loader)",
        "\t-eject\t\teject the disk after doing the work",
        "\t-dummy\t\tdo everything with laser turned off",
        "\t-msinfo\t\tretrieve multi-session info for mkisofs",
        "\t-toc\t\tretrieve and print TOC/PMA data",
        "\t-atip\t\tretrieve and print ATIP data",
        "\t-multi\t\tgenerate a TOC that allows multi session",
        "\t-waiti\t\twait until input is available before opening SCSI",
        "\t-tao\t\tWrite disk in TAO mode.",
        "\t-dao\t\tWrite disk in SAO mode.",
        "\ttsize=#\t\tLength of valid data in next track",
        "\tpadsize=#\tAmount of padding for next track",
        "\t-text\t\tWrite CD-Text from information from *.inf or *.cue files",
        "\t-audio\t\tSubsequent tracks are CD-DA audio tracks",
        "\t-data\t\tSubsequent tracks are CD-ROM data mode 1 - 2048 bytes (default)",
        "\t-isosize\tUse iso9660 file system size for next data track",
        "\t-pad\t\tPad data tracks with 15 zeroed sectors",
        "\t-useinfo\tuse *.inf files to overwrite audio options.",
    };
    // Each line goes in as an argument, not as the format, so a percent sign in the help text
    // would print as it is.
    for (const char* line : lines)
        say("%s", line);
}

} // namespace qlnsim
