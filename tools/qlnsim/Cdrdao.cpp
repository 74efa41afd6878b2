// cdrdao's disc-to-disc copy between two simulated drives.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlnsim {

namespace {

// The most the reader process takes from the source at once, and so also the most it sends between
// two looks at its fault plan.
constexpr size_t kChunk = 64 * 1024;

// cdrdao's default ring of 32 buffers of one second of audio each before the
// CD drive's 2 MB, filled in write commands as cdrecord's.
constexpr BufferSizes kCdrdaoBuffers{32 * 75 * kAudioSectorBytes, kCdBuffers.drive, kCdBuffers.write};

// Options of cdrdao that take a value; the others are flags.
bool takesValue(const std::string& option)
{
    // Only --source-device, --device, --speed and --buffer-under-run-protection are acted on. The
    // others are listed so that cdrdaoMain steps over their values instead of examining them as
    // options.
    static const char* const names[] = {"--device", "--source-device", "--speed", "--rspeed", "-v", "--driver",
                                        "--source-driver", "--buffers", "--datafile", "--paranoia-mode",
                                        "--blank-mode", "--cddb-servers", "--buffer-under-run-protection",
                                        "--write-speed-control", "--session", "--capacity", "--tao-source-adjust",
                                        "--cddb-timeout", "--cddb-directory", "--tmpdir"};
    for (const char* name : names)
        if (option == name)
            return true;
    return false;
}

// The message is printed here, so the exception carries an empty text. As this never returns,
// callers may go on as if their check had passed.
[[noreturn]] void fail(const std::string& text)
{
    say("ERROR: %s", text.c_str());
    throw Failure{"", 1};
}

// Returns the drive as it stands after closing its tray, so the checks of the medium in cdrdaoMain
// look at that state and not at the one findDrive saw.
Drive driveAt(const std::string& address)
{
    std::optional<Drive> drive = findDrive(address);
    if (!drive)
        fail("Cannot setup device " + address + ".");
    return updateDrive(*drive, [](Drive& current) { current.closeTray(); });
}

// cdrdao's reader process: reads a track from the source disc into the pipe
// as fast as the reader goes, under the reader's fault plan. Sectors beyond
// the written data read as zeros.
[[noreturn]] void readTrack(const Drive& reader, const std::string& from, long long offset, long long bytes,
                            long long before, long long totalBytes, int out)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(kChunk);
    for (long long at = 0; at < bytes;) {
        size_t want = static_cast<size_t>(std::min<long long>(kChunk, bytes - at));
        ssize_t got = in < 0 ? -1 : ::pread(in, buffer.data(), want, offset + at);
        // End of file, a read error and a source that could not be opened all come here and yield
        // zeros, so the track keeps its full length. A short read is no error: the next round
        // continues behind it.
        if (got <= 0) {
            std::fill(buffer.begin(), buffer.begin() + want, 0);
            got = static_cast<ssize_t>(want);
        }
        // A pipe may take only part of the data, so the rest is offered again until the whole
        // piece is through.
        for (ssize_t written = 0; written < got;) {
            ssize_t n = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            // The forked child leaves by _exit, so that it does not run the exit handlers or
            // unwind the stack it shares in copy with its parent.
            if (n <= 0)
                ::_exit(1);
            written += n;
        }
        at += got;
        // The percentage refers to the whole copy, not the track: 50 MB into a track that follows
        // 300 MB, of 400 MB in all, is 87.
        faultPoint(reader, static_cast<int>((before + at) * 100 / totalBytes));
    }
    ::_exit(0);
}

// Copies track data from the reader's disc to the writer's through cdrdao's
// ring and the drive's buffer at the writing speed, with the writer's fault
// plan, reporting each megabyte like cdrdao.
class Copier {
public:
    // Both drives are held by reference and must outlive the Copier. One object serves all tracks,
    // so its progress, pacer and buffer record run on from track to track.
    Copier(long long totalBytes, int speed, const Drive& reader, const Drive& writer, bool simulate, bool burnProof)
        : totalBytes(totalBytes), speed(speed), pacer(speed * kCdSpeedBytes), reader(reader), writer(writer),
          simulate(simulate), burnProof(burnProof)
    {
    }

    // Copies one track: a child process reads the source into a pipe, and pacedCopy takes it from
    // there at the writing speed, handing data to store and progress to report. The same offset
    // applies to source and target. Success or failure is judged only after the child is gone and
    // the record written.
    void copy(const std::string& from, const std::string& to, long long offset, long long bytes)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            fail("Cannot create the reader process.");
        ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
        // The child gets done as it stands now, the bytes of the earlier tracks. The parent then
        // closes its own write end, for otherwise the pipe would never show its end once the
        // reader stops.
        pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a reader held by a fault must not outlive cdrdao
            ::close(pipeFds[0]);
            readTrack(reader, from, offset, bytes, done, totalBytes, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        if (child < 0)
            fail("Cannot create the reader process.");
        // A simulated run has no file, yet reading, pacing and faults take their normal course.
        // The file is not truncated on opening, because data tracks share one and a later track
        // would wipe out the earlier ones.
        int disc = simulate ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        auto store = [&](long long at, const char* data, size_t size) {
            if (disc >= 0 && !writeAt(disc, offset + at, data, size))
                fail("Write data failed.");
        };
        long long before = done;
        // fill.moved counts from the start of this track, so it is added to the fixed before and
        // not to done. After 300 MB, reports of 10 and 20 give 310 and 320, not 330.
        auto report = [&](const BufferFill& fill) {
            done = before + fill.moved;
            faultPoint(writer, static_cast<int>(done * 100 / totalBytes));
            // Prints only when the whole megabyte changes. lastMB starts at -1 so that 0 MB is
            // reported too, and it lasts across tracks, so none is printed twice at a track
            // change.
            if (done / (1024 * 1024) != lastMB) {
                lastMB = done / (1024 * 1024);
                say("Wrote %lld of %lld MB (Buffer %d%%).", lastMB, totalBytes / (1024 * 1024), fill.fifo);
            }
        };
        CopyResult result = pacedCopy(pipeFds[0], bytes, kCdrdaoBuffers, speed * kCdSpeedBytes, burnProof, store, report);
        ::close(pipeFds[0]);
        if (disc >= 0)
            ::close(disc);
        // A reader held by a fault would wait on; the copy no longer needs it.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Recorded before the result is judged, so a failed write leaves its buffer figures as
        // well. The seconds are set, not added, since the pacer is shared by all tracks.
        record.add(result);
        record.seconds = pacer.elapsed();
        recordWrite(writer, record);
        if (result.underrun) {
            say("ERROR: Write data failed.");
            printFailedCommand("write", "2A 00 00 00 00 00 00 00 1F 00", {3, 0x0C, 0x09, "write error - loss of streaming"});
            fail("Buffer under run: the source was not read fast enough.");
        }
        // Unreadable source data arrives as zeros and still counts, so too few bytes mean that the
        // reader process ended early.
        if (result.bytes < bytes)
            fail("Reading of source data failed.");
    }

    Pacer& timer() { return pacer; }
    const BufferRecord& buffers() const { return record; }

private:
    long long totalBytes;
    int speed;
    Pacer pacer;
    const Drive& reader;
    const Drive& writer;
    bool simulate, burnProof;
    long long done = 0, lastMB = -1;
    BufferRecord record;
};

} // namespace

// Runs the copy in order: options, both drives and their media, track list, capacity, claim, then
// one Copier for all tracks. Each check that fails throws before anything is written, and the
// writer's new contents are set only at the end.
int cdrdaoMain(const std::vector<std::string>& args)
{
    say("Cdrdao version 1.2.4 - drive simulator");
    if (args.empty() || args[0] != "copy") {
        say("Usage: cdrdao copy [options]");
        throw Failure{"", 1};
    }
    std::string source, device;
    int speed = 0;
    bool simulate = false;
    // Protection is on unless the option's value is exactly "0".
    bool burnProof = true;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "--simulate")
            simulate = true;
        else if (takesValue(args[i]) && i + 1 < args.size()) {
            if (args[i] == "--source-device")
                source = args[i + 1];
            else if (args[i] == "--device")
                device = args[i + 1];
            else if (args[i] == "--speed")
                speed = std::atoi(args[i + 1].c_str());
            else if (args[i] == "--buffer-under-run-protection")
                burnProof = args[i + 1] != "0";
            // Steps over the value. An option that stands last without one never gets here and is
            // ignored.
            i++;
        }
    }
    // Both addresses have the same default. Copying a drive to itself fails below, because the
    // source must hold a recorded disc and the writer a blank one.
    Drive reader = driveAt(source.empty() ? "0,0,0" : source);
    Drive writer = driveAt(device.empty() ? "0,0,0" : device);
    say("%s: %s %s\tRev: %s", reader.address().c_str(), reader.vendor.c_str(), reader.model.c_str(),
        reader.revision.c_str());
    say("%s: %s %s\tRev: %s", writer.address().c_str(), writer.vendor.c_str(), writer.model.c_str(),
        writer.revision.c_str());
    if (reader.medium.empty() || reader.blank())
        fail("Unit not ready, giving up.");
    if (writer.medium.empty())
        fail("Unit not ready, giving up.");
    if (writer.isDvd() || !writer.blank())
        fail("Medium in recorder is not empty or not recordable.");

    // cdrdao copies the first session.
    std::vector<Track> tracks;
    // The place in this list also selects the audio file further down, which relies on the first
    // session's tracks leading reader.tracks.
    for (const Track& track : reader.tracks)
        if (track.session == 1)
            tracks.push_back(track);
    say("Track   Mode    Flags  Start                Length");
    say("------------------------------------------------------------");
    long long totalBytes = 0;
    for (size_t i = 0; i < tracks.size(); i++) {
        const Track& track = tracks[i];
        say("%2zu      %-5s   %d      %s(%6ld)     %s(%6ld)", i + 1, track.audio ? "AUDIO" : "DATA", track.audio ? 0 : 4,
            msf(track.start - 150).c_str(), track.start, msf(track.length - 150).c_str(), track.length);
        // Audio and data sectors differ in size, so the total that all percentages refer to is
        // summed track by track.
        totalBytes += track.length * (track.audio ? kAudioSectorBytes : kSectorBytes);
    }
    long leadOut = tracks.back().start + tracks.back().length;
    say("Leadout %-5s   %d      %s(%6ld)", tracks.back().audio ? "AUDIO" : "DATA", tracks.back().audio ? 0 : 4,
        msf(leadOut - 150).c_str(), leadOut);
    // Compared in sectors; a copy that fills the disc to its last sector is still accepted.
    if (leadOut > writer.capacity)
        fail("Length of toc (" + std::to_string(leadOut) + " blocks) exceeds capacity of CD-R.");

    DriveClaim claim(writer);
    // From here on the claimed drive is used, not the earlier copy in writer. The reference is
    // valid as long as claim lives, and the Copier depends on it too.
    const Drive& claimed = claim.drive;
    int writeSpeed = claimed.writeSpeed(speed);
    say("Starting write at speed %d...", writeSpeed);
    // A planned sense error ends the run before the first track is read.
    if (!claimed.faults.sense.empty()) {
        Sense sense = parseSense(claimed.faults.sense);
        say("ERROR: Write data failed.");
        printFailedCommand("write", "2A 00 00 00 00 00 00 00 1F 00", sense);
        throw Failure{"", 1};
    }
    Copier copier(totalBytes, writeSpeed, reader, claimed, simulate, burnProof);
    for (size_t i = 0; i < tracks.size(); i++) {
        const Track& track = tracks[i];
        say("Writing track %02zu (mode %s)...", i + 1, track.audio ? "AUDIO/AUDIO" : "MODE1/MODE1 ");
        // Each audio track has its own file and starts at 0 in it. Data tracks lie in the common
        // device file at their start sector.
        if (track.audio)
            copier.copy(reader.audioFile(i), claimed.audioFile(i), 0, track.length * kAudioSectorBytes);
        else
            copier.copy(reader.deviceFile(), claimed.deviceFile(), track.start * kSectorBytes,
                        track.length * kSectorBytes);
    }
    say("Wrote %ld blocks. Buffer fill min %d%%/max 100%%.", leadOut, copier.buffers().minFifo);
    say("Flushing cache...");
    copier.timer().pause(10);
    say("Writing finished successfully.");
    // Set last, so a copy that failed on the way never gets this change. The lambda refers to
    // tracks, which is declared before claim and so outlives it.
    if (!simulate)
        claim.change = [&](Drive& current) {
            current.tracks = tracks;
            current.closed = true;
        };
    return 0;
}

} // namespace qlnsim
