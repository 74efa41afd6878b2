// growisofs, dvd+rw-format and dvd+rw-mediainfo on a simulated drive.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlnsim {

namespace {

// Large pieces keep the simulator out of the way of a write at unlimited pace.
constexpr size_t kChunk = 1024 * 1024;
// Bounds the copy in copyDescriptors when no terminator turns up.
constexpr int kMaxDescriptors = 32;

// Messages of the dvd+rw-tools; failures end with exit status 1.
[[noreturn]] void fail(const std::string& line)
{
    // The text goes through "%s" because device names may hold percent signs. Failure carries an
    // empty message since the line is already printed.
    say("%s", line.c_str());
    throw Failure{"", 1};
}

Drive openDrive(const std::string& device)
{
    std::optional<Drive> drive = findDrive(device);
    if (!drive)
        fail(":-( unable to open64(\"" + device + "\",O_RDONLY): No such file or directory");
    return *drive;
}

// Closes the tray through loadDisc first, so a disc waiting in the open tray counts as mounted.
// The result is a snapshot; another tool may change the drive until claimFor succeeds.
Drive loadedDisc(const Drive& drive, const std::string& device)
{
    Drive loaded = loadDisc(drive);
    if (loaded.medium.empty())
        fail(":-( " + device + ": no media mounted, aborting...");
    return loaded;
}

// Turns the claim's own failure, status 255, into growisofs wording with status 1. The claim is
// constructed directly in the caller's variable, so its destructor, which saves and releases the
// drive, runs once.
DriveClaim claimFor(const Drive& drive, const std::string& device)
{
    try {
        return DriveClaim(drive);
    } catch (const Failure&) {
        fail(":-( " + device + ": unable to proceed with recording: Device or resource busy");
    }
}

std::string mkisofsProgram()
{
    const char* program = std::getenv("MKISOFS");
    return program && *program ? program : "mkisofs";
}

// Returns the image size in bytes, or -1 when mkisofs fails or prints no positive number. The
// output is drained before waitpid, since a child blocked on a full pipe would never exit. The
// printed count is in blocks: "1000" gives 2048000.
long long runForSize(std::vector<std::string> args)
{
    args.insert(args.begin() + 1, "-print-size");
    args.insert(args.begin() + 2, "-quiet");
    int out = -1;
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int pid = spawn(args, &out, devNull);
    ::close(devNull);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long extents = std::atoll(text.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || extents <= 0)
        return -1;
    return extents * kSectorBytes;
}

double speedBytes(const MediumType& type) { return type.speedKBps * 1024.0; }

// Divides by speed, which must not be 0. elapsed() is real time, so a pace factor below 1 makes
// the measured rate exceed the drive's speed; the minimum caps that. At factor 1, 141824000 bytes
// left at 1x of 1385 KB/s take 100 seconds, shown as 1:40.
void progressLine(long long done, long long total, int speed, const MediumType& type, const Pacer& pacer,
                  const BufferFill& fill)
{
    double percent = total > 0 ? done * 100.0 / total : 100;
    double rate = pacer.elapsed() > 0 ? done / pacer.elapsed() / speedBytes(type) : speed;
    long remaining = static_cast<long>((total - done) / (speed * speedBytes(type)) * paceFactor());
    say("%13lld/%lld (%4.1f%%) @%.1fx, remaining %ld:%02ld RBU %5.1f%% UBU %5.1f%%", done, total, percent,
        std::min<double>(rate, speed), remaining / 60, remaining % 60, static_cast<double>(fill.fifo),
        static_cast<double>(fill.drive));
}

// The volume space size of a primary or supplementary descriptor, which
// mkisofs gives from the session's start (both-endian, at byte 80).
void growVolumeSize(char* descriptor, long by)
{
    auto* field = reinterpret_cast<unsigned char*>(descriptor + 80);
    // Unsigned bytes keep values from 0x80 up from being sign-extended. Only the little-endian
    // copy is read, but both are rewritten: 1000 grown by 16000 is 0x4268, so bytes 0 and 7 become
    // 68 and bytes 1 and 6 become 42.
    uint32_t size = field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
    size += static_cast<uint32_t>(by);
    for (int i = 0; i < 4; i++) {
        field[i] = static_cast<unsigned char>(size >> (8 * i));
        field[7 - i] = static_cast<unsigned char>(size >> (8 * i));
    }
}

// Overwritable media have no sessions: the new volume descriptors replace
// those at block 16, so the whole disc reads as one growing file system,
// whose size counts from the disc's start as with the real growisofs.
void copyDescriptors(const std::string& deviceFile, long nwa)
{
    int fd = ::open(deviceFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    char sector[kSectorBytes];
    for (int i = 0; i < kMaxDescriptors; i++) {
        // With nwa 16000, block 16016 goes to block 16, 16017 to 17 and so on. A block without the
        // CD001 mark is no volume descriptor and ends the copy.
        if (::pread(fd, sector, kSectorBytes, (nwa + 16 + i) * kSectorBytes) != kSectorBytes ||
            std::memcmp(sector + 1, "CD001", 5) != 0)
            break;
        if (sector[0] == 1 || sector[0] == 2)
            growVolumeSize(sector, nwa);
        // The terminator, type 255, is tested after the write so that it gets copied too.
        if (::pwrite(fd, sector, kSectorBytes, (16 + i) * kSectorBytes) != kSectorBytes ||
            static_cast<unsigned char>(sector[0]) == 255)
            break;
    }
    ::close(fd);
}

struct GrowOptions {
    bool merge = false; // -M
    std::string device, image;
    bool dryRun = false, noTray = false, closeDisc = false;
    int speed = 0;
    std::vector<std::string> mkisofsArgs;
};

// Splits growisofs's own options from those for mkisofs, which keep their order. The device may be
// joined to -Z or -M or follow as the next word, and "=" adds an image: "-Z /dev/sr0=/tmp/a.iso"
// gives that device and image. -overburn is accepted but not passed on.
GrowOptions parseGrowOptions(const std::vector<std::string>& args)
{
    GrowOptions options;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg.starts_with("-Z") || arg.starts_with("-M")) {
            options.merge = arg[1] == 'M';
            // A -Z or -M as the last word leaves the device empty, which growisofsMain answers
            // with the usage line.
            std::string target = arg.size() > 2 ? arg.substr(2) : i + 1 < args.size() ? args[++i] : "";
            size_t equals = target.find('=');
            options.device = target.substr(0, equals);
            if (equals != std::string::npos)
                options.image = target.substr(equals + 1);
        } else if (arg.starts_with("-use-the-force-luke"))
            options.noTray = options.noTray || arg.find("notray") != std::string::npos;
        else if (arg == "-dry-run")
            options.dryRun = true;
        else if (arg == "-dvd-compat")
            options.closeDisc = true;
        else if (arg.starts_with("-speed="))
            options.speed = std::atoi(arg.c_str() + 7);
        else if (arg != "-overburn")
            options.mkisofsArgs.push_back(arg);
    }
    return options;
}

// Always throws, after stopping mkisofs, whose output would no longer be read. growisofsMain has
// not set claim.change by then, so no track is recorded.
void writeFailure(const Drive& drive, long lba, int child)
{
    Sense sense = parseSense(drive.faults.sense);
    if (child > 0)
        ::kill(child, SIGTERM);
    say(":-[ WRITE@LBA=%lxh failed with SK=%Xh/ASC=%02Xh/ACQ=%02Xh]: %s", lba, sense.key, sense.code, sense.qualifier,
        sense.text.c_str());
    // The tool ends with the errno of the failed write.
    say(":-( write failed: Input/output error");
    throw Failure{"", EIO};
}

} // namespace

// Works in three stages: checks on a snapshot of the disc, the copy into the device file under a
// claim, and the new track list, handed to claim.change at the very end. Failures in between leave
// by an exception, so the track list changes only after a complete write.
int growisofsMain(const std::vector<std::string>& args)
{
    if (std::find(args.begin(), args.end(), "-version") != args.end()) {
        print("growisofs 7.1, drive simulator");
        print("  front-ending to %s", mkisofsProgram().c_str());
        return 0;
    }
    GrowOptions options = parseGrowOptions(args);
    if (options.device.empty())
        fail("- usage: growisofs [-dvd-compat] [-overburn] [-speed=1] -[ZM] /dev/dvd <mkisofs options>");
    const std::string& device = options.device;
    Drive drive = loadedDisc(openDrive(device), device);
    if (!drive.isDvd())
        fail(":-( " + device + ": media is not recognized as recordable DVD: 9");
    if (options.merge && drive.closed)
        fail(":-( " + device + ": media is not appendable");
    if (options.merge && drive.blank())
        fail(":-( " + device + ": media is blank, you most likely want to use -Z option");
    if (!options.merge && !drive.blank() && !drive.mediumType()->erasable)
        fail(":-( " + device + ": media is not blank, aborting...");

    long nwa = options.merge ? drive.nextWritable() : 0;
    std::vector<std::string> command{mkisofsProgram()};
    if (options.merge) {
        // mkisofs gets the old session's place and the new one's start, such as "-C 16,16000".
        // Overwritable media use 16 for the first, because copyDescriptors keeps the current
        // volume descriptors there.
        long start = drive.overwritable() ? 16 : drive.lastSessionStart();
        command.insert(command.end(), {"-C", std::to_string(start) + "," + std::to_string(nwa), "-M", drive.deviceFile()});
    }
    command.insert(command.end(), options.mkisofsArgs.begin(), options.mkisofsArgs.end());
    std::string shown;
    for (const std::string& word : command)
        shown += (shown.empty() ? "" : " ") + word;
    if (!options.image.empty())
        shown = "builtin_dd if=" + options.image;
    // seek counts 32 KB units of 16 blocks, so block 16000 prints as seek=1000.
    say("Executing '%s | builtin_dd of=%s obs=32k seek=%ld'", shown.c_str(), device.c_str(), nwa / 16);
    // A dry run ends before the claim, so it neither marks the drive busy nor writes to the disc.
    if (options.dryRun)
        return 0;

    DriveClaim claim = claimFor(drive, device);
    const Drive& claimed = claim.drive;
    bool zeroFill = options.image == "/dev/zero";
    long long total = zeroFill ? claimed.capacity * kSectorBytes : -1;
    int source = -1, child = 0;
    if (zeroFill)
        ::truncate(claimed.deviceFile().c_str(), 0);
    else if (!options.image.empty()) {
        source = ::open(options.image.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (source < 0 || ::fstat(source, &info) != 0)
            fail(":-( unable to open64(\"" + options.image + "\",O_RDONLY): No such file or directory");
        total = info.st_size;
    } else {
        // mkisofs runs twice: once for the size alone, which the space check and the percentages
        // need, and once to deliver the image through the pipe.
        total = runForSize(command);
        if (total >= 0)
            child = spawn(command, &source, -1);
        if (total < 0 || child < 0)
            fail(":-( " + command[0] + " has failed, aborting...");
    }
    // Data that fills the disc exactly still passes. With capacity 2295104 and nwa 2290000, 5104
    // blocks are free. The check comes before the truncation below, so an image that is too large
    // leaves the old contents alone.
    if (nwa * kSectorBytes + total > claimed.capacity * kSectorBytes) {
        if (child > 0)
            ::kill(child, SIGTERM);
        fail(":-( " + device + ": " + std::to_string(claimed.capacity - nwa) + " blocks are free, " +
             std::to_string(total / kSectorBytes) + " to be written, aborting...");
    }
    // A sequential disc written anew is blanked first; an overwritable one is written over.
    bool restart = !options.merge && !claimed.blank() && !claimed.overwritable();
    // Without this, a shorter new image would leave old bytes behind its end.
    if (restart)
        ::truncate(claimed.deviceFile().c_str(), 0);
    int speed = claimed.writeSpeed(options.speed);
    const MediumType& type = *claimed.mediumType();
    say("%s: \"Current Write Speed\" is %.1fx%dKBps.", device.c_str(), static_cast<double>(speed), type.speedKBps);
    if (!claimed.faults.sense.empty())
        writeFailure(claimed, nwa, child);
    // Created only now because its clock starts in the constructor; the time mkisofs took to
    // compute the size must not count.
    Pacer pacer(speed * speedBytes(type));
    // Opened without O_TRUNC, as a merge must keep the sessions already in the file.
    int disc = zeroFill ? -1 : ::open(claimed.deviceFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    long long done = 0, shownAt = 0;
    // Faults are checked at each step, while a line is printed only after another 2% of the total
    // and at the end: for 4700000000 bytes about every 94 MB. The maximum with 1 avoids dividing
    // by zero for an empty image.
    auto report = [&](const BufferFill& fill) {
        done = fill.moved;
        faultPoint(claimed, static_cast<int>(done * 100 / std::max(total, 1LL)));
        if (done - shownAt >= total / 50 || done == total) {
            progressLine(done, total, speed, type, pacer, fill);
            shownAt = done;
        }
    };
    // Zero filling moves no data: the file, emptied above, grows by up to 1 MiB per step and the
    // new range reads as zeros. pacer.wait is the loop's step, so it runs after each report.
    if (zeroFill)
        for (long long size = kChunk; done < total; pacer.wait(done)) {
            ::truncate(claimed.deviceFile().c_str(), std::min(total, done + size));
            report({std::min(total, done + size), 100, 100});
        }
    else {
        // DVD and BD drives write with their underrun protection on, as growisofs asks them to.
        CopyResult copy = pacedCopy(
            source, total, kDvdBuffers, speed * speedBytes(type), true,
            [&](long long offset, const char* data, size_t size) { writeSparse(disc, nwa * kSectorBytes + offset, data, size); },
            report);
        recordWrite(claimed, copy);
    }
    // Must precede waitpid: a child still writing into a full pipe would otherwise never end.
    if (source >= 0)
        ::close(source);
    if (disc >= 0) {
        // The zeros at the end were left out as a hole.
        struct stat info;
        if (::fstat(disc, &info) == 0 && info.st_size < nwa * kSectorBytes + done)
            ::ftruncate(disc, nwa * kSectorBytes + done);
        ::close(disc);
    }
    // Zero reads as a normal exit with status 0, so writes without a child pass the test below.
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (done < total || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(":-( " + command[0] + " has failed: " + std::to_string(WEXITSTATUS(status)));
    // A partial last block counts whole: 2049 bytes make 2 blocks.
    long blocks = static_cast<long>((done + kSectorBytes - 1) / kSectorBytes);
    say("builtin_dd: %ld*2KB out @ average %.1fx%dKBps", blocks, static_cast<double>(speed), type.speedKBps);
    say("%s: flushing cache", device.c_str());
    bool overwritable = claimed.overwritable();
    if (overwritable)
        say("%s: writing lead-out", device.c_str());
    else {
        say("%s: closing track", device.c_str());
        say("%s: closing session", device.c_str());
    }
    pacer.pause(overwritable ? 2 : 10);
    if (!options.noTray)
        say("%s: reloading tray", device.c_str());
    // Needs the finished image in the file, as it copies from the new session. A session at block
    // 0 already has its descriptors at block 16.
    if (overwritable && nwa > 0)
        copyDescriptors(claimed.deviceFile(), nwa);
    bool merge = options.merge, closeDisc = options.closeDisc;
    // Runs in the claim's destructor on freshly loaded state. The locals declared after claim are
    // gone by then, so everything is captured by value.
    claim.change = [=](Drive& current) {
        if (zeroFill) {
            current.tracks.clear();
            return;
        }
        if (overwritable) {
            current.formatted = true;
            if (!merge)
                current.tracks.clear();
            // Writes stay in session 1 here, whereas sequential media number theirs: after two
            // sessions the next gets 3, and after a restart 1.
            current.tracks.push_back({1, nwa, blocks, false});
        } else {
            if (restart)
                current.tracks.clear();
            current.tracks.push_back({current.sessions() + 1, nwa, blocks, false});
            current.closed = closeDisc;
        }
    };
    return 0;
}

// Formatting amounts to replacing the disc by a new one of the same type and capacity. Only -force
// changes the flow; other options are ignored, and the last word without a dash is the device.
int dvdFormatMain(const std::vector<std::string>& args)
{
    bool force = false;
    std::string device;
    for (const std::string& arg : args) {
        if (arg.starts_with("-force"))
            force = true;
        else if (!arg.starts_with("-"))
            device = arg;
    }
    say("* DVD+-RW format utility (drive simulator), version 7.1.");
    if (device.empty())
        fail("- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]] /dev/dvd");
    Drive drive = loadedDisc(openDrive(device), device);
    if (drive.medium != "DVD+RW" && drive.medium != "DVD-RW" && drive.medium != "BD-RE")
        fail(":-( mounted media doesn't appear to be DVD+-RW or DVD-RAM");
    say("* %.1fGB %s media detected.", drive.mediumType()->capacity * static_cast<double>(kSectorBytes) / 1e9,
        drive.medium.c_str());
    if (drive.formatted && !force) {
        say("- media is already formatted, lead-out is currently at");
        say("  %ld KiB which is 100.0%% of total capacity.", drive.capacity * 2);
        say("- you have the option to re-run dvd+rw-format with:");
        say("  -force     to enforce new format (not recommended)");
        say("             and wipe the data.");
        return 0;
    }
    DriveClaim claim = claimFor(drive, device);
    const Drive& claimed = claim.drive;
    Pacer pacer(1);
    // Eleven lines with ten pauses of 3 seconds, so 30 seconds at pace factor 1. Faults strike at
    // the next multiple of ten: a dieAt of 25 takes effect at 30.
    for (int percent = 0; percent <= 100; percent += 10) {
        faultPoint(claimed, percent);
        say("* formatting %.1f%%", static_cast<double>(percent));
        pacer.pause(percent < 100 ? 3 : 0);
    }
    // The old contents go only when the claim ends, so a tool killed in the loop leaves them
    // intact. formatted is set after insert so that nothing insert does can undo it.
    claim.change = [](Drive& current) {
        current.insert(current.medium, current.capacity);
        current.formatted = true;
    };
    return 0;
}

// Only reads the state: it takes no claim and leaves the tray as it is, so a disc in an open tray
// is reported as no media.
int mediainfoMain(const std::vector<std::string>& args)
{
    std::string device = args.empty() ? "" : args.back();
    Drive drive = openDrive(device);
    say("INQUIRY:                [%-8.8s][%-16.16s][%-4.4s]", drive.vendor.c_str(), drive.model.c_str(),
        drive.revision.c_str());
    if (drive.trayOpen || drive.medium.empty())
        fail(":-( no media mounted, exiting...");
    const MediumType* type = drive.mediumType();
    std::string profile = drive.medium == "DVD-RW" && drive.formatted ? "13h, DVD-RW Restricted Overwrite" : type->profile;
    say("GET [CURRENT] CONFIGURATION:");
    say(" Mounted Media:         %s", profile.c_str());
    say(" Current Write Speed:   %.1fx%d=%dKB/s", static_cast<double>(drive.writeSpeed(0)), type->speedKBps,
        drive.writeSpeed(0) * type->speedKBps);
    if (drive.medium.starts_with("BD")) {
        say("READ DISC STRUCTURE[#0h]:");
        say(" Media ID:              QLNSIM/BD1");
    } else if (type->dvd) {
        say("READ DVD STRUCTURE[#0h]:");
        say(" Media Book Type:       00h, DVD-ROM book [revision 0]");
        say(" Legacy lead-out at:    %ld*2KB=%lld", drive.capacity, drive.capacity * static_cast<long long>(kSectorBytes));
    }
    bool overwritable = drive.overwritable();
    const char* status = drive.blank() ? "blank" : drive.closed || overwritable ? "complete" : "appendable";
    say("READ DISC INFORMATION:");
    say(" Disc status:           %s", status);
    say(" Number of Sessions:    %d", std::max(drive.sessions(), 1));
    say(" State of Last Session: %s", drive.blank() ? "empty" : "complete");
    // An overwritable disc is one track that grows with every session.
    std::vector<Track> tracks = drive.tracks;
    if (overwritable && !tracks.empty())
        tracks = {{1, 0, drive.usedEnd(), false}};
    // Discs that can take another session show one extra, unwritten track: an open DVD+R with two
    // sessions lists three, a closed one two. A blank disc lists just that one.
    size_t shownTracks = tracks.size() + (drive.blank() || (!drive.closed && !overwritable) ? 1 : 0);
    say(" \"Next\" Track:          %zu", shownTracks);
    say(" Number of Tracks:      %zu", shownTracks);
    for (size_t i = 0; i < shownTracks; i++) {
        bool written = i < tracks.size();
        long start = written ? tracks[i].start : drive.nextWritable();
        long size = written ? tracks[i].length : drive.capacity - start;
        say("READ TRACK INFORMATION[#%zu]:", i + 1);
        say(" Track State:           %s", written ? "complete" : drive.blank() ? "blank" : "invisible incremental");
        say(" Track Start Address:   %ld*2KB", start);
        say(" Next Writable Address: %ld*2KB", written ? 0 : start);
        say(" Free Blocks:           %ld*2KB", written ? 0 : size);
        say(" Track Size:            %ld*2KB", size);
    }
    say("READ CAPACITY:          %ld*2048=%lld", drive.usedEnd(), drive.usedEnd() * static_cast<long long>(kSectorBytes));
    return 0;
}

} // namespace qlnsim
