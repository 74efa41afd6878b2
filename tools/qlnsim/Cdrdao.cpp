// cdrdao's disc-to-disc copy between two simulated drives.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Scsi.h"
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qlnsim {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Options of cdrdao that take a value; the others are flags.
bool takesValue(const std::string& option)
{
    static const char* const names[] = {"--device", "--source-device", "--speed", "-v", "--driver", "--source-driver",
                                        "--buffers", "--datafile", "--paranoia-mode", "--blank-mode", "--cddb-servers"};
    for (const char* name : names)
        if (option == name)
            return true;
    return false;
}

[[noreturn]] void fail(const std::string& text)
{
    say("ERROR: %s", text.c_str());
    throw Failure{"", 1};
}

Drive driveAt(const std::string& address)
{
    std::optional<Drive> drive = findDrive(address);
    if (!drive)
        fail("Cannot setup device " + address + ".");
    return updateDrive(*drive, [](Drive& current) { current.closeTray(); });
}

// Copies track data from the reader's disc to the writer's, paced and with
// the writer's fault plan, reporting each megabyte like cdrdao.
class Copier {
public:
    Copier(long long totalBytes, int speed, const Drive& drive, bool simulate)
        : totalBytes(totalBytes), pacer(speed * kCdSpeedBytes), drive(drive), simulate(simulate)
    {
    }

    void copy(const std::string& from, const std::string& to, long long offset, long long bytes)
    {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buffer(kChunk);
        for (long long at = 0; at < bytes;) {
            size_t want = static_cast<size_t>(std::min<long long>(kChunk, bytes - at));
            ssize_t got = in < 0 ? -1 : ::pread(in, buffer.data(), want, offset + at);
            if (got <= 0) { // sectors beyond the written data read as zeros
                std::fill(buffer.begin(), buffer.begin() + want, 0);
                got = static_cast<ssize_t>(want);
            }
            if (!simulate)
                writeAt(to, offset + at, buffer.data(), got);
            at += got;
            done += got;
            pacer.wait(done);
            faultPoint(drive, static_cast<int>(done * 100 / totalBytes));
            if (done / (1024 * 1024) != lastMB) {
                lastMB = done / (1024 * 1024);
                say("Wrote %lld of %lld MB (Buffer 100%%).", lastMB, totalBytes / (1024 * 1024));
            }
        }
        if (in >= 0)
            ::close(in);
    }

    Pacer& timer() { return pacer; }

private:
    long long totalBytes;
    Pacer pacer;
    const Drive& drive;
    bool simulate;
    long long done = 0, lastMB = -1;
};

} // namespace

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
            i++;
        }
    }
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
        totalBytes += track.length * (track.audio ? kAudioSectorBytes : kSectorBytes);
    }
    long leadOut = tracks.back().start + tracks.back().length;
    say("Leadout %-5s   %d      %s(%6ld)", tracks.back().audio ? "AUDIO" : "DATA", tracks.back().audio ? 0 : 4,
        msf(leadOut - 150).c_str(), leadOut);
    if (leadOut > writer.capacity)
        fail("Length of toc (" + std::to_string(leadOut) + " blocks) exceeds capacity of CD-R.");

    DriveClaim claim(writer);
    const Drive& claimed = claim.drive;
    int writeSpeed = claimed.writeSpeed(speed);
    say("Starting write at speed %d...", writeSpeed);
    if (!claimed.faults.sense.empty()) {
        Sense sense = parseSense(claimed.faults.sense);
        say("ERROR: Write data failed.");
        printFailedCommand("write", "2A 00 00 00 00 00 00 00 1F 00", sense);
        throw Failure{"", 1};
    }
    Copier copier(totalBytes, writeSpeed, claimed, simulate);
    for (size_t i = 0; i < tracks.size(); i++) {
        const Track& track = tracks[i];
        say("Writing track %02zu (mode %s)...", i + 1, track.audio ? "AUDIO/AUDIO" : "MODE1/MODE1 ");
        if (track.audio)
            copier.copy(reader.audioFile(i), claimed.audioFile(i), 0, track.length * kAudioSectorBytes);
        else
            copier.copy(reader.deviceFile(), claimed.deviceFile(), track.start * kSectorBytes,
                        track.length * kSectorBytes);
    }
    say("Wrote %ld blocks. Buffer fill min 100%%/max 100%%.", leadOut);
    say("Flushing cache...");
    copier.timer().pause(10);
    say("Writing finished successfully.");
    if (!simulate)
        claim.change = [&](Drive& current) {
            current.tracks = tracks;
            current.closed = true;
        };
    return 0;
}

} // namespace qlnsim
