// The Store's accounting of spool space: every write counts against the
// last reading of the file system and the quota, and old projects go when
// either runs short.
#include "storage/Store.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
// A cached reading of the free space is trusted only while it stays this far
// above the reserve; closer to it every write reads the file system again.
// Without the lock a write also keeps this far below the spool's quota.
constexpr int64_t kRecheckMarginBytes = 64 * 1048576;
}  // namespace

SpaceReading statfsSpace(const String& path) {
    struct statfs fs;
    if (statfs(path.cString(), &fs) != 0) throw Exception("can't stat spoolDir");
    return {static_cast<int64_t>(fs.f_bsize), static_cast<int64_t>(fs.f_bavail), fs.f_files > 0 && fs.f_ffree == 0};
}

void Store::write(const char* data, size_t length, int fd) {
    // The wait for a starving writer holds no lock: other clients' replies
    // and session changes need not wait with it.
    waitWhileWriting();
    if (length > 0) sizeInKBytes += static_cast<int64_t>((length - 1) / 1024 + 1);
    // A write may start in a partly used block and end in a new one.
    usedSinceReading += blocksFor(static_cast<int64_t>(length)) + 1;
    // Far from every limit the last reading vouches for the write: the
    // uploads of many clients then never queue for the lock.
    if (!roomVouchedFor()) {
        MutexGuard guard(mutex);
        freeSpace();
    }
    // The bytes go out without the lock: the space is accounted already, and
    // the sessions that freeSpace may delete are never the active ones.
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        switch (n < 0 ? errno : EIO) {
            case EINTR:
                continue;
            case EBADF:
                throw Exception("bad file descriptor");
            case EFBIG:
                throw Exception("file to big");
            case EIO:
                throw Exception("hardware error");
            case ENOSPC:
            case EDQUOT: {
                MutexGuard guard(mutex);
                makeRoom();
                continue;
            }
            default:
                throw Exception("unknown error");
        }
    }
}

// A full device that the reading does not show as short (no inodes left,
// blocks kept for root): a project is freed anyway, so that a retry cannot
// go on for ever.
void Store::makeRoom() {
    if (!freeSpace(true)) removeOldestSession();
}

// Returns whether a session was removed.
bool Store::freeSpace(bool fresh) {
    bool removed = false;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        int64_t margin = kRecheckMarginBytes / blockSize;
        if (fresh || now.time_since_epoch().count() >= freshUntil || lastAvailable - usedSinceReading <= reserve + margin) {
            freshUntil = 0;
            SpaceReading reading = readSpace();
            lastAvailable = reading.blocksAvailable;
            noFreeInodes = reading.noFreeInodes;
            reserve = reservedBlocks + reservedForImages();
            usedSinceReading = 0;
            freshUntil = (now + settings_.spaceRecheck).time_since_epoch().count();
        }
        int64_t available = lastAvailable - usedSinceReading;
        if (available > reserve && sizeInKBytes <= maxSizeInKBytes) return removed;
        theLog().log(4, String("freeSpace: free = ") + static_cast<long long>(available) +
                            ", reserved = " + static_cast<long long>(reserve));
        if (sizeInKBytes > maxSizeInKBytes)
            theLog().log(4, String("sizeInKBytes = ") + static_cast<long long>(sizeInKBytes) +
                                ", maxSizeInKBytes = " + static_cast<long long>(maxSizeInKBytes));
        removeOldestSession();
        removed = true;
        fresh = true;
    }
}

bool Store::roomVouchedFor() const {
    auto until = freshUntil.load();
    if (std::chrono::steady_clock::now().time_since_epoch().count() >= until) return false;
    bool room = lastAvailable - usedSinceReading > reserve + kRecheckMarginBytes / blockSize &&
                sizeInKBytes + kRecheckMarginBytes / 1024 <= maxSizeInKBytes;
    // A reading taken meanwhile changes freshUntil first and last.
    return room && freshUntil.load() == until;
}

int64_t Store::reservedForImages() const {
    if (settings_.imageOnTheFly) return 0;
    int64_t blocks = 0;
    for (size_t j = 0; j < imageOnSpoolDevice.size(); ++j) {
        if (!imageOnSpoolDevice[j]) continue;
        blocks += blocksFor(static_cast<int64_t>(settings_.maxMBytesPerSession) * 1048576);
        struct stat st;
        if (stat(settings_.imageFiles[j].cString(), &st) == 0) blocks -= blocksFor(st.st_size);
    }
    return blocks;
}

int64_t Store::blocksFor(int64_t bytes) const { return bytes <= 0 ? 0 : (bytes - 1) / blockSize + 1; }

SpaceReading Store::readSpace() { return space(spoolDir.getPath()); }
