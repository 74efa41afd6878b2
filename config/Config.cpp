/*
 * Holds the server's settings as typed items sorted by name, with the paths taken from the
 * environment and one problem status. Constructing a Config runs setUp(), which fixes the paths,
 * turns the rows of keyTable into items through computeDefault(), copies some values into plain
 * fields and publishes a snapshot. Lookups by name go through findIndex(), a binary search that
 * ignores case; the typed getters throw when the name is unknown or the item holds another type.
 * The status has a mutex of its own, and its level normally only rises until a reload or a new
 * set-up clears it.
 */
#include "config/Config.h"

#include "foundation/Exception.h"
#include "foundation/File.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Where a default comes from: a constant, or something found at start-up.
enum class Source { Flag, Number, Text, Env, BinDir, ToolsDir, DefaultFilesDir, ProcVersion };

// A recipe for a default rather than the default itself: environment variables and installed
// programs can be looked at only at run time, so computeDefault() evaluates the row during set-up.
struct KeyDefault {
    const char* key;
    Source source;
    const char* text = nullptr;      // Text: the value; Env: the variable; BinDir, ToolsDir: the program
    const char* fallback = nullptr;  // Env: the path when the variable is not set
    int number = 0;                  // Flag, Number
};

// The flag is stored as 1 or 0 in the number field; computeDefault() turns it back into a bool, so
// that the item gets the flag type and not the number type.
constexpr KeyDefault flag(const char* key, bool on) { return {key, Source::Flag, nullptr, nullptr, on ? 1 : 0}; }
constexpr KeyDefault number(const char* key, int value) { return {key, Source::Number, nullptr, nullptr, value}; }
constexpr KeyDefault text(const char* key, const char* value) { return {key, Source::Text, value}; }
// Stores just the variable's name and the fallback path; the environment is read when set-up
// evaluates the row.
constexpr KeyDefault env(const char* key, const char* variable, const char* path) { return {key, Source::Env, variable, path}; }
constexpr KeyDefault binDir(const char* key, const char* program) { return {key, Source::BinDir, program}; }
constexpr KeyDefault toolsDir(const char* key, const char* program) { return {key, Source::ToolsDir, program}; }

// Rows may stand in any order, since addItem() sorts them in. The source chosen here also fixes
// the item's type, and with it the getter that can read it: getActiveInt() on a flag row throws.
const KeyDefault keyTable[] = {
    // Login names (accounts, or PAM users) that may cancel any job and pause
    // writers, separated by commas or blanks.
    text("adminUsers", ""),
    flag("anonymousUse", true),
    flag("askForProjectInfo", false),
    {"ATAPIRawDeviceSupport", Source::ProcVersion},
    flag("audioCDSupport", true),
    // Where the daemon writes its DNS-SD service file for avahi; empty: it announces nothing.
    text("avahiServiceDir", ""),
    env("binDir", "BINDIR", "/usr/bin"),
    flag("burnProof", false),
    flag("cdrdao", false),
    text("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"),
    toolsDir("cdrdaoInternalPath", "cdrdao"),
    binDir("cdrdaoPath", "cdrdao"),
    binDir("cdrdaoSimulationPath", "cdrdao-dummy"),
    text("cdrecordArgs", ""),
    toolsDir("cdrecordInternalPath", "cdrecord"),
    binDir("cdrecordPath", "cdrecord"),
    binDir("cdrecordSimulationPath", "cdrecord-dummy"),
    flag("cdrecordWantsTAO", false),
    flag("copySupport", true),
    text("CSSFile", "/default.css"),
    text("debug", ""),
    {"defaultFilesDir", Source::DefaultFilesDir},
    number("defaultSpeed", 8),
    number("defaultSpeedAudio", 4),
    number("defaultSpeedCD-RW", 4),
    text("devices", "auto"),
    binDir("dvd+rw-formatPath", "dvd+rw-format"),
    binDir("dvd+rw-formatSimulationPath", "dvd+rw-format-dummy"),
    binDir("dvd+rw-mediainfoPath", "dvd+rw-mediainfo"),
    flag("DVDSupport", true),
    flag("ejectOnDone", true),
    flag("ejectOnReservation", true),
    text("eMailOnError", ""),
    flag("exportArchive", true),
    env("exportDir", "EXPORTDIR", "/var/Quillon/export"),
    number("feature.calculateMD5", 2),
    // The footer's link; empty: the server's About page.
    text("footerLink", ""),
    number("gracetime", 9),
    binDir("growisofsPath", "growisofs"),
    binDir("growisofsSimulationPath", "growisofs-dummy"),
    number("historyLength", 10),
    env("httpDir", "HTTPDIR", "/var/Quillon/http"),
    // Seconds a command client may stay silent between commands; 0: no limit.
    number("idleTimeout", 3600),
    flag("imageOnTheFly", true),
    flag("laser", true),
    env("logDir", "LOGDIR", "/var/log/Quillon"),
    number("logLevel", 1),
    // Milliseconds the answer to a peer's first failed login waits; each
    // further failure doubles it, up to eight times as long.
    number("loginFailureDelay", 1000),
    text("logoURL", "http://@SERVER@:@PORT@/penguin.png"),
    flag("managedAccounts", false),
    number("maxCopies", 10),
    number("maxMBytesInSpoolDir", 4000),
    number("maxMBytesPerSession", 800),
    number("maxOpenConnections", 10),
    number("maxOpenSessions", 3),
    text("mkisofsArgs", "-disable-deep-relocation"),
    toolsDir("mkisofsInternalPath", "mkisofs"),
    binDir("mkisofsPath", "mkisofs"),
    flag("MP3decoding", false),
    text("mpg123Args", "-q -r 44100 -s --stereo -"),
    binDir("mpg123Path", "mpg123"),
    binDir("ogg123Path", "ogg123"),
    flag("oggDecoding", false),
    flag("overburnSupport", false),
    text("overburnSupportArgs", "-dao -overburn"),
    text("organization", "unknown"),
    flag("PAM", false),
    text("password", ""),
    // The editor password that installations ship in the password file; a
    // stored password equal to it is replaced at start-up.
    text("passwordPlaceholder", "plumtree"),
    number("portNo", 12411),
    env("projectsDir", "PROJECTSDIR", "/var/Quillon/projects"),
    text("QuillpadDir", "Quillpad"),
    toolsDir("readcdInternalPath", "readcd"),
    binDir("readcdPath", "readcd"),
    flag("removeSessions", false),
    // Seconds a web client has for its whole request head.
    number("requestTimeout", 10),
    number("reservedMBytes", 100),
    binDir("rootGatePath", "QlnrootGate"),
    flag("saveImageAs", true),
    binDir("setSchedulerPath", "setScheduler"),
    // Status pages and writer status lines show clients' addresses.
    flag("showPeers", false),
    flag("showUsers", true),
    flag("simulation", false),
    binDir("soxPath", "sox"),
    env("spoolDir", "SPOOLDIR", "/var/spool/Quillon"),
    number("statusPortNo", 0),
    flag("supportForm", true),
    number("transferLimitMB", 5000),
    flag("tryPatchedCdrecord", false),
    flag("useBurnFree", true),
    flag("useUTF8", false),
    number("verify", 2),
    binDir("verifyPath", "Qlnverify"),
    binDir("verifySimulationPath", "Qlnverify-dummy"),
    number("waitForCD", 10),
    flag("writeProtection", true),
    // The image tool of projects with files of 4 GiB or more; optional.
    binDir("xorrisofsPath", "xorrisofs"),
};

// One line per setting; the reader, the editor and its pages follow it.
const char* const kRootSettings[] = {
    "adminUsers",
    "avahiServiceDir",
    "binDir",
    "cdrdaoArgs",
    "cdrdaoInternalPath",
    "cdrdaoPath",
    "cdrdaoSimulationPath",
    "cdrecordArgs",
    "cdrecordInternalPath",
    "cdrecordPath",
    "cdrecordSimulationPath",
    "defaultFilesDir",
    "devices",
    "dvd+rw-formatPath",
    "dvd+rw-formatSimulationPath",
    "dvd+rw-mediainfoPath",
    "exportDir",
    "growisofsPath",
    "growisofsSimulationPath",
    "homeDir",
    "httpDir",
    "logDir",
    "mkisofsArgs",
    "mkisofsInternalPath",
    "mkisofsPath",
    "mpg123Args",
    "mpg123Path",
    "ogg123Path",
    "overburnSupportArgs",
    "PAM",
    "projectsDir",
    "QuillpadDir",
    "readcdInternalPath",
    "readcdPath",
    "rootGatePath",
    "setSchedulerPath",
    "soxPath",
    "spoolDir",
    "verifyPath",
    "verifySimulationPath",
    "xorrisofsPath",
};

// The fallback applies only when the variable is unset; a variable set to an empty text yields
// that empty text.
String envOr(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return String(value ? value : fallback);
}

// Tries up to three places in order. With BINDIR=/opt/bin and the default system paths, "sox" is
// looked for as /opt/bin/sox, /usr/bin/sox and /usr/local/bin/sox.
String binDirPath(const char* program, const Config::SystemPaths& system) {
    String candidate = File(envOr("BINDIR", system.binDir.cString())).getPath() + "/" + program;
    if (fileExists(candidate)) return candidate;
    for (const String& dir : {system.binDir, system.localBinDir}) {
        String path = dir + "/" + program;
        if (fileExists(path)) return path;
    }
    // Nothing was found, so the preferred path is returned although no such file exists; the
    // setting still shows where the program was expected.
    return candidate;
}

// Looks at the first line only, and a file that cannot be opened or is empty counts as no. The
// final dot in the prefix matters: "Linux version 2.6.18" matches, "Linux version 2.60" does not.
bool procVersionIsLinux26(const String& path) {
    FileHandle file(std::fopen(path.cString(), "r"));
    if (!file) return false;
    char line[1024];
    return std::fgets(line, sizeof line, file.get()) && std::string_view(line).starts_with("Linux version 2.6.");
}

// The type of each returned expression selects the variant's alternative, and the item keeps that
// type for life.
ConfigValue computeDefault(const KeyDefault& entry, const Config::SystemPaths& system, const String& configDir) {
    switch (entry.source) {
    // The comparison makes this a bool; returning the number itself would register the flag as an
    // int, and getActiveBoolean() would throw for it.
    case Source::Flag: return entry.number != 0;
    case Source::Number: return entry.number;
    case Source::Text: return String(entry.text);
    case Source::Env: return envOr(entry.text, entry.fallback);
    case Source::BinDir: return binDirPath(entry.text, system);
    // Unlike binDirPath(), this does not check that the program exists and tries no other
    // directory.
    case Source::ToolsDir: return File(envOr("TOOLSDIR", "/var/Quillon/bin")).getPath() + "/" + entry.text;
    // Needs the final configuration directory, so setUp() must settle configDir_ before it
    // registers the items.
    case Source::DefaultFilesDir: return configDir + "/default_files";
    case Source::ProcVersion: return procVersionIsLinux26(system.procVersion);
    }
    return false;
}

}  // namespace

bool isRootSetting(std::string_view key) {
    // Case is ignored as in findIndex(); otherwise a line spelled "pam" would reach the item "PAM"
    // without counting as a root setting.
    return std::any_of(std::begin(kRootSettings), std::end(kRootSettings),
                       [&](const char* name) { return compareIgnoreCase(key, name) == 0; });
}

// The counterpart of parseValueLike(): true becomes "on", 25 becomes "25", and a text comes back
// unchanged.
String valueText(const ConfigValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return String(*flag ? "on" : "off");
    if (const int* number = std::get_if<int>(&value)) return String(std::to_string(*number));
    return std::get<String>(value);
}

// Only the type of the sample counts, not its value: with a sample of 10 the text "25" becomes the
// number 25, with a text sample it stays the text "25".
ConfigValue parseValueLike(const ConfigValue& like, const String& text) {
    if (std::holds_alternative<bool>(like)) return parseBoolean(text.view());
    if (std::holds_alternative<int>(like)) return parseInt(text.view());
    return text;
}

Config::Config() : Config(SystemPaths()) {}

// The parameter hides the member of the same name and has been moved from once the body runs;
// setUp() reads the member, which is initialised by then.
Config::Config(SystemPaths system) : system(std::move(system)) { setUp(String()); }

// The object is built on the first call, and the language makes other threads that call meanwhile
// wait until construction has finished.
Config& theConfig() {
    // Never destroyed: connection threads may still read settings while exit() runs.
    static Config* instance = new Config;
    return *instance;
}

void Config::setUp(const String& settingsFileName) {
    {
        // The lock covers just the status fields and is released before the items are built. The
        // fields are reset directly because setStatus() refuses to lower the level.
        MutexGuard guard(mutex);
        statusLevel_ = 0;
        problemKind_ = ConfigProblem::None;
        statusText_ = String();
        statusHint_ = ProblemHint();
    }

    // Later sources override earlier ones: first CONFIGDIR or its fallback, then QuillonConfig,
    // then the name passed in.
    configDir_ = File(envOr("CONFIGDIR", "/etc/Quillon")).getPath();
    configFile_ = configDir_ + "/config";
    // QuillonConfig names the settings file and moves the directory along with it: /srv/q/main
    // gives the directory /srv/q, where the accounts, greeting and password files are then
    // expected.
    if (const char* named = std::getenv("QuillonConfig")) {
        File file(named);
        configFile_ = file.getPath();
        configDir_ = file.getParent();
    }
    // A name passed in replaces the settings file alone. The directory stays as the environment
    // set it, while rootConfigFile() follows, being derived from the file's name.
    if (!settingsFileName.isEmpty()) configFile_ = File(settingsFileName).getPath();
    accountsFile_ = configDir_ + "/accounts";

    group_ = "quillond";
    maxSpeed_ = 8;
    mkisofsWithUTF8_ = false;
    user_ = "quillond";
    readingMainFile = true;
    firstRead = true;
    greetingFile_ = configDir_ + "/greeting";
    reservationFile_ = configDir_ + "/waitForCD";

    // The order is fixed: refreshCopies() looks items up by name and would throw if they were not
    // registered yet, and the snapshot comes last so that it is made from the finished state.
    registerItems();
    refreshCopies();
    publishSettings();
}

// A second set-up resets the registered items in place rather than dropping
// them, so references handed out earlier stay valid; "device." items stay.
void Config::registerItems() {
    for (const KeyDefault& entry : keyTable) {
        // The constructor gives the default, loaded, active and editor values the same start.
        // Assigning the whole item over an old one therefore also clears its line number and
        // editor note.
        ConfigItem fresh(entry.key, computeDefault(entry, system, configDir_));
        int index = findIndex(entry.key);
        if (index < 0)
            addItem(std::move(fresh));
        else
            *items[index] = std::move(fresh);
    }
}

// These plain fields do not follow the items by themselves; after a change of active values they
// stay old until this runs again.
void Config::refreshCopies() {
    debug_ = getActiveValue("debug");
    logLevel_ = getActiveInt("logLevel");
    maxMBytesInSpoolDir_ = getActiveInt("maxMBytesInSpoolDir");
    maxMBytesPerSession_ = getActiveInt("maxMBytesPerSession");
    reservedMBytes_ = getActiveInt("reservedMBytes");
    supportForm_ = getActiveBoolean("supportForm");
}

// Binary search that depends on addItem() ordering the table with the same comparison. An empty
// table starts with high at -1, skips the loop and gives -1.
int Config::findIndex(std::string_view name) const {
    int low = 0;
    int high = itemCount() - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = compareIgnoreCase(name, items[middle]->name.view());
        if (order < 0)
            high = middle - 1;
        else if (order > 0)
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

// For callers that need the item to exist: the result can index the table directly, as a missing
// name throws instead of giving -1.
int Config::getIndex(std::string_view name) const {
    int index = findIndex(name);
    if (index < 0) throw Exception(String(name) + " does not exist");
    return index;
}

// Names that differ only in case count as duplicates and throw. Inserting shifts the items behind
// the new one, so indexes obtained earlier may be out of date, whereas references to items hold
// because the table stores pointers.
int Config::addItem(ConfigItem item) {
    if (findIndex(item.name.view()) >= 0) throw Exception(item.name + " already exists");
    auto at = std::find_if(items.begin(), items.end(),
                           [&](const auto& other) { return compareIgnoreCase(other->name.view(), item.name.view()) > 0; });
    // The move has to wait until the search above is done, since its comparison reads the item's
    // name.
    at = items.insert(at, std::make_unique<ConfigItem>(std::move(item)));
    return static_cast<int>(at - items.begin());
}

// Uses the loaded value, which can differ from the active one until activation; a number item
// gives for instance "maxCopies=10", a flag "laser=on".
String Config::itemText(int index) const {
    const ConfigItem& it = item(index);
    return it.name + "=" + valueText(it.loadedValue);
}

const ConfigValue& Config::activeOf(std::string_view name) const { return items[getIndex(name)]->activeValue; }

// get_if gives null when the item holds another type, so a mismatch throws instead of being
// converted; the other typed getters work the same way.
bool Config::getActiveBoolean(std::string_view name) const {
    const bool* value = std::get_if<bool>(&activeOf(name));
    if (!value) throw Exception("invalid item in getActiveBoolean");
    return *value;
}

int Config::getActiveInt(std::string_view name) const {
    const int* value = std::get_if<int>(&activeOf(name));
    if (!value) throw Exception("invalid item in getActiveInt");
    return *value;
}

String Config::getActiveValue(std::string_view name) const {
    const String* value = std::get_if<String>(&activeOf(name));
    if (!value) throw Exception("invalid item in getActiveValue");
    return *value;
}

// Works for text items only; a flag or number default throws.
String Config::getDefaultValue(std::string_view name) const {
    const String* value = std::get_if<String>(&items[getIndex(name)]->defaultValue);
    if (!value) throw Exception("invalid item in getDefaultValue");
    return *value;
}

bool Config::getEditorBoolean(std::string_view name) const {
    const bool* value = std::get_if<bool>(&items[getIndex(name)]->editorValue);
    if (!value) throw Exception("invalid item in getEditorBoolean");
    return *value;
}

// Goes back to the loaded value, not to the default, and drops the notes too, as a refusal makes
// no sense beside a restored value.
void Config::discardEdits() {
    for (auto& it : items) {
        it->editorValue = it->loadedValue;
        it->editorNote = String();
    }
}

// Builds the key of a path setting from the tool's name. A tool without a matching setting, say
// "foo", ends in getActiveValue() throwing that "fooPath" does not exist.
String Config::getToolPath(const String& tool) const {
    String key;
    // These two are decided before simulation is looked at, so they use their internal path in
    // either mode.
    if (tool == "mkisofs" || tool == "readcd") {
        key = tool + "InternalPath";
    } else if (getActiveBoolean("simulation")) {
        key = findIndex((tool + "SimulationPath").view()) >= 0 ? tool + "SimulationPath" : tool + "Path";
    } else {
        // The || binds tighter than the ?:, so both names select the internal path, while
        // "growisofs" gives growisofsPath.
        key = tool == "cdrdao" || tool == "cdrecord" ? tool + "InternalPath" : tool + "Path";
    }
    return getActiveValue(key.view());
}

void Config::setStatus(ConfigProblem kind, int level, const String& text, const ProblemHint& hint) {
    MutexGuard guard(mutex);
    // An equal level is refused as well, so the first problem of a level stays: after a 50,
    // another 50 is dropped and a 100 replaces it.
    if (level <= statusLevel_) return;
    problemKind_ = kind;
    statusText_ = text;
    statusHint_ = hint;
    statusLevel_ = level;
}

// Records a settings file problem at level 100 unless that level is already reached. True tells
// the caller that its text was the one recorded; later bad lines get false and the first stays on
// show.
bool Config::raiseToProblem(const String& text) {
    MutexGuard guard(mutex);
    if (statusLevel_ >= 100) return false;
    problemKind_ = ConfigProblem::SettingsFile;
    statusText_ = text;
    statusLevel_ = 100;
    return true;
}

void Config::clearProblemForReload() {
    MutexGuard guard(mutex);
    // The pending warning is recognised by the word "pending" in its text, so rewording that
    // message without it would keep the warning across reloads.
    if (statusLevel_ < 100 && statusText_.indexOf("pending") < 0) return;
    statusText_ = String();
    statusHint_ = ProblemHint();
    // Back to 0, or setStatus() would refuse the new findings of the reload at the old level or
    // below.
    statusLevel_ = 0;
    problemKind_ = ConfigProblem::None;
}

int Config::statusLevel() const {
    MutexGuard guard(mutex);
    return statusLevel_;
}

ConfigProblem Config::problemKind() const {
    MutexGuard guard(mutex);
    return problemKind_;
}

// Returns a copy made under the lock, so the caller's text does not change when another thread
// sets a new status.
String Config::statusText() const {
    MutexGuard guard(mutex);
    return statusText_;
}

ProblemHint Config::statusHint() const {
    MutexGuard guard(mutex);
    return statusHint_;
}
