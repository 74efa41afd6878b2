#include "foundation/File.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// "a/b//" becomes "a/b", so getName gives "b" and not an empty text. A lone "/" is kept.
String normalised(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return String(std::move(path));
}

// Writes over the old bytes and cuts last: 10 new bytes over 25 old ones leave 15 stale bytes
// until ftruncate removes them.
bool writeFromStart(int fd, std::string_view text) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Most calls find the directory there already (one upload after another
// into it): it is looked at first, and only missing ones climb further up.
void makeDirectories(const std::string& dir) {
    struct stat st;
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    size_t slash = dir.find_last_of('/');
    // Parents come first: for "/a/b/c" with only "/a" present, the calls climb to "/a", then make
    // "/a/b" and after it "/a/b/c".
    if (slash != std::string::npos && slash > 0) makeDirectories(dir.substr(0, slash));
    ::mkdir(dir.c_str(), 0700);
}
}  // namespace

File::File(const String& path) : path(normalised(path.str())) {}

File::File(const File& parent, const String& child) : path(normalised(parent.path.str() + "/" + child.str())) {}

String File::getName() const {
    int slash = path.lastIndexOf("/");
    return slash < 0 ? path : path.substring(slash + 1);
}

String File::getParent() const {
    int slash = path.lastIndexOf("/");
    return slash <= 0 ? String("/") : path.substring(0, slash);
}

bool File::mkdirs() const {
    makeDirectories(path.str());
    return true;
}

// Also false when the path cannot be examined, for example without search permission on a parent.
bool fileExists(const String& path) {
    struct stat st;
    return ::stat(path.cString(), &st) == 0;
}

bool isDirectory(const String& path) {
    struct stat st;
    return ::stat(path.cString(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealDirectory(const String& path) {
    struct stat st;
    return ::lstat(path.cString(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* openForReading(const String& path) {
    FILE* file = std::fopen(path.cString(), "re");
    if (!file) throw Exception(String("Cannot open ") + path);
    return file;
}

// Everything from the descriptor's position to the end; false on a read error.
bool readAll(int fd, std::string& text) {
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as failed, as repeating it could loop forever.
        if (done <= 0) return false;
        text.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

std::optional<String> readWholeFile(const String& path) {
    int fd = ::open(path.cString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is an ordinary answer. Other errors, such as denied permission,
        // throw.
        if (errno == ENOENT) return std::nullopt;
        throw Exception("Cannot open " + path);
    }
    std::string text;
    // The result is kept so that the descriptor is closed before the throw below.
    bool complete = readAll(fd, text);
    ::close(fd);
    if (!complete) throw Exception("Cannot read " + path);
    return String(std::move(text));
}

std::optional<String> fileText(const String& path) {
    try {
        return readWholeFile(path);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

bool writeOver(const String& path, std::string_view text) {
    int fd = ::open(path.cString(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string old;
    bool written = readAll(fd, old) && writeOver(fd, old, text);
    return ::close(fd) == 0 && written;
}

bool writeOver(int fd, std::string_view old, std::string_view text) {
    if (writeFromStart(fd, text)) return true;
    [[maybe_unused]] bool restored = writeFromStart(fd, old);
    return false;
}

bool replaceFile(const String& path, std::string_view text) {
    String fresh = path + ".new";
    int fd = ::open(fresh.cString(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = writeAll(fd, text) && fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(fresh.cString(), path.cString()) == 0) return true;
    ::unlink(fresh.cString());
    return false;
}

std::optional<std::vector<String>> directoryEntries(const String& path) {
    DirHandle dir(opendir(path.cString()));
    if (!dir) return std::nullopt;
    std::vector<String> names;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}
