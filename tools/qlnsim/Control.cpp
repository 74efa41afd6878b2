// The qlnsim control command: creates drives and plays the person at the
// drives (discs in and out, trays, an unattended operator) and the faults.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Tool.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <sys/stat.h>

namespace qlnsim {

namespace {

// usage() throws this text, so a new command or option has to be added here as well as in the code
// that parses it.
constexpr const char* kUsage =
    "usage: qlnsim create [--address B,T,L] [--vendor V] [--model M] [--revision R]\n"
    "                     [--reads CD:48,DVD:16] [--writes CD-R:48,CD-RW:24,DVD-R:16,...]\n"
    "       qlnsim list | dir | pace FACTOR | grace SECONDS\n"
    "       qlnsim show DRIVE\n"
    "       qlnsim insert DRIVE TYPE [--blocks N] [--image FILE | --audio FILE...]\n"
    "       qlnsim remove DRIVE | open DRIVE | close DRIVE\n"
    "       qlnsim autoload DRIVE TYPE [--image FILE] | back | off\n"
    "       qlnsim fault DRIVE sense KEY CODE QUAL TEXT... | may-not-fit | becoming-ready POLLS\n"
    "                         | die PERCENT | hang PERCENT | hold-verify | clear\n"
    "       qlnsim release DRIVE | await-verify DRIVE\n"
    "DRIVE is an address B,T,L, a number K or /dev/srK; TYPE is CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW,\n"
    "DVD-R-DL, DVD+R-DL, BD-R or BD-RE.";

// Never returns, which lets callers use it in a branch that would otherwise owe a value. Exit code
// 2 stands for a malformed command or an unknown medium type, while a missing or busy drive gives
// 1.
[[noreturn]] void usage() { throw Failure{kUsage, 2}; }

// The result is a copy of the state as it was on disk at that moment, read without a lock.
// Changing the copy changes nothing on the drive; that takes updateDrive(), which loads the state
// afresh.
Drive drive(const std::string& which)
{
    std::optional<Drive> found = findDrive(which);
    if (!found)
        throw Failure{"no drive " + which, 1};
    return *found;
}

// The reference points into the fixed table of Drive.cpp, so it stays valid for the whole run.
const MediumType& mediumType(const std::string& name)
{
    const MediumType* type = findMediumType(name);
    if (!type)
        throw Failure{"unknown medium type " + name, 2};
    return *type;
}

// The person at the drive cannot touch a disc while a tool writes it.
void change(const std::string& which, const std::function<void(Drive&)>& action)
{
    // The check runs inside the callback, on the state loaded under the lock, because the copy
    // from drive() may already be out of date. For a busy drive the state is written back
    // unchanged, and the failure follows once the lock is released. An action that throws leaves
    // the state file as it was, since updateDrive() saves only after the callback has returned.
    bool busy = false;
    updateDrive(drive(which), [&](Drive& current) {
        // Probes the process instead of testing the field for zero, so that a pid left behind by a
        // tool that died does not by itself keep the drive busy.
        busy = pidAlive(current.busyPid);
        if (!busy)
            action(current);
    });
    if (busy)
        throw Failure{"drive " + which + " is busy", 1};
}

int create(const std::vector<std::string>& args)
{
    Drive created;
    // Without --address the target stays negative, and createDrive() then picks the lowest one
    // free on this bus and lun.
    created.target = -1;
    // Giving --reads or --writes replaces the whole map and does not merge with these defaults:
    // after "--writes CD-R:48" the map holds CD-R alone.
    created.reads = {{"CD", 48}, {"DVD", 16}};
    created.writes = {{"CD-R", 48}, {"CD-RW", 24}, {"DVD-R", 16}, {"DVD-RW", 6}, {"DVD+R", 16}, {"DVD+RW", 8}};
    // Options are taken in pairs, and i + 1 < size keeps args[i + 1] valid. With three arguments
    // the loop handles the first two, and the parity check below rejects the third before any
    // drive is created.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--address") {
            if (std::sscanf(value.c_str(), "%d,%d,%d", &created.bus, &created.target, &created.lun) != 3)
                usage();
        } else if (option == "--vendor")
            created.vendor = value;
        else if (option == "--model")
            created.model = value;
        else if (option == "--revision")
            created.revision = value;
        else if (option == "--reads")
            created.reads = parseSpeeds(value);
        else if (option == "--writes")
            created.writes = parseSpeeds(value);
        else
            usage();
    }
    if (args.size() % 2)
        usage();
    std::string address = createDrive(created);
    // K is a position in the list sorted by address and is stored nowhere, so the list is read
    // again once the drive exists. Creating 0,0,0 beside an existing 0,1,0 makes the new drive
    // /dev/sr0 and moves the other one to /dev/sr1.
    std::vector<Drive> drives = listDrives();
    for (size_t k = 0; k < drives.size(); k++)
        if (drives[k].address() == address)
            print("%s /dev/sr%zu %s", address.c_str(), k, drives[k].deviceFile().c_str());
    return 0;
}

int list()
{
    // findDrive() indexes the same sorted list, so the k printed here is the number the other
    // commands accept, until a drive is created that sorts earlier.
    std::vector<Drive> drives = listDrives();
    for (size_t k = 0; k < drives.size(); k++) {
        const Drive& d = drives[k];
        print("%zu %s /dev/sr%zu %s tray=%s medium=%s", k, d.address().c_str(), k, d.deviceFile().c_str(),
              d.trayOpen ? "open" : "closed", d.medium.empty() ? "none" : d.medium.c_str());
    }
    return 0;
}

// Returns once a verify held on the drive has started and waits, so that a
// test can act at that moment instead of guessing it.
int awaitVerify(const std::string& which)
{
    // 6000 polls with a pause of 0.01 seconds give the 60 seconds of the message. The state is
    // read from disk again in each round, as it is another process that sets verifyWaiting.
    for (int tries = 0; tries < 6000; tries++) {
        if (drive(which).faults.verifyWaiting) {
            print("verify waiting");
            return 0;
        }
        sleepSeconds(0.01);
    }
    throw Failure{"no verify waits on drive " + which + " after 60 seconds", 1};
}

// Prints the snapshot it is given and takes no lock, so it works on a busy drive too and shows
// what was last saved for it.
int show(const Drive& d)
{
    print("address %s", d.address().c_str());
    print("inquiry '%s' '%s' '%s'", d.vendor.c_str(), d.model.c_str(), d.revision.c_str());
    print("device %s", d.deviceFile().c_str());
    print("tray %s", d.trayOpen ? "open" : "closed");
    if (d.medium.empty())
        print("medium none");
    else {
        print("medium %s capacity %ld%s%s", d.medium.c_str(), d.capacity, d.closed ? " closed" : "",
              d.formatted ? " formatted" : "");
        for (size_t i = 0; i < d.tracks.size(); i++)
            print("track %zu session %d start %ld length %ld %s", i + 1, d.tracks[i].session, d.tracks[i].start,
                  d.tracks[i].length, d.tracks[i].audio ? "audio" : "data");
    }
    if (!d.autoload.empty())
        print("autoload %s%s%s", d.autoload.c_str(), d.autoloadImage.empty() ? "" : " --image ", d.autoloadImage.c_str());
    if (d.faults.holdVerify)
        print(d.faults.verifyWaiting ? "verify held, waiting" : "verify held");
    if (!d.lastWrite.empty())
        print("last write %s", d.lastWrite.c_str());
    return 0;
}

// An audio track of a pressed disc: the file's samples, padded to whole sectors.
long copySamples(const std::string& from, const std::string& to)
{
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        throw Failure{"cannot read " + from, 1};
    // The samples need not begin at the start of the file, hence the offset that comes with their
    // length.
    SampleRange samples = audioSamples(fd, info.st_size, from);
    // Rounds up: one byte more than n whole sectors gives n + 1.
    long sectors = static_cast<long>((samples.bytes + kAudioSectorBytes - 1) / kAudioSectorBytes);
    // Zeroed to whole sectors while only samples.bytes are read into it, so the end of the last
    // sector stays zero as padding.
    std::vector<char> data(static_cast<size_t>(sectors) * kAudioSectorBytes, 0);
    size_t got = 0;
    bool read = ::lseek(fd, samples.offset, SEEK_SET) >= 0 && readWholly(fd, data.data(), samples.bytes, got);
    ::close(fd);
    if (!read || !writeAt(to, 0, data.data(), data.size()))
        throw Failure{"cannot copy " + from, 1};
    // The caller records this as the length of the track, so it counts the padded sectors.
    return sectors;
}

// The operator at the drive: a blank disc of a type (or a master made of
// an image) whenever the tray is open, the disc in the tray back, or nobody.
int autoload(const std::vector<std::string>& args)
{
    bool withImage = args.size() == 4 && args[2] == "--image";
    // An image needs a medium type to go on, so it is refused together with "off" or kPutBack.
    if ((args.size() != 2 && !withImage) || (withImage && (args[1] == "off" || args[1] == kPutBack)))
        usage();
    // An unknown type already fails here, before the state of the drive is touched.
    std::string what = args[1] == "off" || args[1] == kPutBack ? args[1] : mediumType(args[1]).name;
    std::string image;
    if (withImage) {
        // Kept by its full name: the tools that play the operator run elsewhere.
        char* full = ::realpath(args[3].c_str(), nullptr);
        // realpath() returns null for a file that does not exist, and otherwise memory that has to
        // be freed here.
        if (!full)
            throw Failure{"cannot read " + args[3], 1};
        image = full;
        ::free(full);
    }
    change(args[0], [&](Drive& d) {
        // Nobody at the drive is stored as an empty string, the value closeTray() and
        // attendOpenTray() test for. The image is assigned even when empty, so an earlier master
        // does not carry over to the new setting. No disc moves yet; that happens when the tray is
        // next closed or attended.
        d.autoload = what == "off" ? "" : what;
        d.autoloadImage = image;
    });
    return 0;
}

int insert(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        usage();
    const MediumType& type = mediumType(args[1]);
    // 0 lets Drive::insert() take the usual capacity of the type.
    long blocks = 0;
    std::string image;
    std::vector<std::string> audio;
    // --audio may be repeated, and the tracks come in the order given; a second --image or
    // --blocks replaces the first.
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--blocks")
            blocks = std::atol(args[i + 1].c_str());
        else if (args[i] == "--image")
            image = args[i + 1];
        else if (args[i] == "--audio")
            audio.push_back(args[i + 1]);
        else
            usage();
    }
    if (!image.empty() && !audio.empty())
        usage();
    change(args[0], [&](Drive& d) {
        // As a person at the drive would: the disc in it makes room for the new one.
        if (!d.medium.empty()) {
            // The name has to be copied before removeDisc() runs, as that clears medium. An empty
            // kept means that the disc was blank and nothing went to the shelf.
            std::string replaced = d.medium, kept = d.removeDisc();
            if (kept.empty())
                print("drive %s: the blank %s in it was taken out", args[0].c_str(), replaced.c_str());
            else
                print("drive %s: the %s in it was taken out and lies in %s", args[0].c_str(), replaced.c_str(), kept.c_str());
        }
        // Has to come before the tracks are added, because it empties the track list and the
        // device file.
        d.insert(type.name, blocks);
        d.trayOpen = false;
        // A disc that comes written, like a pressed one: one closed session.
        for (const std::string& track : audio) {
            // Tracks follow each other without a gap: after a first one of 300 sectors at 0, the
            // second starts at 300.
            long start = d.usedEnd();
            // tracks.size() is read before the push, so it is the index the new track is about to
            // get, and its file name matches.
            d.tracks.push_back({1, start, copySamples(track, d.audioFile(d.tracks.size())), true});
        }
        if (!image.empty() && !d.pressImage(image))
            throw Failure{"cannot read " + image, 1};
        // A disc without tracks stays open for writing. insert() has reset both flags, so they are
        // set last.
        d.closed = !d.tracks.empty();
        d.formatted = d.closed && d.medium == "DVD+RW";
    });
    return 0;
}

int fault(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        usage();
    const std::string& kind = args[1];
    // Called only by the kinds that take a number, so the others work without a third argument.
    auto number = [&]() {
        if (args.size() < 3)
            usage();
        return std::atoi(args[2].c_str());
    };
    // Faults of different kinds add up until "clear" resets them together. A usage() thrown in
    // here passes through updateDrive() before it saves, so a wrong command leaves the state file
    // alone.
    change(args[0], [&](Drive& d) {
        Faults& faults = d.faults;
        if (kind == "sense") {
            if (args.size() < 6)
                usage();
            faults.sense.clear();
            // Joins the words with single blanks into one string, as the state file keeps it on
            // one line: KEY, CODE, QUAL and at least one word of TEXT.
            for (size_t i = 2; i < args.size(); i++)
                faults.sense += (i > 2 ? " " : "") + args[i];
        } else if (kind == "may-not-fit")
            faults.mayNotFit = true;
        else if (kind == "becoming-ready")
            faults.becomingReady = number();
        else if (kind == "die")
            faults.dieAt = number();
        else if (kind == "hang")
            faults.hangAt = number();
        else if (kind == "hold-verify")
            faults.holdVerify = true;
        else if (kind == "clear")
            faults = Faults{};
        else
            usage();
    });
    return 0;
}

} // namespace

int controlMain(const std::vector<std::string>& args)
{
    if (args.empty())
        usage();
    const std::string& command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "create")
        return create(rest);
    if (command == "list")
        return list();
    if (command == "dir") {
        print("%s", simulatorDir().c_str());
        return 0;
    }
    // Both numbers are files in the simulator's directory, which may not exist before the first
    // drive is created, hence the mkdir. Its result is ignored, as the directory is often there
    // already.
    if ((command == "pace" || command == "grace") && rest.size() == 1) {
        ::mkdir(simulatorDir().c_str(), 0755);
        (command == "pace" ? setPaceFactor : setGraceFloor)(std::atof(rest[0].c_str()));
        return 0;
    }
    // The commands from here on name a drive as their first argument, so rest[0] is valid below.
    if (rest.empty())
        usage();
    if (command == "show")
        return show(drive(rest[0]));
    if (command == "insert")
        return insert(rest);
    if (command == "remove")
        change(rest[0], [](Drive& d) {
            // A written disc goes to the shelf here too, but unlike insert this prints no word of
            // where.
            d.removeDisc();
            d.trayOpen = true;
        });
    else if (command == "open")
        change(rest[0], [](Drive& d) { d.trayOpen = true; });
    else if (command == "close")
        change(rest[0], [](Drive& d) { d.closeTray(); });
    else if (command == "autoload")
        return autoload(rest);
    else if (command == "fault")
        return fault(rest);
    else if (command == "release")
        // A held verify or a hung write goes on; the tool still holds the drive.
        updateDrive(drive(rest[0]), [](Drive& d) {
            // Both flags go together; a verifyWaiting left set would make the next await-verify
            // return at once.
            d.faults.holdVerify = d.faults.verifyWaiting = false;
            // -1 means no hang, since 0 is a percentage at which a write can hang.
            d.faults.hangAt = -1;
        });
    else if (command == "await-verify")
        return awaitVerify(rest[0]);
    else
        usage();
    return 0;
}

} // namespace qlnsim
