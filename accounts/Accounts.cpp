#include "accounts/Accounts.h"

#include "accounts/Passwords.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Entry {
    String password;
    String email;
};

String accountLine(const String& user, const String& storedPassword, const String& email) {
    return user + ":" + storedPassword + ":" + email + "\n";
}

// The first account of the user in the file's text.
std::optional<Entry> findEntry(std::string_view text, const String& user) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t first = line.find(':');
        if (first == std::string_view::npos || first == 0) continue;
        size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos || second == first + 1) continue;
        if (line.substr(0, first) != user.view()) continue;
        return Entry{String(line.substr(first + 1, second - first - 1)), String(line.substr(second + 1))};
    }
    return std::nullopt;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool lock(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The file's text, read under the shared lock; none when there is no file.
std::optional<String> readLocked(const String& path, const String& failure) {
    int fd = ::open(path.cString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw Exception(failure);
    }
    Descriptor file(fd);
    std::string text;
    if (!lock(fd, LOCK_SH) || !readAll(fd, text)) throw Exception(failure);
    return String(std::move(text));
}

// Writes text to a new file beside path with the old file's owner and mode
// and renames it into place. False, leaving nothing behind, when that cannot
// be: the installed server may not make files in its settings directory, and
// a link to the file elsewhere must go on leading to it.
bool replaceByNewFile(const String& path, const struct stat& old, std::string_view text) {
    struct stat named;
    if (::lstat(path.cString(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    String fresh = path + ".new";
    ::unlink(fresh.cString());  // left by a change that was killed
    int fd = ::open(fresh.cString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = fchown(fd, old.st_uid, old.st_gid) == 0 && fchmod(fd, old.st_mode & 07777) == 0 &&
                   writeAll(fd, text) && fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(fresh.cString(), path.cString()) == 0) return true;
    ::unlink(fresh.cString());
    return false;
}

struct Failures {
    String open;   // the file is not there or cannot be read
    String write;  // the file or its directory cannot be written
    String detail;
};

// Those of a change to existing lines.
Failures rewriteFailures(const String& path) { return {"Cannot open " + path, "Cannot write " + path, String()}; }

// Changes the file under its exclusive lock. edit gets the current text (none
// when there is no file) and returns the new one, or none to leave the file
// alone; a text for a missing file creates it. A new file takes the old one's
// place; where none can be made, the text is written over the old file,
// which the lock keeps whole for readers and a failed write restores.
void changeLocked(const String& path, const Failures& failures,
                  const std::function<std::optional<std::string>(std::optional<std::string_view>)>& edit) {
    for (bool create = false;;) {
        int fd = ::open(path.cString(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0 && errno == ENOENT && !create) {
            if (!edit(std::nullopt)) return;
            create = true;
            continue;
        }
        if (fd < 0) {
            bool unwritable = errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT;
            throw Exception(unwritable ? failures.write : failures.open, failures.detail);
        }
        Descriptor file(fd);
        struct stat held, named;
        if (!lock(fd, LOCK_EX) || fstat(fd, &held) != 0) throw Exception(failures.open, failures.detail);
        // Another change put its new file in place while this one waited for
        // the lock of the old one.
        if (::stat(path.cString(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) continue;
        std::string old;
        if (!readAll(fd, old)) throw Exception(failures.open, failures.detail);
        std::optional<std::string> text = edit(old);
        if (!text) return;
        if (!replaceByNewFile(path, held, *text) && !writeOver(fd, old, *text))
            throw Exception(failures.write, failures.detail);
        return;
    }
}

// The text with every line of the user replaced by replacement.
std::string replacedLines(std::string_view text, const String& user, std::string_view replacement) {
    std::string key = user.str() + ":";
    std::string result;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
        text.remove_prefix(line.size());
        result += line.starts_with(key) ? replacement : line;
    }
    return result;
}
}  // namespace

Accounts::Accounts(String path) : path_(std::move(path)) {}

String Accounts::sanitise(const String& value) {
    std::string text = value.str();
    for (char& c : text)
        if (c == ':' || c == '\n' || c == '\r') c = '_';
    return String(std::move(text));
}

bool Accounts::isPathSafe(const String& user) {
    std::string_view name = user.view();
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

void Accounts::addAccount(const String& user, const String& storedPassword, const String& email) {
    String name = sanitise(user);
    if (!isPathSafe(name)) throw Exception(ErrorCode::InvalidUserName);
    String line = accountLine(name, sanitise(storedPassword), sanitise(email));
    // The file holds password hashes: only the server's user may read it.
    changeLocked(path_, {"Cannot open " + path_ + ".", "Cannot write to the accounts file.", path_},
                 [&](std::optional<std::string_view> old) -> std::optional<std::string> {
                     std::string text(old.value_or(std::string_view()));
                     if (findEntry(text, name)) throw Exception(ErrorCode::UserNameInUse);
                     // A last line without its end would swallow the new account.
                     if (!text.empty() && text.back() != '\n') text += '\n';
                     return text + line.str();
                 });
}

String Accounts::checkPassword(const String& user, const String& password) {
    String name = sanitise(user);
    // An entry made by hand outside these rules would let a login name other users' paths.
    if (!isPathSafe(name)) throw Exception(ErrorCode::UnknownUser);
    std::optional<String> text = readLocked(path_, "Cannot open " + path_ + ".");
    std::optional<Entry> entry = text ? findEntry(text->view(), name) : std::nullopt;
    // Hashing is slow on purpose: it runs outside the lock so that logins do not queue.
    if (!entry) throw Exception(ErrorCode::UnknownUser);
    if (!passwordMatches(password, entry->password)) throw Exception(ErrorCode::InvalidPassword);
    if (!isLegacyStoredForm(entry->password)) return entry->password;
    try {
        String renewed = hashPassword(password);
        bool replaced = false;
        changeLocked(path_, rewriteFailures(path_),
                     [&](std::optional<std::string_view> old) -> std::optional<std::string> {
                         std::optional<Entry> current = old ? findEntry(*old, name) : std::nullopt;
                         // A password changed meanwhile stays as it was changed.
                         if (!current || !(current->password == entry->password)) return std::nullopt;
                         replaced = true;
                         return replacedLines(*old, name, accountLine(name, renewed, current->email).view());
                     });
        return replaced ? renewed : entry->password;
    } catch (const Exception& e) {
        // The login stands; the old form is renewed at a later one.
        theLog().log(1, "cannot renew the password entry of " + name + ": " + e.message());
        return entry->password;
    }
}

void Accounts::changePassword(const String& user, const String& storedPassword) {
    String name = sanitise(user);
    String stored = sanitise(storedPassword);
    changeLocked(path_, rewriteFailures(path_),
                 [&](std::optional<std::string_view> old) -> std::optional<std::string> {
                     std::optional<Entry> entry = old ? findEntry(*old, name) : std::nullopt;
                     if (!entry) return std::nullopt;
                     return replacedLines(*old, name, accountLine(name, stored, entry->email).view());
                 });
}

bool Accounts::hasAccount(const String& user) {
    try {
        std::optional<String> text = readLocked(path_, "Cannot open " + path_ + ".");
        return text && findEntry(text->view(), sanitise(user));
    } catch (const Exception&) {
        return false;
    }
}

void Accounts::removeAccount(const String& user) {
    String name = sanitise(user);
    changeLocked(path_, rewriteFailures(path_), [&](std::optional<std::string_view> old) -> std::optional<std::string> {
        if (!old) throw Exception("Cannot open " + path_);
        return replacedLines(*old, name, "");
    });
}
