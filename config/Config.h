// The settings of the server: typed items found by key, the older direct
// settings, the paths of the configuration directory and the problem status
// that reload and the web pages share. One instance serves the whole process;
// only the reader, the reload and the editor look items up by key, everyone
// else reads the snapshot it hands out (config/Settings.h).
#pragma once

#include "config/Devices.h"
#include "config/ProblemHint.h"
#include "config/Settings.h"
#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <variant>
#include <vector>

// What the problem status is about: a bad line of a settings file, a check
// of the environment (directories, files, tools, drives) that failed, or the
// editor's saved settings waiting for the last client to leave.
enum class ConfigProblem { None, SettingsFile, Environment, ReloadPending };

// A setting's value: a flag, a signed 32-bit number or a text. The
// alternative an item starts with is its type for life.
using ConfigValue = std::variant<bool, int, String>;

// "on"/"off" for a flag, decimal for a number, the text itself.
String valueText(const ConfigValue& value);
// Reads text as a value of the same type as `like`; throws "invalid boolean"
// or "invalid integer <text>".
ConfigValue parseValueLike(const ConfigValue& like, const String& text);

// One read of a settings file takes at most this many characters of a line,
// up to and with its line end, and only those before a NUL character; the
// rest of a longer line is read as the next.
constexpr int kSettingsReadMax = 1023;

// One line of a settings file, split into key and value; both empty for a
// comment or a blank line.
struct SettingsLine {
    String key;
    String value;
};
SettingsLine splitLine(std::string_view line);

// Whether a setting belongs to the root settings file: it names a program,
// a directory, a file or a device, gives a program its arguments, or decides
// how passwords are checked. The web editor shows these and never changes
// them, for the daemon's user, who could, is no trusted source of what runs.
// The settings file's line for one is read at start-up only, so that older
// installations go on; the root settings file's line wins over it.
bool isRootSetting(std::string_view key);

struct ConfigItem {
    ConfigItem(String name, ConfigValue value)
        : name(std::move(name)), defaultValue(value), loadedValue(value), activeValue(value), editorValue(std::move(value)) {}

    String name;
    ConfigValue defaultValue;  // never changed after registration
    ConfigValue loadedValue;   // what the current read of the settings files gave
    ConfigValue activeValue;   // what the rest of the server reads
    int line = -1;             // line that set the item in the current read; -1: none

private:
    // Web threads share these: Config hands them out under its settingsLock() only.
    friend class Config;
    ConfigValue editorValue;  // what the settings editor shows and changes
    String editorNote;        // why the editor refused the item's value, shown beside it
};

class Config {
public:
    // System files the defaults are computed from; tests point them elsewhere.
    struct SystemPaths {
        String procVersion = "/proc/version";
        String binDir = "/usr/bin";
        String localBinDir = "/usr/local/bin";
    };

    // Registers every item with its default, taking paths from the environment.
    Config();
    explicit Config(SystemPaths system);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Start-up: paths, defaults, both settings files, password bootstrap. A
    // failure is printed on standard output and the server goes on with what
    // was set up until then. An empty name keeps the name from the environment.
    void load(const String& settingsFileName);
    // Reads both settings files and makes their values active; creates the
    // settings, greeting and reservation files when missing. A bad line
    // becomes the level-100 problem and the read goes on; a main file that
    // cannot be created or opened throws and leaves the active values alone.
    void readSettings() REQUIRES(settingsLock_);
    // Applies one settings line; throws on a bad line.
    void applyLine(int lineNumber, const String& key, const String& value);

    // Item table, kept sorted by name without regard to case.
    int findIndex(std::string_view name) const;
    int getIndex(std::string_view name) const;
    int itemCount() const { return static_cast<int>(items.size()); }
    // References stay valid for the life of the object: items are never removed.
    const ConfigItem& item(int index) const { return *items.at(index); }
    ConfigItem& item(int index) { return *items.at(index); }
    int addItem(ConfigItem item);
    // Name, "=" and the loaded value.
    String itemText(int index) const;

    bool getActiveBoolean(std::string_view name) const;
    int getActiveInt(std::string_view name) const;
    String getActiveValue(std::string_view name) const;
    String getDefaultValue(std::string_view name) const;
    bool getEditorBoolean(std::string_view name) const REQUIRES(settingsLock_);
    // The program to run for an external tool, honouring simulation mode.
    String getToolPath(const String& tool) const;

    // The problem status: raised only to a higher level.
    void setStatus(ConfigProblem kind, int level, const String& text, const ProblemHint& hint);
    int statusLevel() const;
    ConfigProblem problemKind() const;
    String statusText() const;
    ProblemHint statusHint() const;

    const String& configDir() const { return configDir_; }
    const String& configFile() const { return configFile_; }
    String rootConfigFile() const { return configFile_ + "-root"; }
    const String& accountsFile() const { return accountsFile_; }
    const String& greetingFile() const { return greetingFile_; }
    const String& reservationFile() const { return reservationFile_; }
    String passwordFile() const { return configDir_ + "/password"; }

    // Creates or truncates a file with exactly this mode and gives it to the
    // daemon's user and group (as far as the caller may); false on failure.
    bool writeOwnedFile(const String& path, std::string_view text, mode_t mode) const;

    // The settings editor's password; none when the file cannot be opened.
    std::optional<String> readPassword() const;
    // Throws "Cannot write password to " + path.
    void writePassword(const String& password) const;

    // The older direct settings. They are items too, so that the editor
    // changes them like any other; the reader applies their lines by their
    // own rules, and user and group only from the root settings file.
    String eMailOnError() const { return getActiveValue("eMailOnError"); }  // empty: none
    const String& group() const { return group_; }
    gid_t gid() const { return gid_; }
    const String& user() const { return user_; }
    uid_t uid() const { return uid_; }
    bool imageOnTheFly() const { return getActiveBoolean("imageOnTheFly"); }
    bool laser() const { return getActiveBoolean("laser"); }
    int maxCopies() const { return getActiveInt("maxCopies"); }
    int maxSpeed() const { return maxSpeed_; }
    void setMaxSpeed(int speed) { maxSpeed_ = speed; }
    String organization() const { return getActiveValue("organization"); }
    bool removeSessions() const { return getActiveBoolean("removeSessions"); }
    uint16_t statusPortNo() const { return static_cast<uint16_t>(getActiveInt("statusPortNo")); }
    int waitForCD() const { return getActiveInt("waitForCD"); }

    // Copies of active values, refreshed at the end of every read.
    const String& debug() const { return debug_; }
    int logLevel() const { return logLevel_; }
    int maxMBytesInSpoolDir() const { return maxMBytesInSpoolDir_; }
    int maxMBytesPerSession() const { return maxMBytesPerSession_; }
    int reservedMBytes() const { return reservedMBytes_; }
    bool supportForm() const { return supportForm_; }

    // The drives found by writer detection, numbered from 0; empty before it ran.
    static constexpr int kMaxDevices = 20;
    const std::vector<Device>& devices() const { return devices_; }
    std::vector<Device>& devices() { return devices_; }
    // Some unmounted drive reads CDs: the copy feature is offered.
    bool cdReaderPresent() const { return cdReaderPresent_; }
    void setCdReaderPresent(bool present) { cdReaderPresent_ = present; }

    // Whether root started the daemon, which then dropped to its user; the
    // start-up code tells.
    bool startedByRoot() const { return startedByRoot_; }
    void setStartedByRoot(bool byRoot) { startedByRoot_ = byRoot; }

    // Whether mkisofs takes UTF-8 file names; the image-tool check finds out.
    bool mkisofsWithUTF8() const { return mkisofsWithUTF8_; }
    void setMkisofsWithUTF8(bool on) { mkisofsWithUTF8_ = on; }

    // Makes every loaded value active and refreshes the copies and the log's settings.
    void activateLoadedValues();
    // A reload starts afresh after an error or the editor's pending warning;
    // any other warning stays.
    void clearProblemForReload();

    // What the last reload found: the MIME table of the configuration
    // directory for the HTTP server, and the tools' versions for the About page.
    void setMimeTypes(String text) { mimeTypes_ = std::move(text); }
    ToolVersions& toolVersions() { return toolVersions_; }

    // The settings as they stood at the end of the last load or reload; a
    // reload replaces the snapshot whole, and a holder keeps its own.
    std::shared_ptr<const Settings> settings() const;
    // Makes the active values and what the checks found the snapshot.
    void publishSettings();

    // Guards the editor's values and notes and serialises the editor's form
    // posts and the reloads; the web layer and the reload's callers take it.
    Mutex& settingsLock() const RETURN_CAPABILITY(settingsLock_) { return settingsLock_; }
    // What the settings editor shows of an item and changes, and why it
    // refused the value entered (shown beside it).
    ConfigValue& editorValue(int index) REQUIRES(settingsLock_) { return items.at(index)->editorValue; }
    const ConfigValue& editorValue(int index) const REQUIRES(settingsLock_) { return items.at(index)->editorValue; }
    String& editorNote(int index) REQUIRES(settingsLock_) { return items.at(index)->editorNote; }
    const String& editorNote(int index) const REQUIRES(settingsLock_) { return items.at(index)->editorNote; }
    // States that the caller holds settingsLock(), for code that its holder
    // reaches through a callback.
    void settingsLockHeld() const ASSERT_CAPABILITY(settingsLock_) {}
    // Every editor value back to the loaded value, every note gone: what the
    // editor did not apply is forgotten.
    void discardEdits() REQUIRES(settingsLock_);

private:
    void setUp(const String& settingsFileName);
    void registerItems();
    void refreshCopies();
    Settings makeSettings() const;
    const ConfigValue& activeOf(std::string_view name) const;
    void readSettingsFile(const String& path, bool mainFile) REQUIRES(settingsLock_);
    bool raiseToProblem(const String& text);
    void bootstrapPassword();

    void raiseLoadedLogLevel(const String& value, int atMost, int level);
    // A direct setting's line takes effect as it is read.
    void setDirect(std::string_view name, const ConfigValue& value) {
        ConfigItem& item = *items[getIndex(name)];
        item.loadedValue = item.activeValue = value;
    }

    // Keys of the settings files that set direct settings or are obsolete.
    struct SpecialKey {
        const char* key;
        void (*apply)(Config& config, const String& value);
    };
    static const SpecialKey specialKeys[];

    SystemPaths system;
    std::vector<std::unique_ptr<ConfigItem>> items;

    mutable Mutex mutex;  // guards the problem status only
    int statusLevel_ GUARDED_BY(mutex) = 0;
    ConfigProblem problemKind_ GUARDED_BY(mutex) = ConfigProblem::None;
    String statusText_ GUARDED_BY(mutex);
    ProblemHint statusHint_ GUARDED_BY(mutex);

    String configDir_;
    String configFile_;
    String accountsFile_;
    String greetingFile_;
    String reservationFile_;

    String group_;
    gid_t gid_ = 0;
    String user_;
    uid_t uid_ = 0;
    int maxSpeed_ = 8;

    String debug_;
    int logLevel_ = 1;
    int maxMBytesInSpoolDir_ = 0;
    int maxMBytesPerSession_ = 0;
    int reservedMBytes_ = 0;
    bool supportForm_ = true;

    std::vector<Device> devices_;
    bool cdReaderPresent_ = false;
    bool startedByRoot_ = false;
    bool mkisofsWithUTF8_ = false;
    String mimeTypes_;
    ToolVersions toolVersions_;
    bool readingMainFile = true;
    mutable Mutex settingsSnapshotLock;
    std::shared_ptr<const Settings> settings_ GUARDED_BY(settingsSnapshotLock);
    bool firstRead = true;  // until the read of start-up has ended
    mutable Mutex settingsLock_;
};

// The one settings object of the process.
Config& theConfig();

// Ids from the user and group databases; throw "Unknown user: " + name and
// "Unknown group: " + name. The reverse lookups give the number as text when
// there is no such entry.
uid_t userId(const String& name);
gid_t groupId(const String& name);
String userName(uid_t uid);
String groupName(gid_t gid);
