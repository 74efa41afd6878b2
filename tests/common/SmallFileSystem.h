// A small file system of its own for a test or the soak run: a tmpfs of a
// given size and number of inodes, mounted on a private directory, so that
// a full device (no blocks, no inodes) can be reached on purpose. Mounting
// needs root; without it the object is not mounted and says why.
#pragma once

#include "tests/common/Files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace qlntest {

class SmallFileSystem {
public:
    SmallFileSystem(const std::string& prefix, int megabytes, int inodes) : dir_(makeTempDir(prefix)) {
        std::string options = "size=" + std::to_string(megabytes) + "m,nr_inodes=" + std::to_string(inodes) + ",mode=0755";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            failure_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
    ~SmallFileSystem() {
        // Detached: a daemon that ended a moment ago may still hold a descriptor.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        removeTree(dir_);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Mounts it again read-only or writable, keeping what it holds.
    bool setReadOnly(bool readOnly) {
        unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
    }
    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace qlntest
