// QlnrootGate: the privileged steps of the unprivileged daemon. Installed
// set-user-id root, so it changes only what belongs to disc drives.
//   -prepareDevice dev=PATH uid=N   give a drive's device file to user N (read and write)
//   -listIDEDevices                 one line per IDE drive: device file, media, driver
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr unsigned kScsiCdromMajor = 11;

std::string firstWord(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// Only disc drives may be handed over: SCSI CD-ROM block devices and IDE
// drives whose media the kernel reports as "cdrom".
bool isDiscDrive(const std::string& path, const struct stat& info)
{
    if (!S_ISBLK(info.st_mode) || !path.starts_with("/dev/"))
        return false;
    if (major(info.st_rdev) == kScsiCdromMajor)
        return true;
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with("hd") && firstWord("/proc/ide/" + name + "/media") == "cdrom";
}

int prepareDevice(const char* path, const char* uidText)
{
    // The checks and the change go through one descriptor: by path, a caller
    // could swap a directory of the path for a link between them and have a
    // root-owned file of its choice handed over. O_PATH opens no device.
    char* resolved = ::realpath(path, nullptr);
    int fd = resolved ? ::open(resolved, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "QlnrootGate: %s does not exist\n", path);
        std::free(resolved);
        return 1;
    }
    std::string device = resolved;
    std::free(resolved);
    if (!isDiscDrive(device, info)) {
        std::fprintf(stderr, "QlnrootGate: %s is not a disc drive\n", device.c_str());
        return 1;
    }
    char* end = nullptr;
    long uid = std::strtol(uidText, &end, 10);
    if (*uidText == '\0' || *end != '\0' || uid < 0) {
        std::fprintf(stderr, "QlnrootGate: bad uid %s\n", uidText);
        return 1;
    }
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::chown(opened.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0 ||
        ::chmod(opened.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
        std::perror(("QlnrootGate: " + device).c_str());
        return 1;
    }
    std::printf("%s prepared for uid %ld\n", device.c_str(), uid);
    return 0;
}

int listIDEDevices()
{
    DIR* dir = ::opendir("/proc/ide");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!name.starts_with("hd"))
            continue;
        std::string media = firstWord("/proc/ide/" + name + "/media");
        std::string driver = firstWord("/proc/ide/" + name + "/driver");
        if (!media.empty())
            std::printf("/dev/%s\t%s\t%s\n", name.c_str(), media.c_str(), driver.empty() ? "-" : driver.c_str());
    }
    ::closedir(dir);
    return 0;
}

const char* value(const char* arg, const char* prefix)
{
    size_t length = std::strlen(prefix);
    return std::strncmp(arg, prefix, length) == 0 ? arg + length : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-listIDEDevices") == 0)
        return listIDEDevices();
    if (argc == 4 && std::strcmp(argv[1], "-prepareDevice") == 0) {
        const char* device = value(argv[2], "dev=");
        const char* uid = value(argv[3], "uid=");
        if (device && uid)
            return prepareDevice(device, uid);
    }
    std::fprintf(stderr, "usage: QlnrootGate -prepareDevice dev=DEVICE uid=UID | -listIDEDevices\n");
    return 2;
}
