/*
 * Decides from device numbers whether a path leads to a CD or DVD drive, and opens it for reading
 * only then. openDiscDrive takes a handle that does not open the device, has isDiscDrive check it,
 * and reopens through that same handle. The SCSI CD-ROM major is accepted at once; other block
 * devices are judged by their sysfs name and /proc/ide.
 */
#include "tools/setuid/privileged/DiscDrive.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qlnhelpers {

namespace {

constexpr unsigned kScsiCdromMajor = 11;

// The kernel's name of a block device ("hdc"), from its numbers.
std::string blockDeviceName(dev_t device)
{
    // The link's target ends in the name, so ".../hdc" gives "hdc"; a failed readlink gives "",
    // which isDiscDrive refuses.
    std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return "";
    std::string path(target, length);
    return path.substr(path.rfind('/') + 1);
}

} // namespace

bool isDiscDrive(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode))
        return false;
    if (major(info.st_rdev) == kScsiCdromMajor)
        return true;
    std::string name = blockDeviceName(info.st_rdev);
    if (!name.starts_with("hd") || name.find('/') != std::string::npos)
        return false;
    std::string media;
    std::ifstream("/proc/ide/" + name + "/media") >> media;
    return media == "cdrom";
}

std::optional<int> openDiscDrive(const std::string& path)
{
    // O_PATH yields a descriptor that fstat accepts without opening the device itself.
    int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0)
        return std::nullopt;
    std::optional<int> opened;
    if (isDiscDrive(handle)) {
        // Opened through the checked handle, so the path cannot be swapped in between.
        int fd = ::open(("/proc/self/fd/" + std::to_string(handle)).c_str(), O_RDONLY | O_CLOEXEC);
        opened = fd >= 0 ? fd : -errno;
        struct stat checked, reopened;
        if (fd >= 0 && (::fstat(handle, &checked) != 0 || ::fstat(fd, &reopened) != 0 ||
                        checked.st_rdev != reopened.st_rdev)) {
            ::close(fd);
            opened = -EIO;
        }
    }
    ::close(handle);
    return opened;
}

} // namespace qlnhelpers
