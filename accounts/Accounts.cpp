#include "accounts/Accounts.h"

#include "accounts/Passwords.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The whole file; nothing when it does not exist.
std::optional<String> readAll(const String& path, const String& failure) {
    try {
        return readWholeFile(path);
    } catch (const Exception&) {
        throw Exception(failure);
    }
}

String accountLine(const String& user, const String& storedPassword, const String& email) {
    return user + ":" + storedPassword + ":" + email + "\n";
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

std::optional<Accounts::Entry> Accounts::getByID(const String& user) const {
    // A missing file holds no accounts yet; the first addAccount creates it.
    std::optional<String> text = readAll(path_, "Cannot open " + path_ + ".");
    if (!text) return std::nullopt;
    std::string_view rest = text->view();
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t first = line.find(':');
        if (first == std::string_view::npos || first == 0) continue;
        size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos || second == first + 1) continue;
        if (line.substr(0, first) != user.view()) continue;
        return Entry{String(line.substr(first + 1, second - first - 1)), String(line.substr(second + 1))};
    }
    return std::nullopt;
}

void Accounts::replaceLine(const String& user, const String& text) {
    std::string key = sanitise(user).str() + ":";
    std::optional<String> old = readAll(path_, "Cannot open " + path_);
    if (!old) throw Exception("Cannot open " + path_);
    std::string result;
    std::string_view rest = old->view();
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
        rest.remove_prefix(line.size());
        if (line.starts_with(key))
            result += text.view();
        else
            result += line;
    }
    if (!writeOver(path_, result)) throw Exception("Cannot write " + path_);
}

void Accounts::addAccount(const String& user, const String& storedPassword, const String& email) {
    String name = sanitise(user);
    if (!isPathSafe(name)) throw Exception("invalid user name");
    String line = accountLine(name, sanitise(storedPassword), sanitise(email));
    MutexGuard guard(mutex);
    if (getByID(name)) throw Exception("ID already in use.");
    // The file holds password hashes: only the server's user may read it.
    int fd = open(path_.cString(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Cannot write to the accounts file.", path_);
    struct stat before;
    bool sized = fstat(fd, &before) == 0;
    bool written = sized && writeAll(fd, line.view());
    // Part of a line left behind would run into the next account appended.
    if (sized && !written) {
        [[maybe_unused]] bool cut = ftruncate(fd, before.st_size) == 0;
    }
    if (close(fd) != 0) written = false;
    if (!written) throw Exception("Cannot write to the accounts file.", path_);
}

String Accounts::checkPassword(const String& user, const String& password) {
    String name = sanitise(user);
    // An entry made by hand outside these rules would let a login name other users' paths.
    if (!isPathSafe(name)) throw Exception("Unknown user.");
    std::optional<Entry> entry;
    {
        MutexGuard guard(mutex);
        entry = getByID(name);
    }
    // Hashing is slow on purpose: it runs outside the lock so that logins do not queue.
    if (!entry) throw Exception("Unknown user.");
    if (!passwordMatches(password, entry->password)) throw Exception("Invalid password.");
    if (!isLegacyStoredForm(entry->password)) return entry->password;
    try {
        String renewed = hashPassword(password);
        MutexGuard guard(mutex);
        std::optional<Entry> current = getByID(name);
        // A password changed meanwhile stays as it was changed.
        if (!current || !(current->password == entry->password)) return entry->password;
        replaceLine(name, accountLine(name, renewed, current->email));
        return renewed;
    } catch (const Exception& e) {
        // The login stands; the old form is renewed at a later one.
        theLog().log(1, "cannot renew the password entry of " + name + ": " + e.message());
        return entry->password;
    }
}

void Accounts::changePassword(const String& user, const String& storedPassword) {
    String name = sanitise(user);
    String stored = sanitise(storedPassword);
    MutexGuard guard(mutex);
    std::optional<Entry> entry = getByID(name);
    if (!entry) return;
    replaceLine(name, accountLine(name, stored, entry->email));
}

bool Accounts::hasAccount(const String& user) {
    MutexGuard guard(mutex);
    try {
        return getByID(sanitise(user)).has_value();
    } catch (const Exception&) {
        return false;
    }
}

void Accounts::removeAccount(const String& user) {
    MutexGuard guard(mutex);
    replaceLine(user, String());
}

Accounts& theAccounts() {
    // Never destroyed, like the settings: threads may still log in while exit() runs.
    static Accounts* accounts = new Accounts(theConfig().accountsFile());
    return *accounts;
}
