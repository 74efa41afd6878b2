// Blanking and writing on the simulated cdrecord.
#include "tools/qlnsim/Cdrecord.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnsim {

namespace {

// Carries out blank= and the writing of tracks on the simulated drive. blankDisc and writeDisc
// both hold the drive through a DriveClaim, report on the disc, refuse media they cannot handle
// and let a Pacer spend the time the work would take. The new disc state is handed over as
// claim.change at the very end, so a Failure on the way leaves it unset. Track data does go to the
// disc files during the copy: sizeTrack first resolves each source, then TrackWriter copies it,
// and the length it returns sets where the next track starts.
constexpr long kDataPadSectors = 15;
// Four seconds at 75 sectors per second.
constexpr long kMinAudioSectors = 300;
// A write on media cdrecord cannot handle fails like the real drive.
void refuseMedium(const Drive& drive, const char* what, const char* cdb)
{
    // Every DVD is refused, rewritable ones included; other media pass on to the caller's own
    // checks.
    if (!drive.isDvd())
        return;
    Sense sense = drive.medium.starts_with("DVD+") ? Sense{5, 0x30, 0x00, "perhaps a DVD+RW"}
                                                   : Sense{5, 0x30, 0x05, "cannot write medium - incompatible format"};
    printFailedCommand(what, cdb, sense);
    throw Failure{"", 255};
}

// Raises the write fault set on the drive, if there is one. Both callers do this after the grace
// time and before the disc is changed.
void senseFault(const Drive& drive, const char* what, const char* cdb)
{
    if (drive.faults.sense.empty())
        return;
    printFailedCommand(what, cdb, parseSense(drive.faults.sense));
    throw Failure{"A write error occured.", 255};
}

void startingLine(const Options& options, int speed, const char* mode, bool multi)
{
    // The cast is required: %f reads a double, and an int passed through variable arguments is not
    // converted.
    say("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.", static_cast<double>(speed),
        options.dummy ? "dummy" : "real", mode, multi ? "multi" : "single");
    say("Last chance to quit, starting %s write in %4d seconds.", options.dummy ? "dummy" : "real", options.gracetime);
}

} // namespace

// The blanking type is checked before the drive is touched, so blank=help works without dev=.
int blankDisc(const Options& options)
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
        // An unknown type prints the same list as help but then fails.
        if (options.blank == "help")
            return 0;
        throw Failure{"Bad blanking type '" + options.blank + "'.", 255};
    }
    // drive refers into the claim, so the claim has to live until the end of the function.
    DriveClaim claim(needDisc(needDrive(options)));
    const Drive& drive = claim.drive;
    printBanner();
    printDriverBlock(drive);
    say("Current Secsize: %ld", kSectorBytes);
    printAtip(drive);
    printCapacity(drive, 0);
    refuseMedium(drive, "blank unit", "A1 00 00 00 00 00 00 00 00 00 00 00");
    // DVDs have already been turned away, so this stops write-once CDs.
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
    // disc and disk are synonyms of all. whole adds the two minimal types, which leaves session
    // and unclose as the types that do not empty the disc.
    bool all = options.blank == "all" || options.blank == "disc" || options.blank == "disk";
    bool whole = all || options.blank == "fast" || options.blank == "minimal";
    say(all ? "Blanking entire disk" : whole ? "Blanking PMA, TOC, pregap" : "Blanking last session");
    // A full blank takes as long as writing the whole capacity at this speed. The other types take
    // a fixed 240 divided by the speed, so 60 at speed 4.
    if (all)
        pacer.wait(drive.capacity * kSectorBytes);
    else
        pacer.pause(240.0 / speed);
    say("Blanking time: %8.3fs", pacer.elapsed());
    // A dummy run spends the same time but returns before change is set, so the disc stays as it
    // was.
    if (options.dummy)
        return 0;
    // all and whole are declared after claim and destroyed before it, so they are captured by
    // value to stay valid as long as the claim does. options belongs to the caller and may be held
    // by reference.
    claim.change = [&, all, whole](Drive& current) {
        // Every type reopens the disc; for unclose this is the whole effect.
        current.closed = false;
        if (all)
            current.insert(current.medium, current.capacity);
        else if (whole)
            current.tracks.clear(); // a minimal blank leaves the old data sectors in place
        else if (options.blank == "session") {
            // Read once before erasing, because removing tracks could change what sessions()
            // returns. With tracks in sessions 1, 1 and 2, only the last track goes.
            int last = current.sessions();
            std::erase_if(current.tracks, [last](const Track& track) { return track.session == last; });
        }
    };
    return 0;
}

namespace {

// The ISO 9660 volume size of the image at the start of path, in bytes.
long long isoSize(const std::string& path)
{
    unsigned char pvd[kSectorBytes];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The primary volume descriptor of an ISO 9660 image is at sector 16.
    ssize_t got = fd < 0 ? -1 : ::pread(fd, pvd, sizeof pvd, 16 * kSectorBytes);
    if (fd >= 0)
        ::close(fd);
    // got is -1 after a failed open, so this one test covers a missing file, a short one and one
    // without the ISO 9660 identifier.
    if (got != kSectorBytes || std::memcmp(pvd + 1, "CD001", 5) != 0)
        throw Failure{"Cannot get ISO-9660 size from '" + path + "'.", 255};
    // Bytes 80 to 83 hold the block count, lowest byte first: 00 10 00 00 is 4096 blocks, or 8 MiB
    // at 2048 bytes each. The top byte is made unsigned because shifting a value of 128 or more by
    // 24 does not fit an int.
    return static_cast<long long>(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | static_cast<unsigned>(pvd[83]) << 24) *
           kSectorBytes;
}

// Settles path, offset, bytes and sectors, which TrackWriter::write relies on. The length comes
// from the file, is replaced by the ISO size with -isosize, and is replaced again by tsize=.
void sizeTrack(TrackSource& track, size_t number)
{
    if (track.path != "-") {
        // Stored back into the track so that the later write opens the same file that was measured
        // here.
        track.path = deviceFileFor(track.path);
        struct stat info;
        if (::stat(track.path.c_str(), &info) != 0)
            throw Failure{"Cannot open '" + track.path + "'.", 255};
        track.bytes = info.st_size;
        if (track.audio) {
            int fd = ::open(track.path.c_str(), O_RDONLY | O_CLOEXEC);
            SampleRange samples = audioSamples(fd, info.st_size, track.path);
            ::close(fd);
            // For audio only the samples count: the offset skips what precedes them in the file,
            // and bytes leaves out the rest.
            track.offset = samples.offset;
            track.bytes = samples.bytes;
        }
        if (track.isosize)
            track.bytes = isoSize(track.path);
    }
    // Applies to standard input too, where it is the only way to know the length in advance.
    if (track.tsize >= 0)
        track.bytes = track.tsize;
    // Input of unknown length keeps 0 sectors, so it adds nothing to the total that writeDisc
    // compares with the free space.
    if (track.bytes < 0)
        return;
    if (track.audio) {
        // Without -pad, a partly filled last sector is refused; with it, write() fills the sector
        // with zeros.
        if (track.bytes % kAudioSectorBytes != 0 && !track.pad)
            throw Failure{"Bad audio track size " + std::to_string(track.bytes) + " for track " +
                              std::to_string(number) + ". Audio tracks must be a multiple of 2352 bytes.",
                          255};
        // Rounds up: 705600 bytes are exactly 300 sectors and pass the minimum, and one byte more
        // makes 301.
        track.sectors = (track.bytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
        if (track.sectors < kMinAudioSectors)
            throw Failure{"Audio track " + std::to_string(number) + " is shorter than 4 seconds.", 255};
    } else
        track.sectors = (track.bytes + track.padsize + kSectorBytes - 1) / kSectorBytes + (track.pad ? kDataPadSectors : 0);
}

// Copies the tracks of one run in order, keeping one clock, one byte count and one buffer record
// across all of them. It holds references to the options and the drive, which must outlive it.
class TrackWriter {
public:
    // In the initialisers speed is the parameter, not the member. That matters for pacer, which is
    // declared before the member and so is set up first.
    TrackWriter(const Options& options, const Drive& drive, long long totalBytes, int speed)
        : options(options), drive(drive), totalBytes(totalBytes), pacer(speed * kCdSpeedBytes), speed(speed)
    {
    }

    // Copies one track to the disc; returns the sectors it occupies.
    long write(TrackSource& track, size_t index, long start)
    {
        // A path of "-" reads descriptor 0, which must stay open; the close after the copy leaves
        // it out.
        int fd = track.path == "-" ? 0 : ::open(track.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw Failure{"Cannot open '" + track.path + "'.", 255};
        if (track.offset > 0)
            ::lseek(fd, track.offset, SEEK_SET);
        // Each audio track has its own file, written from 0. Data tracks share the device file,
        // each at its start sector: sector 1000 begins at byte 2048000.
        std::string target = track.audio ? drive.audioFile(index) : drive.deviceFile();
        long long base = track.audio ? 0 : start * kSectorBytes;
        // Only the audio file is emptied, so that a longer old track leaves no tail. The device
        // file must not be, as it also holds the data of earlier tracks.
        if (track.audio && !options.dummy)
            ::truncate(target.c_str(), 0);
        say("Starting new track at sector: %ld", start);
        // In a dummy run disc stays -1, so each later use has to be guarded by the dummy flag or
        // by disc >= 0.
        int disc = options.dummy ? -1 : ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        long long trackMB = track.bytes >= 0 ? track.bytes / (1024 * 1024) : -1;
        // lastMB starts at -1 so that 0 MB is already reported as a change. before holds the bytes
        // of the earlier tracks, because fill.moved starts again with each track.
        long long lastMB = -1, before = allBytes;
        auto store = [&](long long offset, const char* data, size_t size) {
            if (!options.dummy && !writeSparse(disc, base + offset, data, size))
                throw Failure{"Cannot write the disc data.", 255};
        };
        auto report = [&](const BufferFill& fill) {
            allBytes = before + fill.moved;
            // The fault position is a percentage of the whole run, not of the track: 200 of 800 MB
            // gives 25. The total is 0 when no length is known, and the test keeps that from
            // dividing by zero.
            if (totalBytes > 0)
                faultPoint(drive, static_cast<int>(allBytes * 100 / totalBytes));
            // Prints only when another full MB is reached, however often the copy reports.
            if (fill.moved / (1024 * 1024) != lastMB) {
                lastMB = fill.moved / (1024 * 1024);
                progress(index, lastMB, trackMB, fill);
            }
        };
        CopyResult copy = pacedCopy(fd, track.bytes, kCdBuffers, speed * kCdSpeedBytes, burnFree(), store, report);
        if (fd != 0)
            ::close(fd);
        // The figures are recorded before the underrun and short-input checks, so a failed write
        // leaves its record too.
        record.add(copy);
        // Assigned, not added, because the clock runs on from startWriting through all tracks.
        record.seconds = pacer.elapsed() - writeStart;
        recordWrite(drive, record);
        if (copy.underrun)
            underrun(copy.bytes);
        long long done = copy.bytes;
        // Happens when tsize= promises more than the input holds. Input of unknown length may end
        // anywhere.
        if (track.bytes >= 0 && done < track.bytes)
            throw Failure{"Input buffer error, aborting.", 255};
        track.bytes = done;
        long unit = track.audio ? kAudioSectorBytes : kSectorBytes;
        // Worked out here again because the length of standard input is known only now. A data
        // track of 5000 bytes rounds up to 3 sectors, and -pad makes it 18.
        long sectors = (done + track.padsize + unit - 1) / unit + (track.audio || !track.pad ? 0 : kDataPadSectors);
        // Covers the rest of the last sector and any padding: 5000 bytes in 3 sectors leave 1144
        // zeros.
        std::vector<char> zeros(static_cast<size_t>(sectors * unit - done), 0);
        if (!options.dummy && !zeros.empty())
            writeAt(disc, base + done, zeros.data(), zeros.size());
        if (disc >= 0) {
            // The zeros at the end were left out as a hole.
            struct stat info;
            // Only ever extends the file; calling ftruncate on a longer device file would cut off
            // data behind this track.
            if (::fstat(disc, &info) == 0 && info.st_size < base + sectors * unit)
                ::ftruncate(disc, base + sectors * unit);
            ::close(disc);
        }
        // Uses the real length as the total, so a track of unknown length also ends on a line with
        // both figures.
        progress(index, done / (1024 * 1024), done / (1024 * 1024), {done, 100, 100});
        say("Track %02zu: Total bytes read/written: %lld/%lld (%ld sectors).", index + 1, done, static_cast<long long>(sectors) * unit, sectors);
        return sectors;
    }

    // Lets writeDisc run the grace time and the fixating on the same clock as the copy.
    Pacer& timer() { return pacer; }
    // After the grace time: writing starts.
    void startWriting() { writeStart = pacer.elapsed(); }
    bool burnFree() const { return options.driveropts.find("burnfree") != std::string::npos; }
    long long bytes() const { return allBytes; }
    const BufferRecord& buffers() const { return record; }

private:
    // A negative trackMB means the length is unknown, and the total is then left out.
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
        // Ends by throwing, so nothing in write() after the call runs and the track is not added
        // to the disc.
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
    // The clock reading when the grace time ended; subtracting it keeps that wait out of the
    // writing time.
    double writeStart = 0;
    BufferRecord record;
};
} // namespace

// Takes the options as non-const because sizeTrack and write() fill in the tracks.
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
        // All tracks are measured before the first is written, so a missing or badly sized file
        // fails with the disc untouched.
        sizeTrack(track, i + 1);
        if (track.bytes >= 0)
            say("Track %02zu: %s %4lld MB        ", i + 1, track.audio ? "audio" : "data ", track.bytes / (1024 * 1024));
        else
            say("Track %02zu: data  unknown length", i + 1);
        // An unknown length is -1 and must not reduce the total.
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
    // A total that exactly fills the free space still fits.
    bool tooLarge = totalSectors > freeBlocks(drive);
    // The mayNotFit fault only brings out the warning; the write stops only when the data really
    // is too large and -overburn was not given.
    if (tooLarge || drive.faults.mayNotFit) {
        say("%s: WARNING: Data may not fit on current disk.", toolName.c_str());
        if (tooLarge && !options.overburn)
            throw Failure{"Notice: Use -overburn option to write more than the official disk capacity.", 255};
    }
    int speed = drive.writeSpeed(options.speed);
    startingLine(options, speed, options.dao ? "SAO" : "TAO", options.multi);
    TrackWriter writer(options, drive, totalBytes, speed);
    writer.timer().grace(options.gracetime);
    // Has to follow the grace time, or the wait would count as writing time and lower the average
    // speed.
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
        // All tracks of one run share the same new session. The length stays 0 until write()
        // returns it.
        Track track{drive.sessions() + 1, start, 0, source.audio};
        // The index goes on from the tracks already on the disc, so a new audio track does not
        // overwrite the file of an old one: with two present, the first new one has index 2 and is
        // shown as Track 03.
        track.length = writer.write(source, drive.tracks.size() + written.size(), start);
        written.push_back(track);
        start += track.length;
    }
    const BufferRecord& buffers = writer.buffers();
    double writing = buffers.seconds;
    say("Writing  time: %8.3fs", writing);
    double factor = paceFactor();
    // The measured time is divided by the pace factor to get back to simulated seconds: 6 s at a
    // factor of 0.1 count as 60. With a factor or time of 0 the set speed is printed, which avoids
    // a division by zero.
    say("Average write speed %5.1fx.",
        factor > 0 && writing > 0 ? writer.bytes() / kCdSpeedBytes / (writing / factor) : static_cast<double>(speed));
    say("Min drive buffer fill was %d%%", buffers.minDrive);
    if (writer.burnFree())
        say("BURN-Free was %d times used.", buffers.underruns);
    say("Fixating...");
    // A disc that was blank takes longer to fixate, and so does an erasable one. For a blank CD-R
    // at speed 10 this is 11250 / 75 / 10 * 1.4 = 21, of which 0.9, or 18.9, is waited for and
    // reported before scaling.
    double fixate = (wasBlank ? 11250.0 : 6750.0) / 75 / speed * (drive.mediumType()->erasable ? 2.2 : 1.4);
    writer.timer().pause(fixate * 0.9);
    say("Fixating time: %8.3fs", fixate * 0.9 * factor);
    say("%s: fifo was %d times empty and %d times full, min fill was %d%%.", toolName.c_str(), buffers.fifoEmpty,
        buffers.fifoFull, buffers.minFifo);
    bool eject = options.eject;
    bool dummy = options.dummy;
    bool closed = !options.multi;
    // Captures by value because written, dummy, eject and closed are declared after claim and are
    // destroyed before it.
    claim.change = [=](Drive& current) {
        if (!dummy) {
            current.tracks.insert(current.tracks.end(), written.begin(), written.end());
            current.closed = closed;
        }
        // Outside the dummy test, so -eject works after a dummy run too. The or keeps a tray that
        // is already open from being marked closed.
        current.trayOpen = current.trayOpen || eject;
    };
    return 0;
}
} // namespace qlnsim
