/*
 * Keeps simulated drives as text files of "key value" lines, each beside a device file with the
 * disc's data and a file for each audio track. listDrives() and findDrive() read the states
 * without a lock and hand out copies. Changes go through updateDrive(), which locks, loads the
 * state again, runs a callback on it and replaces the file by a rename. The methods that load or
 * remove discs alter the fields in memory but the disc's files at once, so on an existing drive
 * they belong inside such a callback.
 */
#include "tools/qlnsim/Drive.h"

#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnsim {

namespace {

// BD 1x is 4.5 MB/s (4495 KB/s as growisofs counts), DVD 1x 1385 KB/s.
constexpr MediumType kMediumTypes[] = {
    {"CD-R", false, false, 359849, 48, 150, 3, "CMC Magnetics Corporation", "09h, CD-R"},
    {"CD-RW", false, true, 359849, 24, 150, 21, "Ritek Co.", "0Ah, CD-RW"},
    {"DVD-R", true, false, 2298496, 16, 1385, 0, "", "11h, DVD-R Sequential"},
    {"DVD-RW", true, true, 2298496, 6, 1385, 0, "", "14h, DVD-RW Sequential"},
    {"DVD+R", true, false, 2295104, 16, 1385, 0, "", "1Bh, DVD+R"},
    {"DVD+RW", true, true, 2295104, 8, 1385, 0, "", "1Ah, DVD+RW"},
    {"DVD-R-DL", true, false, 4171712, 8, 1385, 0, "", "15h, DVD-R Dual Layer Sequential"},
    {"DVD+R-DL", true, false, 4173824, 8, 1385, 0, "", "2Bh, DVD+R Double Layer"},
    {"BD-R", true, false, 12219392, 12, 4495, 0, "", "41h, BD-R SRM"},
    {"BD-RE", true, true, 11826176, 2, 4495, 0, "", "43h, BD-RE"},
};

// Writes the form that parseSpeeds() reads back: CD at 48 and DVD at 16 become "CD:48 DVD:16". The
// parser takes blanks as well as the commas of the command line.
std::string speedList(const std::map<std::string, int>& speeds)
{
    std::string text;
    for (const auto& [type, speed] : speeds)
        text += (text.empty() ? "" : " ") + type + ":" + std::to_string(speed);
    return text;
}

std::string statePath(const Drive& drive) { return simulatorDir() + "/" + drive.name() + ".state"; }

Drive loadState(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Starts from the defaults, and a key missing from the file keeps its default. saveState()
    // relies on this when it leaves out fields that are not set.
    Drive drive;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, rest;
        fields >> key;
        // Takes the rest of the line whole, so a model name with blanks in it survives; only
        // blanks in front are dropped. A key without a value leaves rest empty.
        std::getline(fields >> std::ws, rest);
        std::istringstream value(rest);
        if (key == "address")
            std::sscanf(rest.c_str(), "%d,%d,%d", &drive.bus, &drive.target, &drive.lun);
        else if (key == "vendor")
            drive.vendor = rest;
        else if (key == "model")
            drive.model = rest;
        else if (key == "revision")
            drive.revision = rest;
        else if (key == "reads")
            drive.reads = parseSpeeds(rest);
        else if (key == "writes")
            drive.writes = parseSpeeds(rest);
        else if (key == "tray")
            drive.trayOpen = rest == "open";
        else if (key == "medium")
            drive.medium = rest;
        else if (key == "capacity")
            drive.capacity = std::atol(rest.c_str());
        else if (key == "closed")
            drive.closed = rest == "1";
        else if (key == "formatted")
            drive.formatted = rest == "1";
        else if (key == "track") {
            Track track;
            std::string mode;
            value >> track.session >> track.start >> track.length >> mode;
            track.audio = mode == "audio";
            // The order of the lines matters: usedEnd() trusts the last track, and audioFile()
            // names files by index.
            drive.tracks.push_back(track);
        } else if (key == "sense")
            drive.faults.sense = rest;
        else if (key == "mayNotFit")
            drive.faults.mayNotFit = rest == "1";
        else if (key == "becomingReady")
            drive.faults.becomingReady = std::atoi(rest.c_str());
        else if (key == "dieAt")
            drive.faults.dieAt = std::atoi(rest.c_str());
        else if (key == "hangAt")
            drive.faults.hangAt = std::atoi(rest.c_str());
        else if (key == "holdVerify")
            drive.faults.holdVerify = rest == "1";
        else if (key == "verifyWaiting")
            drive.faults.verifyWaiting = rest == "1";
        else if (key == "autoload")
            drive.autoload = rest;
        else if (key == "autoloadImage")
            drive.autoloadImage = rest;
        else if (key == "busy")
            drive.busyPid = std::atoi(rest.c_str());
        else if (key == "lastWrite")
            drive.lastWrite = rest;
    }
    return drive;
}

// The temporary file has one fixed name for each drive, so two writers at once would spoil each
// other's text. Callers therefore hold a lock: updateDrive() that of the drive, createDrive() the
// one for the whole directory.
void saveState(const Drive& drive)
{
    std::ostringstream out;
    out << "address " << drive.address() << "\nvendor " << drive.vendor << "\nmodel " << drive.model
        << "\nrevision " << drive.revision << "\nreads " << speedList(drive.reads) << "\nwrites "
        << speedList(drive.writes) << "\ntray " << (drive.trayOpen ? "open" : "closed") << "\n";
    // Without a disc, its capacity, flags and tracks are left out too and load as defaults. The
    // flags print as 0 or 1, and loadState() compares them with "1".
    if (!drive.medium.empty()) {
        out << "medium " << drive.medium << "\ncapacity " << drive.capacity << "\nclosed " << drive.closed
            << "\nformatted " << drive.formatted << "\n";
        for (const Track& track : drive.tracks)
            out << "track " << track.session << " " << track.start << " " << track.length << " "
                << (track.audio ? "audio" : "data") << "\n";
    }
    const Faults& faults = drive.faults;
    if (!faults.sense.empty())
        out << "sense " << faults.sense << "\n";
    if (faults.mayNotFit)
        out << "mayNotFit 1\n";
    // A count of 0 polls is the same as no fault, so it needs no line.
    if (faults.becomingReady > 0)
        out << "becomingReady " << faults.becomingReady << "\n";
    // Here 0 is a real value, a failure right at the start, and only a negative number means no
    // fault; the same holds for hangAt.
    if (faults.dieAt >= 0)
        out << "dieAt " << faults.dieAt << "\n";
    if (faults.hangAt >= 0)
        out << "hangAt " << faults.hangAt << "\n";
    if (faults.holdVerify)
        out << "holdVerify 1\n";
    if (faults.verifyWaiting)
        out << "verifyWaiting 1\n";
    if (!drive.autoload.empty())
        out << "autoload " << drive.autoload << "\n";
    if (!drive.autoloadImage.empty())
        out << "autoloadImage " << drive.autoloadImage << "\n";
    if (drive.busyPid > 0)
        out << "busy " << drive.busyPid << "\n";
    if (!drive.lastWrite.empty())
        out << "lastWrite " << drive.lastWrite << "\n";

    // Readers that do not lock still see either the old or the new state.
    std::string path = statePath(drive), temporary = path + ".new";
    {
        // The flush makes a failed write, as on a full disk, show up while the old state is still
        // in place. The inner block closes the file before it is renamed.
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
        if (!file.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Holds an exclusive flock on a lock file for its lifetime.
class FileLock {
public:
    // The lock needs a file of its own: saveState() replaces the state file by a rename, and a
    // lock on the replaced file would no longer keep out those who open the new one.
    explicit FileLock(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        // Waits until the present holder lets go.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // Closing the descriptor drops the lock, also when an exception unwinds the scope. The lock
    // file itself stays.
    ~FileLock() { ::close(fd); }
    // A copy would close the same descriptor a second time and could drop the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd;
};

// Also creates a missing file, which is how a new drive gets its device file.
void truncateFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// The match is exact, including case. The pointer leads into the static table and must not be
// freed; an unknown or empty name gives null.
const MediumType* findMediumType(const std::string& name)
{
    for (const MediumType& type : kMediumTypes)
        if (name == type.name)
            return &type;
    return nullptr;
}

// For "CD:48,DVD:16" the first comma is at 5, which yields "CD:48" and moves at to 6; no further
// separator is found, so "DVD:16" runs to the end. Items without a colon are skipped, among them
// the empty one between a comma and a blank. A type named twice keeps its last speed.
std::map<std::string, int> parseSpeeds(const std::string& list)
{
    std::map<std::string, int> speeds;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(", ", at);
        std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = item.find(':');
        if (colon != std::string::npos)
            speeds[item.substr(0, colon)] = std::atoi(item.c_str() + colon + 1);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return speeds;
}

std::string Drive::address() const
{
    return std::to_string(bus) + "," + std::to_string(target) + "," + std::to_string(lun);
}

// The stem of the drive's file names, such as drive0-1-0. listDrives() looks for the prefix
// "drive", so the two have to change together.
std::string Drive::name() const
{
    return "drive" + std::to_string(bus) + "-" + std::to_string(target) + "-" + std::to_string(lun);
}

std::string Drive::deviceFile() const { return simulatorDir() + "/" + name() + ".dev"; }

namespace {
// Index 0 gives ".track01.cdda". The shelf uses the same suffix, so a track keeps its number when
// its disc is taken out.
std::string trackSuffix(size_t trackIndex)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".track%02zu.cdda", trackIndex + 1);
    return suffix;
}
} // namespace

std::string Drive::audioFile(size_t trackIndex) const { return simulatorDir() + "/" + name() + trackSuffix(trackIndex); }

// The table sets this flag for the BD types as well, so it tells any known disc that is not a CD.
// nextWritable() and readSpeed() therefore treat BD like DVD. Without a known medium it is false.
bool Drive::isDvd() const
{
    const MediumType* type = mediumType();
    return type && type->dvd;
}

// Tracks lie in the order they were written, so the first one with the last session's number
// begins that session. A disc without tracks gives 0.
long Drive::lastSessionStart() const
{
    for (const Track& track : tracks)
        if (track.session == sessions())
            return track.start;
    return 0;
}

// The first sector after the last track, which is also the number of sectors in use when counted
// from 0.
long Drive::usedEnd() const { return tracks.empty() ? 0 : tracks.back().start + tracks.back().length; }

long Drive::nextWritable() const
{
    if (tracks.empty())
        return 0;
    // Rounds up to a multiple of 16: an end at 100 gives 112, while 96 stays 96.
    if (isDvd())
        return (usedEnd() + 15) / 16 * 16;
    // The gap is wider after the first session than after later ones: an end at 1000 gives 12400
    // with one session and 7900 with two.
    return usedEnd() + (sessions() == 1 ? 11400 : 6900);
}

// A DVD-RW counts only once it is formatted, the other two at any time. A CD-RW is not among them,
// rewritable though it is.
bool Drive::overwritable() const
{
    return medium == "DVD+RW" || medium == "BD-RE" || (medium == "DVD-RW" && formatted);
}

int Drive::writeSpeed(int requested) const
{
    // Begins above any real speed, so that a limit which is absent simply drops out of the
    // minimum. A DVD-R of at most 16 in a drive that writes it at 8, with 12 requested, gives 8. A
    // request of 0 or less sets no limit, and the result is at least 1.
    int speed = 1 << 30;
    if (const MediumType* type = mediumType())
        speed = type->maxSpeed;
    if (auto it = writes.find(medium); it != writes.end() && it->second > 0)
        speed = std::min(speed, it->second);
    if (requested > 0)
        speed = std::min(speed, requested);
    return std::max(speed, 1);
}

// 0 means that the drive lists no speed for this kind of disc.
int Drive::readSpeed() const
{
    auto it = reads.find(isDvd() ? "DVD" : "CD");
    return it == reads.end() ? 0 : it->second;
}

// Discards whatever disc was in the drive; a caller that wants to keep it calls removeDisc()
// first. With blocks at 0 the type has to be one from the table, because its capacity is looked up
// there.
void Drive::insert(const std::string& type, long blocks)
{
    // Has to run before tracks.clear(), as the track list tells which audio files exist.
    for (size_t i = 0; i < tracks.size(); i++)
        std::remove(audioFile(i).c_str());
    medium = type;
    capacity = blocks > 0 ? blocks : mediumType()->capacity;
    closed = false;
    formatted = false;
    tracks.clear();
    truncateFile(deviceFile());
}

// Returns the path of the shelved image, or an empty string for a blank disc, which is not kept.
// The position of the tray is left to the caller.
std::string Drive::removeDisc()
{
    std::string kept;
    // A written disc goes to the shelf with its audio tracks beside its image.
    if (!blank()) {
        std::string shelf = simulatorDir() + "/shelf";
        ::mkdir(shelf.c_str(), 0755);
        // Takes the first free number, so discs shelved earlier are not overwritten: with -1.img
        // and -2.img present this one becomes -3.img.
        for (int n = 1;; n++) {
            // this-> is needed because the local name hides the method.
            std::string name = shelf + "/" + this->name() + "-" + std::to_string(n);
            if (!fileExists(name + ".img")) {
                std::rename(deviceFile().c_str(), (name + ".img").c_str());
                for (size_t i = 0; i < tracks.size(); i++)
                    if (tracks[i].audio)
                        std::rename(audioFile(i).c_str(), (name + trackSuffix(i)).c_str());
                kept = name + ".img";
                break;
            }
        }
    }
    // The audio tracks just shelved have new names by now, so this does not reach them.
    for (size_t i = 0; i < tracks.size(); i++)
        std::remove(audioFile(i).c_str());
    medium.clear();
    capacity = 0;
    tracks.clear();
    closed = formatted = false;
    // After the rename above the device file is gone, and this puts an empty one in its place.
    truncateFile(deviceFile());
    return kept;
}

// Expects a disc fresh from insert(), since the track is placed at 0 in session 1 and the image
// becomes the whole device file. The caller sets closed and formatted. On failure no track is
// added.
bool Drive::pressImage(const std::string& image)
{
    struct stat info;
    if (::stat(image.c_str(), &info) != 0 || !copyFile(image, deviceFile()))
        return false;
    // Rounds up, so a partly filled last sector counts as a whole one.
    tracks.push_back({1, 0, static_cast<long>((info.st_size + kSectorBytes - 1) / kSectorBytes), false});
    return true;
}

void Drive::closeTray()
{
    trayOpen = false;
    // A disc already in the tray stays as it is, and with nobody to load one, or an operator who
    // only puts discs back, the tray just closes.
    if (!medium.empty() || autoload.empty() || autoload == kPutBack)
        return;
    insert(autoload, 0);
    // A master that cannot be read any more comes as a blank disc, which the server refuses as a master.
    if (!autoloadImage.empty() && pressImage(autoloadImage)) {
        // Set after insert(), which clears both flags.
        closed = true;
        formatted = medium == "DVD+RW";
    }
}

void Drive::attendOpenTray()
{
    if (!trayOpen || autoload.empty())
        return;
    // Emptying the drive is what makes closeTray() load a new disc. With kPutBack the disc stays,
    // and closing the tray is all that happens.
    if (autoload != kPutBack)
        removeDisc();
    closeTray();
}

// Worked out anew on each call; a variable that is set but empty counts as unset. Processes that
// are to share drives need the same QLNSIM_DIR, or the same HOME without it.
std::string simulatorDir()
{
    if (const char* dir = std::getenv("QLNSIM_DIR"); dir && *dir)
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.qlnsim";
}

namespace {

// A non-negative number kept in a file of the simulator's directory.
double readNumber(const char* name, double fallback)
{
    std::ifstream in(simulatorDir() + "/" + name);
    double value = fallback;
    if (in >> value && value >= 0)
        return value;
    // Returns fallback rather than value, because a failed >> can set value to 0 and a negative
    // number is refused as well.
    return fallback;
}

// Does not create the directory; controlMain() does so before it sets a number.
void writeNumber(const char* name, double value)
{
    std::ofstream out(simulatorDir() + "/" + name, std::ios::trunc);
    out << value << "\n";
}

} // namespace

double paceFactor() { return readNumber("pace", 1); }
void setPaceFactor(double factor) { writeNumber("pace", factor); }
double graceFloor() { return readNumber("grace", 0); }
void setGraceFloor(double seconds) { writeNumber("grace", seconds); }

std::vector<Drive> listDrives()
{
    std::vector<Drive> drives;
    DIR* dir = ::opendir(simulatorDir().c_str());
    // A directory that does not exist yet simply means no drives.
    if (!dir)
        return drives;
    while (dirent* entry = ::readdir(dir)) {
        std::string file = entry->d_name;
        // The ending keeps out the ".state.new" files that saveState() is still writing, as well
        // as locks and device files.
        if (file.starts_with("drive") && file.ends_with(".state"))
            drives.push_back(loadState(simulatorDir() + "/" + file));
    }
    ::closedir(dir);
    // readdir() promises no order, and the position in this list is the K of /dev/srK. Comparing
    // numbers puts target 2 before 10, which sorting by file name would not.
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
    });
    return drives;
}

std::optional<Drive> findDrive(const std::string& which)
{
    std::vector<Drive> drives = listDrives();
    std::string text = which.starts_with("ATAPI:") ? which.substr(6) : which;
    int bus, target, lun, index = -1;
    char rest;
    // The trailing %c catches leftovers: "0,1,0" converts three fields, but "0,1,0x" four, and so
    // is not taken for an address. A well-formed address without a drive gives nothing and is not
    // tried as a path.
    if (std::sscanf(text.c_str(), "%d,%d,%d%c", &bus, &target, &lun, &rest) == 3) {
        for (const Drive& drive : drives)
            if (drive.bus == bus && drive.target == target && drive.lun == lun)
                return drive;
        return std::nullopt;
    }
    if (std::sscanf(text.c_str(), "/dev/scd%d%c", &index, &rest) == 1 ||
        std::sscanf(text.c_str(), "/dev/sr%d%c", &index, &rest) == 1 ||
        std::sscanf(text.c_str(), "%d%c", &index, &rest) == 1) {
        if (index >= 0 && static_cast<size_t>(index) < drives.size())
            return drives[index];
        return std::nullopt;
    }
    // What remains is taken as a path to a device file. Both sides are resolved, so a symbolic
    // link or a relative path finds its drive; a path that does not exist matches none.
    char* wanted = ::realpath(text.c_str(), nullptr);
    std::optional<Drive> found;
    for (const Drive& drive : drives) {
        char* path = ::realpath(drive.deviceFile().c_str(), nullptr);
        if (wanted && path && std::strcmp(wanted, path) == 0)
            found = drive;
        std::free(path);
    }
    std::free(wanted);
    return found;
}

// Lets tools open /dev/sr0 and get the drive's file instead. Other paths, and /dev/ names that
// match no drive, come back unchanged.
std::string deviceFileFor(const std::string& path)
{
    if (path.starts_with("/dev/"))
        if (std::optional<Drive> drive = findDrive(path))
            return drive->deviceFile();
    return path;
}

std::string createDrive(Drive drive)
{
    std::string dir = simulatorDir();
    ::mkdir(dir.c_str(), 0755);
    // One lock covers listing, choosing and saving; without it two processes could settle on the
    // same free target.
    FileLock lock(dir + "/drives.lock");
    std::vector<Drive> drives = listDrives();
    auto taken = [&](const Drive& candidate) {
        return std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.address() == candidate.address(); });
    };
    // With 0,0,0 and 0,1,0 present, a new drive on bus 0 and lun 0 gets target 2.
    if (drive.target < 0)
        for (drive.target = 0; taken(drive); drive.target++) {
        }
    else if (taken(drive))
        throw std::runtime_error("drive " + drive.address() + " exists");
    saveState(drive);
    truncateFile(drive.deviceFile());
    return drive.address();
}

// Only the address of the drive passed in is used; its other fields are ignored in favour of the
// state on disk. The callback must leave the address alone, because saveState() derives the path
// from it, and must not update the same drive again, as the second lock would wait for the first
// forever. If it throws, nothing is saved and the lock is released.
Drive updateDrive(const Drive& drive, const std::function<void(Drive&)>& change)
{
    FileLock lock(simulatorDir() + "/" + drive.name() + ".lock");
    Drive current = loadState(statePath(drive));
    change(current);
    saveState(current);
    return current;
}

// Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
// another user. Zero and negative numbers are ruled out first, since kill() takes them for groups
// of processes.
bool pidAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

} // namespace qlnsim
