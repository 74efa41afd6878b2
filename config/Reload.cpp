/*
 * Brings the running server in line with its settings files: rereads them, tries out the
 * directories and tools they name, and publishes a new snapshot whatever came of it. One Reload
 * object lives for one run and works directly on the caller's Config, where each step leaves its
 * findings as loaded values, tool versions or flags for the steps after it. A check reports
 * failure by throwing, so the first one ends the chain, and reloadConfig() turns the exception
 * into the problem status.
 */
#include "config/Reload.h"

#include "config/ToolChecks.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <algorithm>
#include <unistd.h>

namespace {

// The two flags are positional, so they must keep the order ToolRights declares: swapped,
// kImageTool would become kSetuidTool.
constexpr ToolRights kExistsOnly{false, false};
constexpr ToolRights kRootTool{true, true};
// mkisofs only reads the files of a project and the device the previous
// session is on, which the root gate gives the daemon; running it as root
// would let any project read every file of the machine.
constexpr ToolRights kImageTool{true, false};
constexpr ToolRights kSetuidTool{false, true};

class Reload {
public:
    // The config member is a reference, so the caller's object must outlive this one, and what the
    // checks change lands in it at once.
    Reload(Config& config, const DetectionPaths& paths) : config(config), detection(config, paths) {}

    void logSystem();
    void readMimeTypes();
    void logItems();
    // The checks in their order; throws the first failure.
    void checks();

private:
    void checkDirectory(const char* key);
    void checkTools();
    void checkTrees();
    void testMkisofs();
    void checkCdrecord();
    void probeCdrecordOptions();
    void checkGrowisofsVersion();
    void checkXorrisofs();
    void checkAudioVersions();
    // A version run with some output; throws "Cannot run " + tool otherwise.
    ToolOutput versionOutput(const String& tool, const String& path, const String& argument, const String& helpPage);
    // The item's active value stays as it is until the next activateLoadedValues(). The value must
    // have the type of the key's field, int for gracetime and bool for cdrecordWantsTAO, because
    // makeSettings() reads it with std::get, which throws on another type.
    void setLoaded(const char* key, ConfigValue value) { config.item(config.getIndex(key)).loadedValue = std::move(value); }

    Config& config;
    WriterDetection detection;
};

// For the log only: what system and which tools the server runs with. A
// tool the checks will refuse does not run for it.
void Reload::logSystem() {
    // logSystem() runs before readSettings(), so the trust and the tool paths used here come from
    // the settings as they stood before this reload.
    ToolTrust trust = ToolTrust::of(config);
    // A refused program is skipped silently and an Exception is swallowed, since reloadConfig()
    // calls this step outside its try blocks: an Exception let through would leave the reload
    // before publishSettings().
    auto logRun = [&](const String& program, std::initializer_list<String> arguments) {
        if (untrustedBecause(program, trust)) return;
        try {
            runTool(program, arguments);
        } catch (const Exception&) {
        }
    };
    logRun("/bin/uname", {"-a"});
    logRun("/usr/bin/dpkg-query", {"--show", "quillon"});
    // These two lines take the internal paths rather than getToolPath(), which depends on
    // simulation mode, so the log names the real programs in both modes.
    logRun(config.getActiveValue("cdrecordInternalPath"), {"-version"});
    logRun(config.getActiveValue("mkisofsInternalPath"), {"-version"});
}

void Reload::readMimeTypes() {
    // Without a readable file nothing is set: the types held before stay in use and the reload
    // goes on.
    if (std::optional<String> text = fileText(config.configDir() + "/mime.types")) config.setMimeTypes(std::move(*text));
}

// Called after the read even when that threw, so the log shows the values the checks are about to
// work with.
void Reload::logItems() {
    for (int i = 0; i < config.itemCount(); ++i) {
        const ConfigItem& item = config.item(i);
        // The text is a separate String, so masking it changes the log line and not the item. An
        // empty password is logged as empty, which still tells that none is set.
        String value = valueText(item.activeValue);
        // The editor's password field never goes into the log.
        if (item.name == "password" && !value.isEmpty()) value = "xxxx";
        theLog().log(5, "\"" + item.name + "\" \"" + value + "\"");
    }
}

void Reload::checks() {
    // Both ids have to match, so the right user with a wrong group is refused too. This comes
    // first because the file tests and tool runs below happen with the rights of this process.
    if (geteuid() != config.uid() || getegid() != config.gid())
        throw ProblemFound("Cannot set user \"" + config.user() + "\" and group \"" + config.group() + "\"",
                           {.steps = {{.text = "Restart Quillon as root by", .commands = {"systemctl restart quillon.service"}}}});
    theLog().log(5, String("reload runs as uid ") + static_cast<int>(geteuid()));
    for (const char* key : {"logDir", "projectsDir", "spoolDir"}) checkDirectory(key);

    // Has to stay ahead of testMkisofs(), checkCdrecord() and checkAudioVersions(), which run the
    // tools looked at here. Only xorrisofs is left to its own step.
    checkTools();

    // From here on the active values include the loaded ones, so DaemonUser::of() and the checks
    // after it see them. What later steps store waits for the second call at the end.
    config.activateLoadedValues();
    DaemonUser user = DaemonUser::of(config);
    checkFileAccess("accounts", config.accountsFile(), user);
    checkFileAccess("config", config.configFile(), user);
    checkFileAccess("password", config.passwordFile(), user);
    checkTrees();

    testMkisofs();
    checkXorrisofs();
    checkCdrecord();
    probeCdrecordOptions();
    detection.detectWriters();
    // Follows detectWriters() because it walks the drives that were detected, numbered from 0.
    // With no drive it does nothing.
    for (int i = 0; i < static_cast<int>(config.devices().size()); ++i) detection.checkWriterName(i);
    detection.checkRawDevices();
    checkAudioVersions();

    // Values the checks set take effect now.
    config.activateLoadedValues();
}

void Reload::checkDirectory(const char* key) {
    String path = config.getActiveValue(key);
    if (!fileExists(path)) throw Exception(String(key) + " " + path + " does not exist");
    theLog().log(5, String("directory ") + key + " = " + path);
}

// The feature switches decide what is looked at, so a missing tool of a feature that is off cannot
// fail the reload. cdrecord, mkisofs and setScheduler are checked in every case.
void Reload::checkTools() {
    if (config.getActiveBoolean("cdrdao")) checkTool(config, "cdrdao", kRootTool);
    checkTool(config, "cdrecord", kRootTool);
    if (config.getActiveBoolean("DVDSupport")) {
        checkTool(config, "dvd+rw-format", kExistsOnly);
        checkTool(config, "dvd+rw-mediainfo", kExistsOnly);
        checkTool(config, "growisofs", kExistsOnly);
        checkGrowisofsVersion();
    }
    checkTool(config, "mkisofs", kImageTool);
    if (config.getActiveBoolean("simulation")) {
        // Simulation replaces the writers only: images are still made by mkisofs.
        String mkisofs = config.getActiveValue("mkisofsInternalPath");
        if (!fileReadable(mkisofs)) throw Exception("Cannot read the required tool " + mkisofs, "/config/error/mkisofs.html");
    }
    if (config.getActiveBoolean("audioCDSupport")) {
        if (config.getActiveBoolean("MP3decoding")) checkTool(config, "mpg123", kExistsOnly);
        if (config.getActiveBoolean("oggDecoding")) checkTool(config, "ogg123", kExistsOnly);
        // Audio support itself needs sox, so it is checked even with both decoders off.
        checkTool(config, "sox", kExistsOnly);
    }
    checkTool(config, "setScheduler", kSetuidTool);
    // At 1 verifying is off but can be chosen for a job, so the tool must already be there; only 0
    // does without it.
    if (config.getActiveInt("verify") >= 1) checkTool(config, "verify", kSetuidTool);
    // The root gate prepares the drives' device files and checks PAM passwords.
    if (config.getActiveBoolean("PAM") || !config.getActiveBoolean("simulation"))
        checkToolTrust("rootGate", config.getActiveValue("rootGatePath"), ToolTrust::of(config));
}

void Reload::checkTrees() {
    // Root is not held back by owners or mode bits, so the tree tests are skipped for it.
    if (config.uid() == 0) return;
    // Offers two ways out, another directory or another owner. For user "disc" and the path
    // /data/log the command reads "chown disc /data/log -R".
    auto hint = [&](const char* key, const String& path) {
        return ProblemHint{.intro = "Try one of",
                           .steps = {{.text = "change", .linkText = key, .linkTarget = "/config/directories.html"},
                                     {.text = "run", .commands = {"chown " + config.user() + " " + path + " -R"}}}};
    };
    for (const char* key : {"logDir", "projectsDir"}) {
        String path = config.getActiveValue(key);
        if (!isAccessibleTree(path, config.uid(), config.gid(), 1024))
            throw ProblemFound(String(key) + " " + path + " or a file below it is not read and/or writable by the user \"" +
                                   config.user() + "\"",
                               hint(key, path));
    }
    // The spool is held to a stricter rule than the two trees above: its files must belong to the
    // user, and access through the group is not enough.
    String spoolDir = config.getActiveValue("spoolDir");
    if (!isOwnedTree(spoolDir, config.uid(), 0))
        throw ProblemFound("spoolDir " + spoolDir + " or a file below it is not owned by the user \"" + config.user() + "\"",
                           hint("spoolDir", spoolDir));
}

void Reload::testMkisofs() {
    ToolOutput output = runTool(config.getToolPath("mkisofs"), {"-version"});
    // A warning about the user's .mkisofsrc may come before the version.
    auto answer = std::find_if(output.lines.begin(), output.lines.end(),
                               [](const String& line) { return line.indexOf(".mkisofsrc") < 0; });
    // Catches empty output as well as output of nothing but such warnings, and must stand before
    // the first use of *answer, which would otherwise read past the end.
    if (answer == output.lines.end()) throw Exception("Cannot run mkisofs");
    if (output.result != 0) throw Exception("Error running mkisofs -version");
    theLog().log(3, "mkisofs version: " + *answer);
    // When the version itself says UTF-8, the || below stops there and mkisofs is not run a second
    // time.
    MkisofsVersion version = parseMkisofsVersion(*answer);
    // Debian's genisoimage never says UTF-8 in its version, yet reads UTF-8
    // names with "-input-charset utf-8"; ask which input charsets it takes.
    config.setMkisofsWithUTF8(version.withUTF8 ||
                              offersUTF8Names(runTool(config.getToolPath("mkisofs"), {"-input-charset", "help"}).lines));
    config.toolVersions().mkisofs = version.version;
}

void Reload::checkCdrecord() {
    String program = config.getToolPath("cdrecord");
    ToolOutput output = runTool(program, {"-version"});
    if (output.lines.empty()) throw Exception("Cannot run cdrecord");
    String version = parseCdrecordVersion(output.lines.front());
    // Stored and logged before the tests below can throw, so the version of a refused cdrecord is
    // still published and shown.
    config.toolVersions().cdrecord = version;
    theLog().log(3, output.lines.front());
    if (!config.getActiveBoolean("simulation")) checkForResMgrPatch(config, "cdrecord");
    // Tested before the result code, so a patched cdrecord that also exits with an error leads to
    // the help page about the original one.
    if (!config.getActiveBoolean("tryPatchedCdrecord") && isPatchedCdrecord(version))
        throw Exception("no original cdrecord", "/config/error/originalCdrecord.html");
    if (output.result != 0) throw Exception("Error running \"cdrecord -version\"");
}

void Reload::probeCdrecordOptions() {
    for (const String& line : runTool(config.getToolPath("cdrecord"), {"-help"}).lines) {
        // The 2 replaces the loaded value whatever it was. makeSettings() later compares it with
        // the default to set gracetimeChanged.
        if (line.indexOf("gracetime=#") >= 0) setLoaded("gracetime", 2);
        if (line.indexOf("-tao") >= 0) setLoaded("cdrecordWantsTAO", true);
    }
}

ToolOutput Reload::versionOutput(const String& tool, const String& path, const String& argument, const String& helpPage) {
    ToolOutput output = runTool(path, {argument});
    // Promises callers at least one line, so they may use lines.front() without a test. The result
    // code is left to them; checkXorrisofs() is the one that refuses a nonzero code.
    if (output.lines.empty()) throw Exception("Cannot run " + tool + " (" + path + ")", "/config/error/" + helpPage);
    return output;
}

void Reload::checkGrowisofsVersion() {
    ToolOutput output = versionOutput("growisofs", config.getToolPath("growisofs"), "-version", "dvd+rw-tools.html");
    config.toolVersions().growisofs = parseGrowisofsVersion(output.lines.front());
}

// xorrisofs is optional: without it, projects with files of 4 GiB or more
// are refused. One that is there but does not answer is a broken setting.
void Reload::checkXorrisofs() {
    // A reference into the Config, emptied first and filled only after the last test. A program
    // that has gone or fails a check thus leaves no version behind, and
    // Settings::makesLargeFileImages() answers no.
    String& version = config.toolVersions().xorrisofs;
    version = String();
    String path = File(config.getToolPath("xorrisofs")).getPath();
    if (!fileExists(path)) {
        theLog().log(2, "xorrisofs (" + path + ") not found: no files of 4 GiB or more");
        return;
    }
    checkToolTrust("xorrisofs", path, ToolTrust::of(config));
    ToolOutput output = versionOutput("xorrisofs", path, "-version", "xorrisofs.html");
    String found = parseXorrisofsVersion(output.lines.front());
    if (output.result != 0) throw Exception("Error running \"xorrisofs -version\"", "/config/error/xorrisofs.html");
    theLog().log(2, "xorrisofs = " + path + ", " + found);
    version = found;
}

void Reload::checkAudioVersions() {
    if (!config.getActiveBoolean("audioCDSupport")) return;
    ToolVersions& versions = config.toolVersions();
    if (config.getActiveBoolean("MP3decoding"))
        for (const String& line : versionOutput("mpg123", config.getActiveValue("mpg123Path"), "--longhelp", "mpg123.html").lines)
            if (std::optional<String> version = mpg123VersionOf(line)) versions.mpg123 = *version;
    if (config.getActiveBoolean("oggDecoding")) {
        for (const String& line : versionOutput("ogg123", config.getActiveValue("ogg123Path"), "--version", "ogg123.html").lines)
            if (std::optional<String> version = ogg123VersionOf(line)) versions.ogg123 = *version;
        // Matches release candidates only: "1.0rc3" is refused, while "1.0" and "1.0.1" pass.
        if (versions.ogg123.indexOf("1.0rc") >= 0)
            throw Exception("ogg123 " + versions.ogg123 + " does not work with Quillon. Get 1.0!", "/config/error/ogg123.html");
    }
    // The range is a member of the returned ToolOutput, which keeps that whole temporary alive
    // until the loop ends. When several lines match, the last one counts.
    for (const String& line : versionOutput("sox", config.getActiveValue("soxPath"), "-h", "sox.html").lines)
        if (std::optional<String> version = soxVersionOf(line)) versions.sox = *version;
}

}  // namespace

void reloadConfig(Config& config, const DetectionPaths& paths) {
    Reload reload(config, paths);
    theLog().log(1, "reload started");
    // Must come before readSettings(): cleared any later, a bad line reported by the read would be
    // lost.
    config.clearProblemForReload();
    reload.logSystem();
    reload.readMimeTypes();
    try {
        config.readSettings();
    } catch (const Exception& e) {
        // The reload goes on after a failed read, and the checks judge the values the config then
        // holds.
        theLog().log(2, e.message());
    }
    reload.logItems();
    try {
        reload.checks();
        // The editor shows what the checks set too.
        config.discardEdits();
    } catch (const ProblemFound& e) {
        // ProblemFound brings a finished hint with steps to take, whereas a plain Exception has
        // only its detail(), which the next handler passes on as the help page.
        theLog().log(1, "reload failed: " + e.message());
        // A bad settings line found by the read stays the problem shown.
        config.setStatus(ConfigProblem::Environment, 100, e.message(), e.hint());
    } catch (const Exception& e) {
        theLog().log(1, "reload failed: " + e.message());
        config.setStatus(ConfigProblem::Environment, 100, e.message(), ProblemHint{.page = e.detail()});
    } catch (const std::exception& e) {
        // Takes in what the standard library throws, so such a failure also ends in a problem
        // status and still reaches publishSettings().
        theLog().log(1, String("reload failed: ") + e.what());
        config.setStatus(ConfigProblem::Environment, 100, e.what(), ProblemHint());
    }
    // Whatever the checks found, readers see the read values from now on.
    config.publishSettings();
}
