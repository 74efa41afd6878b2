// cdrecord and readcd on a simulated drive: what they ask the drive and
// which part of cdrecord a command line goes to.
#include "tools/qlnsim/Cdrecord.h"
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qlnsim {

// Answers cdrecord's queries, moves the tray and reads discs back for readcd on the simulated
// drive. cdrecordMain parses the arguments once, then tests the requested actions in a fixed order
// and runs the first that applies; readcdMain picks its few values straight from the arguments.
// Handlers take a Drive copy from needDrive, pass it through needDisc when a medium is required,
// and print from that copy. Changes to the drive's state go through updateDrive, not through the
// copy. Errors leave as a thrown Failure carrying the status 255.
void printBanner() { say("%s", kBanner); }

// Checks in order that dev= was given, that it names a known drive, and that no other process
// holds it. The result is a copy, so it does not follow later changes to the drive.
Drive needDrive(const Options& options)
{
    if (options.dev.empty())
        throw Failure{"No CD/DVD-Recorder target specified.", 255};
    std::optional<Drive> drive = findDrive(options.dev);
    if (!drive)
        throw Failure{"Cannot open SCSI driver for '" + options.dev + "': No such device.", 255};
    // A busyPid left by a process that has ended does not block the drive, and neither does this
    // process's own id.
    if (pidAlive(drive->busyPid) && drive->busyPid != ::getpid())
        throw Failure{"Device or resource busy. Cannot open or use SCSI driver.", 255};
    return *drive;
}

// The medium is tested on what loadDisc returns, not on the argument, so callers must go on with
// the returned Drive.
Drive needDisc(const Drive& drive)
{
    Drive loaded = loadDisc(drive);
    if (loaded.medium.empty())
        throw Failure{"No disk / Wrong disk!", 255};
    return loaded;
}

namespace {

// One TEST UNIT READY poll; it may find the tray open, no disc, or a drive
// still becoming ready (which counts down the fault).
Sense pollUnit(const Drive& drive)
{
    // A Sense left as constructed means the unit is ready; inquiry tests its key for that.
    Sense sense;
    updateDrive(drive, [&](Drive& current) {
        // Must precede the test below, which reads trayOpen as this call leaves it.
        current.attendOpenTray();
        if (current.trayOpen || current.medium.empty())
            sense = {2, 0x3A, current.trayOpen ? 2 : 1,
                     current.trayOpen ? "medium not present - tray open" : "medium not present - tray closed"};
        else if (current.faults.becomingReady > 0) {
            // Each poll of a loaded drive uses up one count: with becomingReady at 2, two polls
            // report not ready and the third succeeds.
            current.faults.becomingReady--;
            sense = {2, 0x04, 0x01, "logical unit is in process of becoming ready"};
        }
    });
    return sense;
}

// The cdb is only text for the trace; nothing is executed here. A null failure selects the line
// for a command that succeeded.
void traceCommand(const Drive& drive, const char* what, const char* cdb, const Sense* failure)
{
    say("Executing '%s' command on Bus %d Target %d, Lun %d timeout 40s", what, drive.bus, drive.target, drive.lun);
    say("CDB:  %s", cdb);
    if (failure)
        printSenseBlock(*failure);
    else
        say("cmd finished after 0.000s timeout 40s");
}

// Needs no disc. The unit is polled even without tracing, because the poll also counts down the
// becoming-ready fault; a unit that is not ready still gives status 0.
int inquiry(const Options& options)
{
    Drive drive = needDrive(options);
    Sense sense = pollUnit(drive);
    if (options.trace) {
        traceCommand(drive, "test unit ready", "00 00 00 00 00 00", sense.key ? &sense : nullptr);
        traceCommand(drive, "inquiry", "12 00 00 00 24 00", nullptr);
    }
    printInquiry(drive);
    return 0;
}

// Walks the drive list with one index that moves on only when a target matches. Drives of one bus
// must therefore stand together, by rising target, for the bus to be printed once.
int scanbus()
{
    std::vector<Drive> drives = listDrives();
    for (size_t i = 0; i < drives.size();) {
        int bus = drives[i].bus;
        // A bus shows at least targets 0 to 7; a drive at target 9 stretches its list to 9.
        int lastTarget = 7;
        for (const Drive& drive : drives)
            if (drive.bus == bus)
                lastTarget = std::max(lastTarget, drive.target);
        print("scsibus%d:", bus);
        for (int target = 0; target <= lastTarget; target++) {
            if (i < drives.size() && drives[i].bus == bus && drives[i].target == target) {
                // Drives sharing bus and target are all listed in this slot under the same number,
                // for instance 103 for bus 1, target 3.
                for (; i < drives.size() && drives[i].bus == bus && drives[i].target == target; i++) {
                    const Drive& drive = drives[i];
                    // The widths both pad and cut, so the columns hold for names of any length.
                    print("\t%s\t%3d) '%-8.8s' '%-16.16s' '%-4.4s' Removable CD-ROM", drive.address().c_str(),
                          bus * 100 + target, drive.vendor.c_str(), drive.model.c_str(), drive.revision.c_str());
                }
            } else
                print("\t%d,%d,0\t%3d) *", bus, target, bus * 100 + target);
        }
    }
    return 0;
}

// Everything is derived from the drive's read and write speed tables, so no disc is needed.
int capabilities(const Options& options)
{
    Drive drive = needDrive(options);
    // count comes first because at throws on a missing key. A type listed with speed 0 counts as
    // unsupported.
    auto writes = [&](const char* type) { return drive.writes.count(type) && drive.writes.at(type) > 0; };
    bool readsCd = drive.reads.count("CD") && drive.reads.at("CD") > 0;
    bool readsDvd = drive.reads.count("DVD") && drive.reads.at("DVD") > 0;
    // Page 2A knows no BD nor double-layer media: only the profile list names them.
    static const std::pair<const char*, const char*> kProfiles[] = {{"BD-RE", "BD-RE"},
                                                                    {"BD-R", "BD-R sequential recording"},
                                                                    {"DVD+R-DL", "DVD+R/DL"},
                                                                    {"DVD-R-DL", "DVD-R/DL sequential recording"}};
    // Tested before the loop so that the heading does not appear without a profile under it.
    if (std::any_of(std::begin(kProfiles), std::end(kProfiles), [&](const auto& p) { return writes(p.first); })) {
        print("\nSupported profiles according to MMC-4 feature list:");
        for (const auto& [type, profile] : kProfiles)
            if (writes(type))
                print("Profile: %s", profile);
    }
    print("\nDrive capabilities, per MMC-3 page 2A:\n");
    print("  Does %sread CD-R media", readsCd ? "" : "not ");
    print("  Does %swrite CD-R media", writes("CD-R") ? "" : "not ");
    print("  Does %sread CD-RW media", readsCd ? "" : "not ");
    print("  Does %swrite CD-RW media", writes("CD-RW") ? "" : "not ");
    print("  Does %sread DVD-ROM media", readsDvd ? "" : "not ");
    print("  Does %sread DVD-R media", readsDvd ? "" : "not ");
    print("  Does %swrite DVD-R media", writes("DVD-R") || writes("DVD-RW") ? "" : "not ");
    print("  Does not read DVD-RAM media");
    print("  Does not write DVD-RAM media");
    // Only drives that write DVD+ media mention it at all.
    if (writes("DVD+R"))
        print("  Does write DVD+R media");
    if (writes("DVD+RW"))
        print("  Does write DVD+RW media");
    print("  Does support test writing");
    print("  Does read Mode 2 Form 1 blocks");
    print("  Does support Buffer-Underrun-Free recording");
    print("  Loading mechanism type: tray");
    print("  Does support ejection of CD via START/STOP command");
    int readCd = readsCd ? drive.reads.at("CD") : 0;
    int writeCd = 0;
    // CD-R and CD-RW may have different speeds; the highest one is reported, or 0 if the drive
    // writes neither.
    for (const auto& [type, speed] : drive.writes)
        if (type.starts_with("CD"))
            writeCd = std::max(writeCd, speed);
    // One CD speed step counts as 176 kB/s and one DVD step as 1385. For 48x that gives 8448 kB/s,
    // and the integer division shows it as DVD 6x.
    print("  Maximum read  speed: %5d kB/s (CD %3dx, DVD %2dx)", readCd * 176, readCd, readCd * 176 / 1385);
    print("  Maximum write speed: %5d kB/s (CD %3dx, DVD %2dx)", writeCd * 176, writeCd, writeCd * 176 / 1385);
    print("  Buffer size in KB: 2048");
    return 0;
}

// The disc is fetched before the banner, so a missing drive or disc fails before any of this
// output. The 0 given to printCapacity means no sectors are to be written.
int atip(const Options& options)
{
    Drive drive = needDisc(needDrive(options));
    printBanner();
    printDriverBlock(drive);
    say("Current Secsize: %ld", kSectorBytes);
    printAtip(drive);
    printCapacity(drive, 0);
    return 0;
}

int toc(const Options& options)
{
    Drive drive = needDisc(needDrive(options));
    printBanner();
    printDriverBlock(drive);
    if (drive.blank())
        throw Failure{"Cannot read TOC header", 255};
    print("first: 1 last %zu", drive.tracks.size());
    for (size_t i = 0; i < drive.tracks.size(); i++) {
        const Track& track = drive.tracks[i];
        // The bracketed address is the sector number in units of 512 bytes, four to a 2048-byte
        // sector. Control is 4 for data and 0 for audio.
        print("track:%4zu lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d", i + 1, track.start, track.start * 4,
              msf(track.start).c_str(), track.audio ? 0 : 4, track.audio ? 0 : 1);
    }
    // The lead-out begins where the used area ends and takes its control value from the last
    // track. back() needs a non-empty track list, so the blank test above must stay ahead of it.
    long leadOut = drive.usedEnd();
    print("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1", leadOut, leadOut * 4, msf(leadOut).c_str(),
          drive.tracks.back().audio ? 0 : 4);
    return 0;
}

// Prints the start of the last session and the next writable address as one pair, without a
// banner. A closed disc has no writable address and fails, while a blank one gives 0,0.
int msinfo(const Options& options)
{
    Drive drive = needDisc(needDrive(options));
    if (drive.closed)
        throw Failure{"Cannot read first writable address", 255};
    if (drive.blank())
        print("0,0");
    else
        print("%ld,%ld", drive.lastSessionStart(), drive.nextWritable());
    return 0;
}

// Needs only the drive, not a disc, so an empty tray can be moved too.
int moveTray(const Options& options, bool open)
{
    Drive drive = needDrive(options);
    printBanner();
    updateDrive(drive, [&](Drive& current) {
        if (open)
            current.trayOpen = true;
        else
            current.closeTray();
    });
    return 0;
}

// The name includes its '=' and must start the argument, so a leading '-' prevents a match. The
// first match wins; a missing option and an empty value both give an empty string.
std::string optionValue(const std::vector<std::string>& args, const char* name)
{
    for (const std::string& arg : args)
        if (arg.starts_with(name))
            return arg.substr(std::strlen(name));
    return "";
}

} // namespace

// The order of the tests is the precedence: -atip together with -toc runs only atip.
int cdrecordMain(const std::vector<std::string>& args)
{
    Options options = parseOptions(args);
    if (options.version) {
        print("%s", kBanner);
        return 0;
    }
    if (options.help) {
        printHelp();
        return 0;
    }
    if (options.scanbus) {
        printBanner();
        // ATAPI drives are not simulated; the simulated ones are seen through SCSI.
        return options.dev.starts_with("ATAPI") ? 0 : scanbus();
    }
    if (options.msinfo)
        return msinfo(options);
    if (options.inq)
        return inquiry(options);
    if (options.prcap)
        return capabilities(options);
    if (options.atip)
        return atip(options);
    if (options.toc)
        return toc(options);
    if (options.load)
        return moveTray(options, false);
    if (!options.blank.empty())
        return blankDisc(options);
    // Must come before the eject test: with tracks given, -eject is carried out by writeDisc after
    // the write.
    if (!options.tracks.empty())
        return writeDisc(options);
    if (options.eject)
        return moveTray(options, true);
    printBanner();
    throw Failure{"No tracks specified. Need at least one.", 255};
}

// Fills only dev in an Options, which is enough to share the drive and disc checks with cdrecord.
int readcdMain(const std::vector<std::string>& args)
{
    std::string file = optionValue(args, "f="), sectors = optionValue(args, "sectors=");
    Options options;
    options.dev = optionValue(args, "dev=");
    Drive drive = needDisc(needDrive(options));
    if (drive.blank())
        throw Failure{"Cannot read capacity.", 255};
    // The range is half open: sectors=100-200 reads 100 sectors, 100 to 199. Parts sscanf cannot
    // read keep their defaults, so sectors=100 runs to the end of the used area.
    long end = drive.usedEnd(), first = 0, last = end;
    if (!sectors.empty())
        std::sscanf(sectors.c_str(), "%ld-%ld", &first, &last);
    last = std::min(last, end);
    say("Read  speed: %5d kB/s (CD %3dx, DVD %2dx).", drive.readSpeed() * 176, drive.readSpeed(), 0);
    say("Capacity: %ld Blocks = %ld kBytes = %ld MBytes", end, end * 2, end / 512);
    say("end:  %8ld", last);
    int in = ::open(drive.deviceFile().c_str(), O_RDONLY | O_CLOEXEC);
    // The clamp to 0 matters because a negative length would turn into a huge size_t. The buffer
    // starts zeroed, so sectors past the end of the device file come out as zeros.
    std::vector<char> buffer(static_cast<size_t>(std::max(0L, last - first) * kSectorBytes));
    // A failed open also gives -1, so one test after the close covers both errors.
    ssize_t got = in < 0 ? -1 : ::pread(in, buffer.data(), buffer.size(), first * kSectorBytes);
    if (in >= 0)
        ::close(in);
    if (got < 0)
        throw Failure{"Read error on disc.", 255};
    // Truncating first keeps the tail of a longer old file from surviving. The comma drops
    // truncate's result, so writeAt alone decides success.
    if (!file.empty() && (::truncate(file.c_str(), 0), !writeAt(file, 0, buffer.data(), buffer.size())))
        throw Failure{"Cannot open '" + file + "'.", 255};
    say("addr: %8ld cnt: %ld", last, last - first);
    say("Read %.2f kB at 1.0 MB/sec.", buffer.size() / 1024.0);
    return 0;
}

} // namespace qlnsim
