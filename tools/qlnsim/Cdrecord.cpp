// cdrecord and readcd on a simulated drive.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnsim {

namespace {

constexpr long kDataPadSectors = 15;
constexpr long kMinAudioSectors = 300;

struct TrackSource {
    std::string path;
    bool audio = false;
    bool pad = false;
    bool isosize = false;
    long long tsize = -1; // bytes
    long long padsize = 0;
    // Resolved before writing:
    long long offset = 0; // where the samples or data start in the file
    long long bytes = -1; // -1: unknown until standard input ends
    long sectors = 0;
};

struct Options {
    std::string dev, blank, driveropts;
    int speed = 0, trace = 0, gracetime = 9;
    bool dummy = false, multi = false, eject = false, load = false, inq = false, scanbus = false, prcap = false,
         atip = false, toc = false, msinfo = false, version = false, help = false, waiti = false, overburn = false,
         dao = false;
    std::vector<TrackSource> tracks;
};

long long parseSize(const std::string& text)
{
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    switch (std::tolower(static_cast<unsigned char>(*end))) {
    case 's': return value * kSectorBytes;
    case 'k': return value * 1024;
    case 'm': return value * 1024 * 1024;
    default: return value;
    }
}

Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    TrackSource next;
    for (const std::string& raw : args) {
        // Options taking a value are accepted with and without a leading '-'.
        std::string arg = raw.size() > 1 && raw[0] == '-' && raw.find('=') != std::string::npos ? raw.substr(1) : raw;
        auto value = [&](const char* name) -> const char* {
            size_t length = std::strlen(name);
            return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
        };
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
            next.path = arg;
            std::string lower = arg;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower.ends_with(".wav") || lower.ends_with(".au"))
                next.audio = true;
            options.tracks.push_back(next);
            // Sizes and -isosize apply to one track, the track type and -pad stay.
            next.path.clear();
            next.tsize = -1;
            next.padsize = 0;
            next.isosize = false;
        }
    }
    return options;
}

constexpr const char* kBanner = "Cdrecord-Sim 2.01 (qlnsim drive simulator)";

void printBanner() { say("%s", kBanner); }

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
    for (const char* line : lines)
        say("%s", line);
}

Drive needDrive(const Options& options)
{
    if (options.dev.empty())
        throw Failure{"No CD/DVD-Recorder target specified.", 255};
    std::optional<Drive> drive = findDrive(options.dev);
    if (!drive)
        throw Failure{"Cannot open SCSI driver for '" + options.dev + "': No such device.", 255};
    if (pidAlive(drive->busyPid) && drive->busyPid != ::getpid())
        throw Failure{"Device or resource busy. Cannot open or use SCSI driver.", 255};
    return *drive;
}

Drive needDisc(const Drive& drive)
{
    Drive loaded = loadDisc(drive);
    if (loaded.medium.empty())
        throw Failure{"No disk / Wrong disk!", 255};
    return loaded;
}

// One TEST UNIT READY poll; it may find the tray open, no disc, or a drive
// still becoming ready (which counts down the fault).
Sense pollUnit(const Drive& drive)
{
    Sense sense;
    updateDrive(drive, [&](Drive& current) {
        current.attendOpenTray();
        if (current.trayOpen || current.medium.empty())
            sense = {2, 0x3A, current.trayOpen ? 2 : 1,
                     current.trayOpen ? "medium not present - tray open" : "medium not present - tray closed"};
        else if (current.faults.becomingReady > 0) {
            current.faults.becomingReady--;
            sense = {2, 0x04, 0x01, "logical unit is in process of becoming ready"};
        }
    });
    return sense;
}

void traceCommand(const Drive& drive, const char* what, const char* cdb, const Sense* failure)
{
    say("Executing '%s' command on Bus %d Target %d, Lun %d timeout 40s", what, drive.bus, drive.target, drive.lun);
    say("CDB:  %s", cdb);
    if (failure)
        printSenseBlock(*failure);
    else
        say("cmd finished after 0.000s timeout 40s");
}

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

int scanbus()
{
    std::vector<Drive> drives = listDrives();
    for (size_t i = 0; i < drives.size();) {
        int bus = drives[i].bus;
        int lastTarget = 7;
        for (const Drive& drive : drives)
            if (drive.bus == bus)
                lastTarget = std::max(lastTarget, drive.target);
        print("scsibus%d:", bus);
        for (int target = 0; target <= lastTarget; target++) {
            if (i < drives.size() && drives[i].bus == bus && drives[i].target == target) {
                for (; i < drives.size() && drives[i].bus == bus && drives[i].target == target; i++) {
                    const Drive& drive = drives[i];
                    print("\t%s\t%3d) '%-8.8s' '%-16.16s' '%-4.4s' Removable CD-ROM", drive.address().c_str(),
                          bus * 100 + target, drive.vendor.c_str(), drive.model.c_str(), drive.revision.c_str());
                }
            } else
                print("\t%d,%d,0\t%3d) *", bus, target, bus * 100 + target);
        }
    }
    return 0;
}

int capabilities(const Options& options)
{
    Drive drive = needDrive(options);
    auto writes = [&](const char* type) { return drive.writes.count(type) && drive.writes.at(type) > 0; };
    bool readsCd = drive.reads.count("CD") && drive.reads.at("CD") > 0;
    bool readsDvd = drive.reads.count("DVD") && drive.reads.at("DVD") > 0;
    // Page 2A knows no BD nor double-layer media: only the profile list names them.
    static const std::pair<const char*, const char*> kProfiles[] = {{"BD-RE", "BD-RE"},
                                                                    {"BD-R", "BD-R sequential recording"},
                                                                    {"DVD+R-DL", "DVD+R/DL"},
                                                                    {"DVD-R-DL", "DVD-R/DL sequential recording"}};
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
    for (const auto& [type, speed] : drive.writes)
        if (type.starts_with("CD"))
            writeCd = std::max(writeCd, speed);
    print("  Maximum read  speed: %5d kB/s (CD %3dx, DVD %2dx)", readCd * 176, readCd, readCd * 176 / 1385);
    print("  Maximum write speed: %5d kB/s (CD %3dx, DVD %2dx)", writeCd * 176, writeCd, writeCd * 176 / 1385);
    print("  Buffer size in KB: 2048");
    return 0;
}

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
        print("track:%4zu lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d", i + 1, track.start, track.start * 4,
              msf(track.start).c_str(), track.audio ? 0 : 4, track.audio ? 0 : 1);
    }
    long leadOut = drive.usedEnd();
    print("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1", leadOut, leadOut * 4, msf(leadOut).c_str(),
          drive.tracks.back().audio ? 0 : 4);
    return 0;
}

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

// A write on media cdrecord cannot handle fails like the real drive.
void refuseMedium(const Drive& drive, const char* what, const char* cdb)
{
    if (!drive.isDvd())
        return;
    Sense sense = drive.medium.starts_with("DVD+") ? Sense{5, 0x30, 0x00, "perhaps a DVD+RW"}
                                                   : Sense{5, 0x30, 0x05, "cannot write medium - incompatible format"};
    printFailedCommand(what, cdb, sense);
    throw Failure{"", 255};
}

void senseFault(const Drive& drive, const char* what, const char* cdb)
{
    if (drive.faults.sense.empty())
        return;
    printFailedCommand(what, cdb, parseSense(drive.faults.sense));
    throw Failure{"A write error occured.", 255};
}

void startingLine(const Options& options, int speed, const char* mode, bool multi)
{
    say("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.", static_cast<double>(speed),
        options.dummy ? "dummy" : "real", mode, multi ? "multi" : "single");
    say("Last chance to quit, starting %s write in %4d seconds.", options.dummy ? "dummy" : "real", options.gracetime);
}

int blank(const Options& options)
{
    static const char* const modes[] = {"all", "disc", "disk", "fast", "minimal", "session", "unclose"};
    bool known = std::any_of(std::begin(modes), std::end(modes), [&](const char* m) { return options.blank == m; });
    if (!known) {
        say("Blanking options:");
        say("\tall\t\tblank the entire disk");
        say("\tdisc\t\tblank the entire disk");
        say("\tdisk\t\tblank the entire disk");
        say("\tfast\t\tminimally blank the entire disk (PMA, TOC, pregap)");
        say("\tminimal\t\tminimally blank the entire disk (PMA, TOC, pregap)");
        say("\tunclose\t\tunclose last session");
        say("\tsession\t\tblank last session");
        if (options.blank == "help")
            return 0;
        throw Failure{"Bad blanking type '" + options.blank + "'.", 255};
    }
    DriveClaim claim(needDisc(needDrive(options)));
    const Drive& drive = claim.drive;
    printBanner();
    printDriverBlock(drive);
    say("Current Secsize: %ld", kSectorBytes);
    printAtip(drive);
    printCapacity(drive, 0);
    refuseMedium(drive, "blank unit", "A1 00 00 00 00 00 00 00 00 00 00 00");
    if (!drive.mediumType()->erasable) {
        printFailedCommand("blank unit", "A1 00 00 00 00 00 00 00 00 00 00 00",
                           {5, 0x30, 0x05, "cannot write medium - incompatible format"});
        throw Failure{"Cannot blank disk, aborting.", 255};
    }
    int speed = drive.writeSpeed(options.speed);
    startingLine(options, speed, "BLANK", false);
    Pacer pacer(speed * kCdSpeedBytes);
    pacer.grace(options.gracetime);
    senseFault(drive, "blank unit", "A1 00 00 00 00 00 00 00 00 00 00 00");
    bool all = options.blank == "all" || options.blank == "disc" || options.blank == "disk";
    bool whole = all || options.blank == "fast" || options.blank == "minimal";
    say(all ? "Blanking entire disk" : whole ? "Blanking PMA, TOC, pregap" : "Blanking last session");
    if (all)
        pacer.wait(drive.capacity * kSectorBytes);
    else
        pacer.pause(240.0 / speed);
    say("Blanking time: %8.3fs", pacer.elapsed());
    if (options.dummy)
        return 0;
    claim.change = [&, all, whole](Drive& current) {
        current.closed = false;
        if (all)
            current.insert(current.medium, current.capacity);
        else if (whole)
            current.tracks.clear(); // a minimal blank leaves the old data sectors in place
        else if (options.blank == "session") {
            int last = current.sessions();
            std::erase_if(current.tracks, [last](const Track& track) { return track.session == last; });
        }
    };
    return 0;
}

// The ISO 9660 volume size of the image at the start of path, in bytes.
long long isoSize(const std::string& path)
{
    unsigned char pvd[kSectorBytes];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, pvd, sizeof pvd, 16 * kSectorBytes);
    if (fd >= 0)
        ::close(fd);
    if (got != kSectorBytes || std::memcmp(pvd + 1, "CD001", 5) != 0)
        throw Failure{"Cannot get ISO-9660 size from '" + path + "'.", 255};
    return static_cast<long long>(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | static_cast<unsigned>(pvd[83]) << 24) *
           kSectorBytes;
}

void sizeTrack(TrackSource& track, size_t number)
{
    if (track.path != "-") {
        track.path = deviceFileFor(track.path);
        struct stat info;
        if (::stat(track.path.c_str(), &info) != 0)
            throw Failure{"Cannot open '" + track.path + "'.", 255};
        track.bytes = info.st_size;
        if (track.audio) {
            int fd = ::open(track.path.c_str(), O_RDONLY | O_CLOEXEC);
            SampleRange samples = audioSamples(fd, info.st_size, track.path);
            ::close(fd);
            track.offset = samples.offset;
            track.bytes = samples.bytes;
        }
        if (track.isosize)
            track.bytes = isoSize(track.path);
    }
    if (track.tsize >= 0)
        track.bytes = track.tsize;
    if (track.bytes < 0)
        return;
    if (track.audio) {
        if (track.bytes % kAudioSectorBytes != 0 && !track.pad)
            throw Failure{"Bad audio track size " + std::to_string(track.bytes) + " for track " +
                              std::to_string(number) + ". Audio tracks must be a multiple of 2352 bytes.",
                          255};
        track.sectors = (track.bytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
        if (track.sectors < kMinAudioSectors)
            throw Failure{"Audio track " + std::to_string(number) + " is shorter than 4 seconds.", 255};
    } else
        track.sectors = (track.bytes + track.padsize + kSectorBytes - 1) / kSectorBytes + (track.pad ? kDataPadSectors : 0);
}

// What the buffers went through over all tracks of a write.
struct BufferRecord : WriteRecord {
    int fifoEmpty = 0, fifoFull = 0;

    void add(const CopyResult& track)
    {
        minDrive = std::min(minDrive, track.minDrive);
        minFifo = std::min(minFifo, track.minFifo);
        underruns += track.underruns;
        fifoEmpty += track.fifoEmpty;
        fifoFull += track.fifoFull;
        bytes += track.bytes;
    }
};

class TrackWriter {
public:
    TrackWriter(const Options& options, const Drive& drive, long long totalBytes, int speed)
        : options(options), drive(drive), totalBytes(totalBytes), pacer(speed * kCdSpeedBytes), speed(speed)
    {
    }

    // Copies one track to the disc; returns the sectors it occupies.
    long write(TrackSource& track, size_t index, long start)
    {
        int fd = track.path == "-" ? 0 : ::open(track.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw Failure{"Cannot open '" + track.path + "'.", 255};
        if (track.offset > 0)
            ::lseek(fd, track.offset, SEEK_SET);
        std::string target = track.audio ? drive.audioFile(index) : drive.deviceFile();
        long long base = track.audio ? 0 : start * kSectorBytes;
        if (track.audio && !options.dummy)
            ::truncate(target.c_str(), 0);
        say("Starting new track at sector: %ld", start);
        int disc = options.dummy ? -1 : ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        long long trackMB = track.bytes >= 0 ? track.bytes / (1024 * 1024) : -1;
        long long lastMB = -1, before = allBytes;
        auto store = [&](long long offset, const char* data, size_t size) {
            if (!options.dummy && !writeSparse(disc, base + offset, data, size))
                throw Failure{"Cannot write the disc data.", 255};
        };
        auto report = [&](const BufferFill& fill) {
            allBytes = before + fill.moved;
            if (totalBytes > 0)
                faultPoint(drive.faults, static_cast<int>(allBytes * 100 / totalBytes));
            if (fill.moved / (1024 * 1024) != lastMB) {
                lastMB = fill.moved / (1024 * 1024);
                progress(index, lastMB, trackMB, fill);
            }
        };
        CopyResult copy = pacedCopy(fd, track.bytes, kCdBuffers, speed * kCdSpeedBytes, burnFree(), store, report);
        if (fd != 0)
            ::close(fd);
        record.add(copy);
        record.seconds = pacer.elapsed() - writeStart;
        recordWrite(drive, record);
        if (copy.underrun)
            underrun(copy.bytes);
        long long done = copy.bytes;
        if (track.bytes >= 0 && done < track.bytes)
            throw Failure{"Input buffer error, aborting.", 255};
        track.bytes = done;
        long unit = track.audio ? kAudioSectorBytes : kSectorBytes;
        long sectors = (done + track.padsize + unit - 1) / unit + (track.audio || !track.pad ? 0 : kDataPadSectors);
        std::vector<char> zeros(static_cast<size_t>(sectors * unit - done), 0);
        if (!options.dummy && !zeros.empty())
            writeAt(disc, base + done, zeros.data(), zeros.size());
        if (disc >= 0) {
            // The zeros at the end were left out as a hole.
            struct stat info;
            if (::fstat(disc, &info) == 0 && info.st_size < base + sectors * unit)
                ::ftruncate(disc, base + sectors * unit);
            ::close(disc);
        }
        progress(index, done / (1024 * 1024), done / (1024 * 1024), {done, 100, 100});
        say("Track %02zu: Total bytes read/written: %lld/%lld (%ld sectors).", index + 1, done, static_cast<long long>(sectors) * unit, sectors);
        return sectors;
    }

    Pacer& timer() { return pacer; }
    // After the grace time: writing starts.
    void startWriting() { writeStart = pacer.elapsed(); }
    bool burnFree() const { return options.driveropts.find("burnfree") != std::string::npos; }
    long long bytes() const { return allBytes; }
    const BufferRecord& buffers() const { return record; }

private:
    void progress(size_t index, long long writtenMB, long long trackMB, const BufferFill& fill)
    {
        if (trackMB >= 0)
            say("Track %02zu: %4lld of %4lld MB written (fifo %3d%%) [buf %3d%%] %4.1fx.", index + 1, writtenMB,
                trackMB, fill.fifo, fill.drive, static_cast<double>(speed));
        else
            say("Track %02zu: %4lld MB written (fifo %3d%%) [buf %3d%%] %4.1fx.", index + 1, writtenMB, fill.fifo,
                fill.drive, static_cast<double>(speed));
    }

    // The drive ran empty without burn-proof: the real tool's report of it.
    [[noreturn]] void underrun(long long written)
    {
        printFailedCommand("write_g1", "2A 00 00 00 00 00 00 00 1F 00",
                           {3, 0x0C, 0x09, "write error - loss of streaming"});
        say("write track data: error after %lld bytes", written);
        say("%s: The current problem looks like a buffer underrun.", toolName.c_str());
        say("%s: Try to use 'driveropts=burnfree'.", toolName.c_str());
        say("%s: Make sure that you are root, enable DMA and check your HW/OS set up.", toolName.c_str());
        throw Failure{"A write error occured.", 255};
    }

    const Options& options;
    const Drive& drive;
    long long totalBytes;
    Pacer pacer;
    int speed;
    long long allBytes = 0;
    double writeStart = 0;
    BufferRecord record;
};

int writeDisc(Options& options)
{
    DriveClaim claim(needDisc(needDrive(options)));
    const Drive& drive = claim.drive;
    printBanner();
    printDriverBlock(drive);
    if (options.driveropts.find("burnfree") != std::string::npos)
        say("Driveropts: 'burnfree'");
    long long totalBytes = 0;
    long totalSectors = 0;
    for (size_t i = 0; i < options.tracks.size(); i++) {
        TrackSource& track = options.tracks[i];
        sizeTrack(track, i + 1);
        if (track.bytes >= 0)
            say("Track %02zu: %s %4lld MB        ", i + 1, track.audio ? "audio" : "data ", track.bytes / (1024 * 1024));
        else
            say("Track %02zu: data  unknown length", i + 1);
        totalBytes += std::max(track.bytes, 0LL);
        totalSectors += track.sectors;
    }
    say("Total size:     %4lld MB (%s) = %ld sectors", totalBytes / (1024 * 1024), msf(totalSectors).c_str(),
        totalSectors);
    say("Current Secsize: %ld", kSectorBytes);
    printAtip(drive);
    printCapacity(drive, totalSectors);
    refuseMedium(drive, "write_g1", "2A 00 00 00 00 00 00 00 1F 00");
    if (drive.closed)
        throw Failure{"Cannot read first writable address", 255};
    bool tooLarge = totalSectors > freeBlocks(drive);
    if (tooLarge || drive.faults.mayNotFit) {
        say("%s: WARNING: Data may not fit on current disk.", toolName.c_str());
        if (tooLarge && !options.overburn)
            throw Failure{"Notice: Use -overburn option to write more than the official disk capacity.", 255};
    }
    int speed = drive.writeSpeed(options.speed);
    startingLine(options, speed, options.dao ? "SAO" : "TAO", options.multi);
    TrackWriter writer(options, drive, totalBytes, speed);
    writer.timer().grace(options.gracetime);
    writer.startWriting();
    if (options.waiti || std::any_of(options.tracks.begin(), options.tracks.end(), [](auto& t) { return t.path == "-"; }))
        say("Waiting for reader process to fill input buffer ... input buffer ready.");
    if (options.driveropts.find("burnfree") != std::string::npos)
        say("BURN-Free is ON.");
    say("Performing OPC...");
    senseFault(drive, "write_g1", "2A 00 00 00 00 00 00 00 1F 00");
    bool wasBlank = drive.blank();
    long start = drive.nextWritable();
    std::vector<Track> written;
    for (size_t i = 0; i < options.tracks.size(); i++) {
        TrackSource& source = options.tracks[i];
        Track track{drive.sessions() + 1, start, 0, source.audio};
        track.length = writer.write(source, drive.tracks.size() + written.size(), start);
        written.push_back(track);
        start += track.length;
    }
    const BufferRecord& buffers = writer.buffers();
    double writing = buffers.seconds;
    say("Writing  time: %8.3fs", writing);
    double factor = paceFactor();
    say("Average write speed %5.1fx.",
        factor > 0 && writing > 0 ? writer.bytes() / kCdSpeedBytes / (writing / factor) : static_cast<double>(speed));
    say("Min drive buffer fill was %d%%", buffers.minDrive);
    if (writer.burnFree())
        say("BURN-Free was %d times used.", buffers.underruns);
    say("Fixating...");
    double fixate = (wasBlank ? 11250.0 : 6750.0) / 75 / speed * (drive.mediumType()->erasable ? 2.2 : 1.4);
    writer.timer().pause(fixate * 0.9);
    say("Fixating time: %8.3fs", fixate * 0.9 * factor);
    say("%s: fifo was %d times empty and %d times full, min fill was %d%%.", toolName.c_str(), buffers.fifoEmpty,
        buffers.fifoFull, buffers.minFifo);
    bool eject = options.eject;
    bool dummy = options.dummy;
    bool closed = !options.multi;
    claim.change = [=](Drive& current) {
        if (!dummy) {
            current.tracks.insert(current.tracks.end(), written.begin(), written.end());
            current.closed = closed;
        }
        current.trayOpen = current.trayOpen || eject;
    };
    return 0;
}

std::string optionValue(const std::vector<std::string>& args, const char* name)
{
    for (const std::string& arg : args)
        if (arg.starts_with(name))
            return arg.substr(std::strlen(name));
    return "";
}

} // namespace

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
        return blank(options);
    if (!options.tracks.empty())
        return writeDisc(options);
    if (options.eject)
        return moveTray(options, true);
    printBanner();
    throw Failure{"No tracks specified. Need at least one.", 255};
}

int readcdMain(const std::vector<std::string>& args)
{
    std::string file = optionValue(args, "f="), sectors = optionValue(args, "sectors=");
    Options options;
    options.dev = optionValue(args, "dev=");
    Drive drive = needDisc(needDrive(options));
    if (drive.blank())
        throw Failure{"Cannot read capacity.", 255};
    long end = drive.usedEnd(), first = 0, last = end;
    if (!sectors.empty())
        std::sscanf(sectors.c_str(), "%ld-%ld", &first, &last);
    last = std::min(last, end);
    say("Read  speed: %5d kB/s (CD %3dx, DVD %2dx).", drive.readSpeed() * 176, drive.readSpeed(), 0);
    say("Capacity: %ld Blocks = %ld kBytes = %ld MBytes", end, end * 2, end / 512);
    say("end:  %8ld", last);
    int in = ::open(drive.deviceFile().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(static_cast<size_t>(std::max(0L, last - first) * kSectorBytes));
    ssize_t got = in < 0 ? -1 : ::pread(in, buffer.data(), buffer.size(), first * kSectorBytes);
    if (in >= 0)
        ::close(in);
    if (got < 0)
        throw Failure{"Read error on disc.", 255};
    if (!file.empty() && (::truncate(file.c_str(), 0), !writeAt(file, 0, buffer.data(), buffer.size())))
        throw Failure{"Cannot open '" + file + "'.", 255};
    say("addr: %8ld cnt: %ld", last, last - first);
    say("Read %.2f kB at 1.0 MB/sec.", buffer.size() / 1024.0);
    return 0;
}

} // namespace qlnsim
