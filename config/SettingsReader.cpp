// Reading the settings files into the items and direct settings, the files
// created at first start and the editor's password file.
#include "config/Config.h"

#include "config/SettingsEditor.h"
#include "foundation/Mutex.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "process/Process.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPasswordLength = 8;

// A newline does not count as blank, so splitLine can tell the end of the line from padding.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number with nothing after it; an empty text is 0.
long decimalValue(const String& value) {
    // strtol leaves end at the first character it did not take, so "12x" and "12 " are refused,
    // while for an empty text end already stands on the terminator.
    char* end = nullptr;
    long number = std::strtol(value.cString(), &end, 10);
    if (*end != '\0') throw Exception("invalid integer value");
    return number;
}

// Clamps instead of cutting bits off: where long has 64 bits, 3000000000 becomes 2147483647 rather
// than a negative number.
int decimalInt(const String& value) {
    long number = decimalValue(value);
    return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

// Drives come from writer detection now; these older keys are only noted.
void ignoreWriterLine(Config&, const String&) { theLog().log(2, "CDwriters line found -> ignored"); }
void ignoreReaderLine(Config&, const String&) { theLog().log(2, "CDROMs line found"); }

String randomPassword() {
    std::random_device source;
    std::uniform_int_distribution<int> letter('A', 'Z');
    String password;
    for (int i = 0; i < kPasswordLength; ++i) password.append(static_cast<char>(letter(source)));
    return password;
}

}  // namespace

// Works by position and copies the two parts out at the end: "  spoolDir = /var/spool  " gives the
// key "spoolDir" and the value "/var/spool". A '#' makes a comment only in the very first column.
// Comments and blank lines come back with both parts empty.
SettingsLine splitLine(std::string_view line) {
    if (line.starts_with('#')) return {};
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t keyBegin = i;
    while (i < line.size() && !isBlank(line[i]) && line[i] != '=' && line[i] != '\n') ++i;
    // The skip that follows takes blanks and '=' in whatever mix, so "key value", "key=value" and
    // "key = value" read the same. A later '=' stays part of the value.
    size_t keyEnd = i;
    while (i < line.size() && (isBlank(line[i]) || line[i] == '=')) ++i;
    // find gives npos for a last line without a newline, hence the minimum. After a key that
    // stands alone the value starts and ends at the newline and is empty.
    size_t valueEnd = std::min(line.find('\n', i), line.size());
    while (valueEnd > i && isBlank(line[valueEnd - 1])) --valueEnd;
    return {String(line.substr(keyBegin, keyEnd - keyBegin)), String(line.substr(i, valueEnd - i))};
}

// getpwnam returns a record that later lookups may overwrite, so the number is taken out at once.
// A failed lookup and a missing name end in the same exception.
uid_t userId(const String& name) {
    const passwd* entry = getpwnam(name.cString());
    if (!entry) throw Exception("Unknown user: " + name);
    return entry->pw_uid;
}

gid_t groupId(const String& name) {
    const group* entry = getgrnam(name.cString());
    if (!entry) throw Exception("Unknown group: " + name);
    return entry->gr_gid;
}

// An id without an entry comes back as its decimal text instead of an exception, so 1234 gives
// "1234".
String userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? String(entry->pw_name) : String(std::to_string(uid));
}

String groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? String(entry->gr_name) : String(std::to_string(gid));
}

void Config::load(const String& settingsFileName) {
    try {
        setUp(settingsFileName);
        try {
            gid_ = groupId(group_);
        } catch (const Exception&) {
            gid_ = 0;
            group_ = groupName(0);
        }
        try {
            uid_ = userId(user_);
        } catch (const Exception&) {
            uid_ = 0;
            user_ = userName(0);
        }
        theLog().setLogDirSource([] { return theConfig().settings()->log.logDir; });
        Process::setTraceDirectorySource([] { return theConfig().settings()->log.logDir; });
        try {
            MutexGuard editor(settingsLock_);
            readSettings();
        } catch (const Exception& e) {
            raiseToProblem(e.message());
            theLog().setSettings({logLevel_, supportForm_, debug_});
        }
        firstRead = false;
        bootstrapPassword();
    } catch (const Exception& e) {
        std::fputs(("Config::load(): " + e.message() + "\n").cString(), stdout);
        std::fflush(stdout);
    }
    publishSettings();
}

void Config::readSettings() {
    std::vector<String> created;
    if (!fileExists(configFile_)) {
        createSettingsFile(*this);
        created.push_back(configFile_);
    }
    // What every client sees until the administrator writes their own texts;
    // they also replace the texts that earlier versions made, which only
    // said which file they were, as long as nobody changed them.
    auto firstStartText = [&](const String& path, const String& text, const String& earlier) {
        if (fileExists(path) && !(fileText(path).value_or(String()) == earlier)) return;
        if (!writeOwnedFile(path, text.view(), 0600)) throw Exception("Cannot create " + path);
        created.push_back(path);
    };
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    firstStartText(greetingFile_,
                   String("Welcome to the disc writing server on ") + host + ".\n" + "It is run by the administrator of " +
                       host + ": ask them for an account, or when a disc did not come out right.\n",
                   "Welcome to Quillon.\n\nThis is the contents of " + greetingFile_ + ".\n");
    // "CD-R(W)" becomes the DVD medium of a DVD job.
    firstStartText(reservationFile_,
                   "Writer No. $writerNo ($writerType) is reserved for you for $reservedMinutes minutes.\n"
                   "Put a CD-R(W) into its tray and close it; take the disc out only when the job has finished.\n",
                   "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                   "Please insert a CD-R(W) and wait until it is ejected!\n\nThis is the contents of " +
                       reservationFile_ + ".\n");

    theLog().log(2, "Reading config file " + configFile_ + "...");
    readingMainFile = true;
    readSettingsFile(configFile_, true);
    theLog().log(2, "Reading root config file " + rootConfigFile() + "...");
    readingMainFile = false;
    readSettingsFile(rootConfigFile(), false);
    // The files were made before the root settings file named the daemon's
    // user; it must be able to read and write them after the drop.
    for (const String& path : created) {
        [[maybe_unused]] bool givenAway = chown(path.cString(), uid_, gid_) == 0;
    }
    // Lines applied outside a read count as main-file lines: user and group
    // stay reserved to the root settings file.
    readingMainFile = true;
    activateLoadedValues();
}

// The log is served last, because it takes the members as refreshCopies leaves them.
void Config::activateLoadedValues() {
    for (auto& it : items) it->activeValue = it->loadedValue;
    refreshCopies();
    theLog().setSettings({logLevel_, supportForm_, debug_});
}

void Config::readSettingsFile(const String& path, bool mainFile) {
    FileHandle file(std::fopen(path.cString(), "re"));
    if (!file) {
        if (mainFile) throw Exception("Cannot open the config file " + path);
        return;
    }
    if (mainFile) {
        for (auto& it : items) it->line = -1;
        discardEdits();
        devices_.clear();
    } else {
        // The root file's line wins over one of the settings file.
        for (auto& it : items)
            if (isRootSetting(it->name.view())) it->line = -1;
    }
    char buffer[kSettingsReadMax + 1];
    for (int number = 1; std::fgets(buffer, sizeof buffer, file.get()); ++number) {
        SettingsLine line = splitLine(buffer);
        if (line.key.isEmpty() && line.value.isEmpty()) continue;
        try {
            applyLine(number, line.key, line.value);
        } catch (const Exception& e) {
            // Only the first bad line of a read is reported; the rest is read on.
            String text = "Error in " + path + ": line " + number + ": \"" + line.key + "=" + line.value + "\": " + e.message();
            if (raiseToProblem(text)) theLog().log(1, text);
        }
    }
}

// The switches raise only the loaded level, judged by the level of the
// previous read, so a "logLevel" line may still override them.
void Config::raiseLoadedLogLevel(const String& value, int atMost, int level) {
    // With level 2 in use, a true "logRequests" loads 3 and a true "logVerbose" loads 4; if both
    // are present the later line wins. The item's line number stays untouched, so a following
    // "logLevel" line is not taken for a duplicate.
    if (parseBoolean(value.view()) && logLevel_ <= atMost) items[getIndex("logLevel")]->loadedValue = level;
}

const Config::SpecialKey Config::specialKeys[] = {
    {"cdrecordDevArg", ignoreWriterLine},
    {"CDwriter", ignoreWriterLine},
    {"CDwriters", ignoreWriterLine},
    {"CDROM", ignoreReaderLine},
    {"CDROMs", ignoreReaderLine},
    {"eMailOnError", [](Config& c, const String& v) { c.setDirect("eMailOnError", v); }},
    {"group",
     [](Config& c, const String& v) {
         if (c.readingMainFile) return;
         c.gid_ = groupId(v);
         c.group_ = v;
         theLog().log(2, "group = " + v + ", gid = " + c.gid_);
     }},
    {"homeDir", [](Config&, const String& v) { setenv("HOME", v.cString(), 1); }},
    {"imageFile", [](Config&, const String&) { throw Exception("now internal, remove line"); }},
    {"imageOnTheFly", [](Config& c, const String& v) { c.setDirect("imageOnTheFly", parseBoolean(v.view())); }},
    {"laser", [](Config& c, const String& v) { c.setDirect("laser", parseBoolean(v.view())); }},
    {"logRequests", [](Config& c, const String& v) { c.raiseLoadedLogLevel(v, 2, 3); }},
    {"logVerbose", [](Config& c, const String& v) { c.raiseLoadedLogLevel(v, 3, 4); }},
    {"logSubProcess", [](Config& c, const String& v) { c.raiseLoadedLogLevel(v, 4, 5); }},
    {"maxCopies", [](Config& c, const String& v) { c.setDirect("maxCopies", decimalInt(v)); }},
    // Read by the scheduler program, and only from the root settings file.
    {"maxRealtimePriority",
     [](Config& c, const String& v) {
         if (!c.readingMainFile) decimalInt(v);
     }},
    {"maxStoreMBs", [](Config&, const String&) { throw Exception(": use maxMBytesInSpoolDir (see Quillon/config.eg)"); }},
    {"organization", [](Config& c, const String& v) { c.setDirect("organization", v); }},
    // Read by the root gate, and only from the root settings file, which the
    // daemon's user cannot change.
    {"PAMminimumUid",
     [](Config& c, const String& v) {
         if (!c.readingMainFile) decimalInt(v);
     }},
    {"removeSessions", [](Config& c, const String& v) { c.setDirect("removeSessions", parseBoolean(v.view())); }},
    {"statusPortNo", [](Config& c, const String& v) { c.setDirect("statusPortNo", static_cast<uint16_t>(decimalValue(v))); }},
    {"user",
     [](Config& c, const String& v) {
         if (c.readingMainFile) return;
         c.uid_ = userId(v);
         c.user_ = v;
         theLog().log(2, "user = " + v + ", uid = " + c.uid_);
     }},
    {"waitForCD", [](Config& c, const String& v) { c.setDirect("waitForCD", decimalInt(v)); }},
};

void Config::applyLine(int lineNumber, const String& key, const String& value) {
    if (key.equalsIgnoreCase("maxSpeed") || key.equalsIgnoreCase("maxVerifySpeed")) return;
    if (readingMainFile && !firstRead && isRootSetting(key.view())) {
        theLog().log(2, key + " in " + configFile_ + " is read at start-up only; its place is " + rootConfigFile());
        return;
    }
    const String& text = key.equalsIgnoreCase("maxOpenSessions") && value.equalsIgnoreCase("auto") ? String("3") : value;

    // Special keys first: the direct settings are items as well, but their
    // lines follow their own rules.
    for (const SpecialKey& special : specialKeys) {
        if (key.equalsIgnoreCase(special.key)) {
            special.apply(*this, text);
            return;
        }
    }
    int index = findIndex(key.view());
    if (index >= 0) {
        ConfigItem& it = *items[index];
        if (it.line != -1) throw Exception(key + " already set in line " + it.line);
        it.loadedValue = parseValueLike(it.loadedValue, text);
        it.line = lineNumber;
        return;
    }
    if (key.startsWith("device.")) {
        // A second line for the drive is refused like that of any other item.
        items[addItem(ConfigItem(key, parseInt(text.view())))]->line = lineNumber;
        return;
    }
    throw Exception("unknown symbol");
}

// Returns false if opening, setting the mode, writing or closing fails. The old content is gone as
// soon as open succeeds, so a failed write can leave the file short.
bool Config::writeOwnedFile(const String& path, std::string_view text, mode_t mode) const {
    int fd = open(path.cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // An existing file keeps its old mode through O_CREAT; a secret must not.
    bool written = fchmod(fd, mode) == 0 && writeAll(fd, text);
    // Only root may give a file away; for anyone else the file stays theirs.
    [[maybe_unused]] bool givenAway = fchown(fd, uid_, gid_) == 0;
    // close stands first so that the descriptor is released even when the write failed; its own
    // result counts because some write errors show up only there.
    return close(fd) == 0 && written;
}

// No value means the file could not be opened, which is different from an empty password.
std::optional<String> Config::readPassword() const {
    FileHandle file(std::fopen(passwordFile().cString(), "re"));
    if (!file) return std::nullopt;
    String password;
    // Stops at the first control character, so a closing newline does not become part of the
    // password. fgetc returns bytes above 127 as positive numbers, and they are kept.
    for (int c; (c = std::fgetc(file.get())) != EOF && c >= 32;) password.append(static_cast<char>(c));
    return password;
}

void Config::writePassword(const String& password) const {
    if (!writeOwnedFile(passwordFile(), password.view(), 0600)) throw Exception("Cannot write password to " + passwordFile());
}

// A stored password other than the placeholder is left alone, so repeated loads do not change it.
void Config::bootstrapPassword() {
    std::optional<String> stored = readPassword();
    if (!stored || *stored == getActiveValue("passwordPlaceholder")) writePassword(randomPassword());
}
