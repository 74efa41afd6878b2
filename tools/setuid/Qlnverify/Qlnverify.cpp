// Qlnverify: reads the preparer ID of a disc's file system, and compares a
// written disc with its source (a directory tree, an image file or another
// disc). Prints "N MB, ..." progress lines and one "error:" line per
// difference; exits 0 when the disc matches. Installed set-user-id root, it
// opens only disc drives with root's rights and everything else as its caller.
#include "tools/setuid/Qlnverify/Iso9660.h"
#include "tools/setuid/privileged/DiscDrive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qlnverify;

namespace {

constexpr long kCompareSectors = 512; // 1 MiB per step
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;
constexpr int kExitCancelled = 3;

struct Comparison {
    long long bytes = 0;
    long files = 0;
    long errors = 0;
    long lastMB = -1;
    std::string cancelFile = "/tmp/Qlncancel-" + std::to_string(::getpid());

    void error(const std::string& text)
    {
        std::printf("error: %s\n", text.c_str());
        std::fflush(stdout);
        errors++;
    }

    // Called as bytes are compared: reports each megabyte and watches for
    // the cancel file, which the daemon uses when it may not signal us.
    void progress(long long more, const char* unit, long value)
    {
        bytes += more;
        if (bytes / (1024 * 1024) == lastMB)
            return;
        lastMB = bytes / (1024 * 1024);
        std::printf("%ld MB, %ld %s\n", lastMB, value, unit);
        std::fflush(stdout);
        if (::access(cancelFile.c_str(), F_OK) == 0) {
            ::unlink(cancelFile.c_str());
            std::printf("cancelled\n");
            std::exit(kExitCancelled);
        }
    }
};

// A file named on the command line: a disc drive is opened with the
// program's rights before they are dropped, anything else after.
class Input {
public:
    explicit Input(std::string path) : path(std::move(path)), drive(qlnhelpers::openDiscDrive(this->path)) {}

    // The descriptor; the program ends when the file cannot be opened.
    int open() const
    {
        int fd = drive ? *drive : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int error = drive ? -*drive : errno;
        if (fd < 0) {
            std::printf("error: cannot open %s: %s\n", path.c_str(), std::strerror(error));
            std::exit(kExitTrouble);
        }
        return fd;
    }

    // Whether the caller sees a directory there.
    bool isDirectory() const
    {
        struct stat info;
        return !drive && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    const std::string path;

private:
    std::optional<int> drive;
};

// For good: what the program reads after this, it reads as its caller could.
void dropPrivileges()
{
    gid_t gid = ::getgid();
    uid_t uid = ::getuid();
    uid_t realUid, effectiveUid, savedUid;
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::getresuid(&realUid, &effectiveUid, &savedUid) != 0 || effectiveUid != uid || savedUid != uid ||
        ::getegid() != gid) {
        std::printf("error: cannot drop privileges\n");
        std::exit(kExitTrouble);
    }
}

int readHeader(const std::string& block, const Input& device)
{
    Sectors sectors(device.open());
    std::optional<Volume> volume = readVolume(sectors, std::atol(block.c_str()));
    if (!volume) {
        std::printf("error: no ISO 9660 file system at block %s of %s\n", block.c_str(), device.path.c_str());
        return kExitTrouble;
    }
    std::printf("preparer ID = %s\n", volume->preparer.c_str());
    return 0;
}

void compareFile(Comparison& comparison, const Sectors& disc, const Entry& entry, const std::string& path,
                 const std::string& shown)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        comparison.error(shown + ": cannot read the source");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (info.st_size != entry.size) {
        comparison.error(shown + ": size " + std::to_string(entry.size) + " on the disc, " +
                         std::to_string(info.st_size) + " in the source");
        ::close(fd);
        return;
    }
    // Small files are the common case: a full step's buffers for each would cost more than the compare.
    size_t bufferBytes = std::min<long long>((entry.size + kSector - 1) / kSector, kCompareSectors) * kSector;
    std::vector<unsigned char> onDisc(bufferBytes), inSource(bufferBytes);
    for (long long done = 0; done < entry.size;) {
        long long step = std::min<long long>(onDisc.size(), entry.size - done);
        ssize_t got = ::pread(fd, inSource.data(), step, done);
        bool read = disc.read(entry.extent + done / kSector, (step + kSector - 1) / kSector, onDisc.data());
        if (got != step || !read) {
            comparison.error(shown + ": read error at byte " + std::to_string(done));
            break;
        }
        if (std::memcmp(onDisc.data(), inSource.data(), step) != 0) {
            long long at = 0;
            while (onDisc[at] == inSource[at])
                at++;
            comparison.error(shown + ": differs at byte " + std::to_string(done + at));
            break;
        }
        done += step;
        comparison.progress(step, "files", comparison.files);
    }
    ::close(fd);
}

void compareTree(Comparison& comparison, const Sectors& disc, const FileSystem& fs, const Entry& directory,
                 const std::string& path, const std::string& shown)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        comparison.error(shown + "/: cannot read the source");
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    // Read once: looking each name up on the disc anew grows with the square of a directory's size.
    Listing onDisc = fs.list(directory);
    for (const std::string& name : names) {
        std::string childPath = path + "/" + name, childShown = shown + "/" + name;
        struct stat info;
        if (::stat(childPath.c_str(), &info) != 0)
            continue; // a dangling link is not written either
        std::optional<Entry> entry = fs.find(onDisc, name);
        if (!entry) {
            comparison.error(childShown + (S_ISDIR(info.st_mode) ? "/" : "") + ": missing on the disc");
            continue;
        }
        if (S_ISDIR(info.st_mode) != entry->directory) {
            comparison.error(childShown + ": a " + (entry->directory ? "directory" : "file") + " on the disc");
            continue;
        }
        if (entry->directory)
            compareTree(comparison, disc, fs, *entry, childPath, childShown);
        else if (S_ISREG(info.st_mode)) {
            compareFile(comparison, disc, *entry, childPath, childShown);
            comparison.files++;
        }
    }
}

// Where an image's blocks lie on the disc: an image made for a later session
// carries absolute block numbers, found from its root directory, whose "."
// entry names the root's own block.
long imageShift(const Sectors& image, const Volume& volume)
{
    unsigned char sector[kSector];
    long sectors = static_cast<long>(image.size() / kSector);
    for (long at = 17; at < sectors; at++) {
        if (!image.read(at, 1, sector))
            break;
        if (sector[0] >= 34 && sector[32] == 1 && sector[33] == 0 &&
            static_cast<long>(littleEndian32(sector + 2)) == volume.rootExtent)
            return volume.rootExtent - at;
    }
    return 0;
}

int compareSectors(Comparison& comparison, int sourceFd, const Sectors& disc)
{
    Sectors source(sourceFd);
    long sourceSectors = static_cast<long>((source.size() + kSector - 1) / kSector);
    long first = 0, count = sourceSectors;
    if (std::optional<Volume> volume = readVolume(source, 0)) {
        first = imageShift(source, *volume);
        source.setShift(first);
        if (first == 0)
            count = std::min(count, volume->volumeBlocks);
    }
    std::vector<unsigned char> a(kCompareSectors * kSector), b(kCompareSectors * kSector);
    long differStart = -1;
    auto reportRun = [&](long end) {
        if (differStart >= 0)
            comparison.error("sectors " + std::to_string(differStart) + "-" + std::to_string(end - 1) + " differ");
        differStart = -1;
    };
    for (long at = first; at < first + count;) {
        long step = std::min(kCompareSectors, first + count - at);
        if (!disc.read(at, step, a.data()) || disc.size() < (at + step) * static_cast<long long>(kSector)) {
            reportRun(at);
            comparison.error("the disc ends before sector " + std::to_string(at + step));
            break;
        }
        source.read(at, step, b.data());
        for (long i = 0; i < step; i++) {
            bool same = std::memcmp(a.data() + i * kSector, b.data() + i * kSector, kSector) == 0;
            if (!same && differStart < 0)
                differStart = at + i;
            if (same)
                reportRun(at + i);
        }
        at += step;
        comparison.progress(step * kSector, "%", static_cast<long>((at - first) * 100 / std::max(count, 1L)));
    }
    reportRun(first + count);
    return comparison.errors ? kExitDifferent : 0;
}

void limitSpeed(int fd, int speed)
{
    struct stat info;
    if (speed > 0 && ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode))
        ::ioctl(fd, CDROM_SELECT_SPEED, speed);
}

int usage()
{
    std::fprintf(stderr, "usage: Qlnverify -readISOHeader BLOCK DEVICE\n"
                         "       Qlnverify [maxSpeed=N] SOURCE DEVICE   (SOURCE: directory, image or device)\n");
    return kExitTrouble;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "-readISOHeader") {
        Input device(args[2]);
        dropPrivileges();
        return readHeader(args[1], device);
    }
    int speed = 0;
    if (!args.empty() && args[0].starts_with("maxSpeed=")) {
        speed = std::atoi(args[0].c_str() + 9);
        args.erase(args.begin());
    }
    if (args.size() != 2)
        return usage();
    Input source(args[0]), device(args[1]);
    dropPrivileges();
    int discFd = device.open();
    limitSpeed(discFd, speed);
    Comparison comparison;
    Sectors disc(discFd);
    if (source.isDirectory()) {
        std::optional<Volume> volume = lastSession(disc);
        if (!volume) {
            std::printf("error: no ISO 9660 file system on %s\n", args[1].c_str());
            return kExitDifferent;
        }
        FileSystem fs(disc, *volume);
        compareTree(comparison, disc, fs, fs.root(), source.path, "");
        comparison.progress(0, "files", comparison.files);
        std::printf("%lld MB, %ld files compared, %ld errors\n", comparison.bytes / (1024 * 1024), comparison.files,
                    comparison.errors);
        return comparison.errors ? kExitDifferent : 0;
    }
    int status = compareSectors(comparison, source.open(), disc);
    std::printf("%lld MB, %ld errors\n", comparison.bytes / (1024 * 1024), comparison.errors);
    return status;
}
