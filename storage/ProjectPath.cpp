/*
 * Opens names below a directory descriptor without following symbolic links, reporting failure as
 * -1 with errno set. openBeneath resolves a whole name in the kernel, or through walkBeneath once
 * the process-wide flag says openat2 is missing. openDirectoryBeneath builds on it and goes part
 * by part when the whole path cannot be opened at once, noting what it makes so that takeBack can
 * undo it.
 */
#include "storage/ProjectPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Once the kernel said it has no openat2, every later open walks.
std::atomic<bool> haveOpenat2{true};

// Refuses every "..", even one that would stay below dir. The last part is opened with the
// caller's flags, so these must hold O_NOFOLLOW.
int walkBeneath(int dir, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string_view> parts = nameParts(relative);
    if (parts.empty()) return openat(dir, ".", flags, mode);
    UniqueFd current;
    int at = dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        // The part before stays open until this one is looked at.
        UniqueFd next(openat(at, std::string(parts[i]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int error = errno;
            struct stat st;
            // With O_DIRECTORY a link fails as ENOTDIR, so a second look turns that into ELOOP;
            // errno was saved because this call may overwrite it.
            if (fstatat(at, std::string(parts[i]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
            errno = error;
            return -1;
        }
        current = std::move(next);
        at = current.get();
    }
    if (parts.back() == "..") {
        errno = EXDEV;
        return -1;
    }
    return openat(at, std::string(parts.back()).c_str(), flags, mode);
}
}  // namespace

// "a//b/" gives "a" and "b"; "." and ".." are kept as parts. The views point into name's
// characters, which must outlive them.
std::vector<std::string_view> nameParts(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        size_t slash = name.find('/');
        if (slash != 0) parts.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

int openBeneath(int dir, std::string_view relative, int flags, mode_t mode) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    std::string path(relative.empty() ? "." : relative);
    int fd = -1;
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<__u64>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        fd = static_cast<int>(syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
        if (fd < 0 && errno == ENOSYS) haveOpenat2.store(false, std::memory_order_relaxed);
    }
    // Read again, so that the call that just met ENOSYS walks too instead of failing.
    if (!haveOpenat2.load(std::memory_order_relaxed)) fd = walkBeneath(dir, path, flags, mode);
    if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY)) {
        // A last part that is a link, opened as a directory without being
        // followed, fails as no directory; the parts before it are no links.
        struct stat st;
        errno = fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
    return fd;
}

int openDirectoryBeneath(int dir, const std::vector<std::string_view>& parts, const DirectoryMaker* make, MadeDirectories* made) {
    // Where every part is there already, one open resolves them all (a ".."
    // is refused part by part, as it would be at the top of each step).
    if (!parts.empty() && std::find(parts.begin(), parts.end(), "..") == parts.end()) {
        std::string whole;
        for (std::string_view part : parts) whole.append(whole.empty() ? "" : "/").append(part);
        int fd = openBeneath(dir, whole, O_RDONLY | O_DIRECTORY);
        // Only a missing part that may be made leads on to the steps below; any other error is
        // final.
        if (fd >= 0 || errno != ENOENT || !make) return fd;
    }
    UniqueFd current(openBeneath(dir, ".", O_RDONLY | O_DIRECTORY));
    for (std::string_view part : parts) {
        if (!current) return -1;
        String name(part);
        UniqueFd next(openBeneath(current.get(), part, O_RDONLY | O_DIRECTORY));
        if (!next && errno == ENOENT && make) {
            if ((*make)(current.get(), name.cString()) == 0) {
                // The holding directory's descriptor is duplicated, since current moves on while
                // takeBack still needs it.
                if (made) made->made.emplace_back(UniqueFd(fcntl(current.get(), F_DUPFD_CLOEXEC, 0)), name);
            } else if (errno != EEXIST) {
                // EEXIST means someone else made it meanwhile: it is used, but not noted, so
                // takeBack leaves it alone.
                return -1;
            }
            next = UniqueFd(openBeneath(current.get(), part, O_RDONLY | O_DIRECTORY));
        }
        current = std::move(next);
    }
    return current ? current.release() : -1;
}

void MadeDirectories::takeBack() {
    // AT_REMOVEDIR fails on a directory that has entries, and that failure is ignored; with "a"
    // and "a/b" made, "b" must go first.
    for (auto it = made.rbegin(); it != made.rend(); ++it) unlinkat(it->first.get(), it->second.cString(), AT_REMOVEDIR);
    made.clear();
}
