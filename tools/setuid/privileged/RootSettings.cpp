/*
 * Loads a small key-value file into memory and answers lookups from that text. load() picks the
 * path, read() keeps the contents only if the opened file passes its ownership, mode and size
 * checks, and value() scans the text anew on each call; number() and daemonUid() build on value().
 * A refused or unopenable file leaves the text empty, so lookups find nothing and the callers'
 * defaults apply.
 */
#include "tools/setuid/privileged/RootSettings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnhelpers {

namespace {

constexpr size_t kFileMax = 1 << 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string settingsPath()
{
    // With raised rights the environment is ignored, since the caller controls it.
    if (!runsPrivileged()) {
        if (const char* named = ::secure_getenv("QuillonConfig"))
            return std::string(named) + "-root";
        if (const char* dir = ::secure_getenv("CONFIGDIR"))
            return std::string(dir) + "/config-root";
    }
    return QLN_ROOT_SETTINGS_FILE;
}

} // namespace

bool runsPrivileged()
{
    return ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

RootSettings RootSettings::load() { return read(settingsPath()); }

RootSettings RootSettings::read(const std::string& path)
{
    RootSettings settings;
    // O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps a FIFO from
    // stalling the open before fstat can reject it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0)
        return settings;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        !(info.st_mode & (S_IWGRP | S_IWOTH)) && info.st_size <= static_cast<off_t>(kFileMax)) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && settings.text.size() < kFileMax;)
            settings.text.append(buffer, n);
    }
    ::close(fd);
    return settings;
}

std::optional<std::string> RootSettings::value(std::string_view key) const
{
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('#'))
            continue;
        size_t i = 0;
        while (i < line.size() && isBlank(line[i]))
            i++;
        size_t keyBegin = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '=')
            i++;
        // The length test makes the prefix compare exact: key "user" does not match a line that
        // starts with "username".
        if (i - keyBegin != key.size() || ::strncasecmp(line.data() + keyBegin, key.data(), key.size()) != 0)
            continue;
        // Blanks and '=' are skipped in any mix, so "user = x" and "user x" both give "x". The
        // first matching line wins.
        while (i < line.size() && (isBlank(line[i]) || line[i] == '='))
            i++;
        size_t valueEnd = line.size();
        while (valueEnd > i && (isBlank(line[valueEnd - 1]) || line[valueEnd - 1] == '\r'))
            valueEnd--;
        return std::string(line.substr(i, valueEnd - i));
    }
    return std::nullopt;
}

std::optional<unsigned long> decimalNumber(std::string_view text, unsigned long max)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Twenty digits can still exceed a 64-bit unsigned long. strtoul then sets errno, which is
    // cleared first because success leaves it unchanged.
    errno = 0;
    unsigned long number = std::strtoul(std::string(text).c_str(), nullptr, 10);
    if (errno != 0 || number > max)
        return std::nullopt;
    return number;
}

std::optional<unsigned long> RootSettings::number(std::string_view key, unsigned long max) const
{
    std::optional<std::string> text = value(key);
    return text ? decimalNumber(*text, max) : std::nullopt;
}

std::optional<uid_t> RootSettings::daemonUid() const
{
    std::string name = value("user").value_or("quillond");
    const passwd* account = ::getpwnam(name.c_str());
    if (!account)
        return std::nullopt;
    return account->pw_uid;
}

} // namespace qlnhelpers
