/*
 * Checks the settings table of Config without a running server: its order, typed defaults,
 * lookups, insertion and status, then how defaults follow from the environment and from files on
 * disk. The tests build their Config from system(), so the files it probes lie in the fixture's
 * private tree. The fixture's SetUp has by then cleared the configuration variables and pointed
 * four of them into that tree. A test that needs another variable or a probed file puts it in
 * place before the constructor runs, because the defaults are settled there; load() looks at the
 * environment again.
 */
#include "ConfigFixture.h"

#include <strings.h>

namespace {

// Writes the active slot alone and checks no type, which lets a test plant a value of the wrong
// kind. A misspelt name throws from getIndex instead of being passed over.
void setActive(Config& config, const char* name, ConfigValue value) { config.item(config.getIndex(name)).activeValue = std::move(value); }

}  // namespace

using ItemTableTest = ConfigFixture;

// Comparing neighbours is enough to prove the whole order, and demanding strictly less also rules
// out two names that differ only in case.
TEST_F(ItemTableTest, KeepsItemsInCaseInsensitiveOrderWithTheirTypedDefaults) {
    Config config(system());
    for (int i = 1; i < config.itemCount(); ++i)
        EXPECT_LT(strcasecmp(config.item(i - 1).name.cString(), config.item(i).name.cString()), 0) << config.item(i).name.str();

    struct Case {
        const char* key;
        ConfigValue value;
    };
    // The type of each value counts as much as its content: flags are bool, numbers int and texts
    // String, since the typed getters refuse an item of another kind.
    const Case cases[] = {
        {"anonymousUse", true},
        {"askForProjectInfo", false},
        {"cdrdaoArgs", String("--source-driver generic-mmc-raw --driver generic-mmc")},
        {"cdrecordArgs", String("")},
        {"defaultSpeedCD-RW", 4},
        {"devices", String("auto")},
        {"feature.calculateMD5", 2},
        {"gracetime", 9},
        {"logoURL", String("http://@SERVER@:@PORT@/penguin.png")},
        {"maxMBytesInSpoolDir", 4000},
        {"mpg123Args", String("-q -r 44100 -s --stereo -")},
        {"portNo", 12411},
        {"supportForm", true},
        {"verify", 2},
        {"writeProtection", true},
    };
    for (const Case& c : cases) {
        const ConfigItem& item = config.item(config.getIndex(c.key));
        // The lookup ignores case, so the exact spelling of the name has to be compared
        // separately.
        EXPECT_EQ(item.name, c.key);
        EXPECT_EQ(item.defaultValue, c.value) << c.key;
        EXPECT_EQ(item.activeValue, c.value) << c.key;
        // No settings file has been loaded here, and -1 stands for an item without a line in one.
        EXPECT_EQ(item.line, -1);
    }
}

TEST_F(ItemTableTest, LookupsIgnoreCaseAndNameTheMissingKey) {
    Config config(system());
    EXPECT_EQ(config.getActiveInt("portno"), 12411);
    // HTTPDIR was cleared by the fixture, so the built-in path shows here.
    EXPECT_EQ(config.getActiveValue("HttpDir"), String("/var/Quillon/http"));
    EXPECT_TRUE(config.getActiveBoolean("EJECTONDONE"));
    // findIndex reports a missing key as -1, while getIndex and the getters built for callers that
    // expect the key throw.
    EXPECT_EQ(config.findIndex("noSuchKey"), -1);

    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { config.getIndex("noSuchKey"); }, "noSuchKey does not exist"},
        {[&] { config.getActiveBoolean("noSuchKey"); }, "noSuchKey does not exist"},
        {[&] { config.getActiveInt("noSuchKey"); }, "noSuchKey does not exist"},
        {[&] { config.getActiveValue("noSuchKey"); }, "noSuchKey does not exist"},
        {[&] { config.getDefaultValue("noSuchKey"); }, "noSuchKey does not exist"},
        {[&] {
             // The editor slots are read under the settings lock. The guard belongs to the lambda,
             // so it is gone once the exception has left, and the next case can lock again.
             MutexGuard editor(config.settingsLock());
             config.getEditorBoolean("noSuchKey");
         },
         "noSuchKey does not exist"},
        {[&] { config.getActiveBoolean("portNo"); }, "invalid item in getActiveBoolean"},
        {[&] { config.getActiveInt("simulation"); }, "invalid item in getActiveInt"},
        {[&] { config.getActiveValue("portNo"); }, "invalid item in getActiveValue"},
        {[&] { config.getDefaultValue("verify"); }, "invalid item in getDefaultValue"},
        {[&] {
             MutexGuard editor(config.settingsLock());
             config.getEditorBoolean("logDir");
         },
         "invalid item in getEditorBoolean"},
    };
    // messageOf returns "no failure" when nothing is thrown, so a getter that quietly returns a
    // value fails the comparison too.
    for (const auto& [call, message] : cases) EXPECT_EQ(messageOf(call), message);
}

TEST_F(ItemTableTest, DefaultAndEditorLookupsReadTheirOwnSlots) {
    Config config(system());
    ConfigItem& spool = config.item(config.getIndex("spoolDir"));
    // Only the active slot changes; the default read next must still be the built-in directory.
    spool.activeValue = String("/elsewhere");
    EXPECT_EQ(config.getDefaultValue("spoolDir"), String("/var/spool/Quillon"));
    MutexGuard editor(config.settingsLock());
    config.editorValue(config.getIndex("simulation")) = true;
    EXPECT_TRUE(config.getEditorBoolean("simulation"));
    EXPECT_FALSE(config.getActiveBoolean("simulation"));
}

TEST_F(ItemTableTest, AddItemInsertsInOrderAndRefusesANameThatDiffersOnlyInCase) {
    Config config(system());
    int count = config.itemCount();
    // The returned index is valid only until the next insertion before it, as later items move up
    // by one.
    int at = config.addItem(ConfigItem("device.Plextor-0.CD-R", 24));
    EXPECT_EQ(config.item(at).name, "device.Plextor-0.CD-R");
    EXPECT_EQ(config.findIndex("DEVICE.plextor-0.cd-r"), at);
    EXPECT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
    EXPECT_EQ(config.itemCount(), count + 1);
    EXPECT_LT(strcasecmp(config.item(at - 1).name.cString(), "device.Plextor-0.CD-R"), 0);
    EXPECT_GT(strcasecmp(config.item(at + 1).name.cString(), "device.Plextor-0.CD-R"), 0);

    EXPECT_EQ(messageOf([&] { config.addItem(ConfigItem("PORTNO", 1)); }), "PORTNO already exists");
    EXPECT_EQ(config.itemCount(), count + 1);
    // The table now holds count + 1 items at indexes 0 to count, so a name that sorts last lands
    // at count + 1.
    EXPECT_EQ(config.addItem(ConfigItem("zzz", 1)), count + 1);
}

TEST_F(ItemTableTest, ItemTextShowsTheLoadedValueWithFlagsAsOnOff) {
    Config config(system());
    EXPECT_EQ(config.itemText(config.getIndex("ejectOnDone")), String("ejectOnDone=on"));
    EXPECT_EQ(config.itemText(config.getIndex("portNo")), String("portNo=12411"));
    // Only loadedValue is set, so the text can turn to "on" only if itemText reads that slot and
    // not the active one.
    config.item(config.getIndex("simulation")).loadedValue = true;
    config.item(config.getIndex("mkisofsArgs")).loadedValue = String("-r -J");
    EXPECT_EQ(config.itemText(config.getIndex("simulation")), String("simulation=on"));
    EXPECT_EQ(config.itemText(config.getIndex("mkisofsArgs")), String("mkisofsArgs=-r -J"));
}

// Traced: 50 is taken, 100 replaces it, the later 50 is dropped, and so is the second 100. At
// equal levels the first report stays, with its kind, text and hint kept together.
TEST_F(ItemTableTest, SetStatusOnlyEverRaisesTheLevel) {
    Config config(system());
    config.setStatus(ConfigProblem::ReloadPending, 50, "half", {.page = "/config/error/half.html"});
    config.setStatus(ConfigProblem::Environment, 100, "full", {.page = "/config/error/full.html"});
    config.setStatus(ConfigProblem::ReloadPending, 50, "lower", {.page = "/config/error/lower.html"});
    config.setStatus(ConfigProblem::ReloadPending, 100, "same", {.page = "/config/error/same.html"});
    EXPECT_EQ(config.statusLevel(), 100);
    EXPECT_EQ(config.problemKind(), ConfigProblem::Environment);
    EXPECT_EQ(config.statusText(), String("full"));
    EXPECT_EQ(config.statusHint().page, String("/config/error/full.html"));
}

TEST_F(ItemTableTest, ToolPathFollowsSimulationMode) {
    Config config(system());
    // Each path setting gets its own name as its value, so the result tells which setting
    // getToolPath read.
    for (const char* name : {"cdrecordInternalPath", "cdrecordSimulationPath", "cdrecordPath", "cdrdaoInternalPath",
                             "cdrdaoSimulationPath", "mkisofsInternalPath", "mkisofsPath", "readcdInternalPath", "soxPath",
                             "growisofsPath", "growisofsSimulationPath", "dvd+rw-mediainfoPath", "verifyPath",
                             "verifySimulationPath"})
        setActive(config, name, String("/") + name);

    struct Case {
        const char* tool;
        const char* off;
        const char* on;
    };
    // With cdrecordInternalPath, cdrecordSimulationPath and cdrecordPath all set, cdrecord takes
    // the internal one normally and the simulation one in simulation mode. mkisofs and readcd have
    // no simulation setting in the list above and keep their internal path; sox has neither and
    // uses soxPath.
    const Case cases[] = {
        {"mkisofs", "/mkisofsInternalPath", "/mkisofsInternalPath"},
        {"readcd", "/readcdInternalPath", "/readcdInternalPath"},
        {"cdrecord", "/cdrecordInternalPath", "/cdrecordSimulationPath"},
        {"cdrdao", "/cdrdaoInternalPath", "/cdrdaoSimulationPath"},
        {"growisofs", "/growisofsPath", "/growisofsSimulationPath"},
        {"sox", "/soxPath", "/soxPath"},
        {"dvd+rw-mediainfo", "/dvd+rw-mediainfoPath", "/dvd+rw-mediainfoPath"},
        {"verify", "/verifyPath", "/verifySimulationPath"},
    };
    for (bool simulation : {false, true}) {
        setActive(config, "simulation", simulation);
        for (const Case& c : cases) EXPECT_EQ(config.getToolPath(c.tool), String(simulation ? c.on : c.off)) << c.tool;
    }
    // The message shows the last key tried for an unknown tool: its name followed by "Path".
    EXPECT_EQ(messageOf([&] { config.getToolPath("lame"); }), "lamePath does not exist");
    // A text in the simulation flag must surface as an error, not count as on or off.
    setActive(config, "simulation", String("yes"));
    EXPECT_EQ(messageOf([&] { config.getToolPath("cdrecord"); }), "invalid item in getActiveBoolean");
}

using DefaultsTest = ConfigFixture;

TEST_F(DefaultsTest, DirectoriesComeFromTheEnvironmentOrBuiltInPaths) {
    setEnv("SPOOLDIR", path("spool"));
    setEnv("HTTPDIR", path("http"));
    Config config(system());
    EXPECT_EQ(config.getActiveValue("spoolDir").str(), path("spool"));
    EXPECT_EQ(config.getActiveValue("httpDir").str(), path("http"));
    // LOGDIR and BINDIR come from the fixture's SetUp; PROJECTSDIR and EXPORTDIR stay unset and
    // give the built-in paths.
    EXPECT_EQ(config.getActiveValue("logDir").str(), path("log"));
    EXPECT_EQ(config.getActiveValue("projectsDir"), String("/var/Quillon/projects"));
    EXPECT_EQ(config.getActiveValue("exportDir"), String("/var/Quillon/export"));
    EXPECT_EQ(config.getActiveValue("binDir").str(), path("bin"));
    EXPECT_EQ(config.getActiveValue("defaultFilesDir").str(), conf("default_files"));
}

TEST_F(DefaultsTest, BinDirRuleFallsBackToTheSystemDirectoriesWhereTheProgramIs) {
    // The search order is BINDIR, the system bin directory, then the local one. cdrecord lies in
    // the first two and BINDIR wins; mkisofs lies in the last two and the system one wins; sox is
    // only in the last. Empty files without execute permission suffice.
    write(path("bin/cdrecord"), "");
    write(path("usr-bin/cdrecord"), "");
    write(path("usr-bin/mkisofs"), "");
    write(path("usr-local-bin/mkisofs"), "");
    write(path("usr-local-bin/sox"), "");
    // The trailing slash must not be doubled in the resulting paths.
    setEnv("BINDIR", path("bin") + "/");
    Config config(system());
    EXPECT_EQ(config.getActiveValue("cdrecordPath").str(), path("bin/cdrecord"));
    EXPECT_EQ(config.getActiveValue("mkisofsPath").str(), path("usr-bin/mkisofs"));
    EXPECT_EQ(config.getActiveValue("soxPath").str(), path("usr-local-bin/sox"));
    // growisofs exists nowhere, so the path falls back to the first directory searched.
    EXPECT_EQ(config.getActiveValue("growisofsPath").str(), path("bin/growisofs"));
}

TEST_F(DefaultsTest, BinDirRuleWithoutTheVariableStartsInTheSystemBinDirectory) {
    ::unsetenv("BINDIR");
    write(path("usr-local-bin/sox"), "");
    Config config(system());
    EXPECT_EQ(config.getActiveValue("soxPath").str(), path("usr-local-bin/sox"));
    // mpg123 is in neither directory, and without BINDIR the fallback is the system bin directory.
    EXPECT_EQ(config.getActiveValue("mpg123Path").str(), path("usr-bin/mpg123"));
}

TEST_F(DefaultsTest, ToolsDirRuleTakesTheDirectoryWithoutChecks) {
    setEnv("TOOLSDIR", path("tools") + "/");
    Config config(system());
    // Nothing creates the tools directory in this test, so the path is built without asking
    // whether the program exists.
    EXPECT_EQ(config.getActiveValue("cdrecordInternalPath").str(), path("tools/cdrecord"));
    EXPECT_EQ(config.getActiveValue("readcdInternalPath").str(), path("tools/readcd"));
    ::unsetenv("TOOLSDIR");
    // A second object is needed, as the first settled its defaults while TOOLSDIR was still set.
    Config fallback(system());
    EXPECT_EQ(fallback.getActiveValue("mkisofsInternalPath"), String("/var/Quillon/bin/mkisofs"));
}

TEST_F(DefaultsTest, RawAtapiSupportOnlyForKernelTwoSix) {
    // 6.1.0 is newer and still expects false, so the rule matches 2.6 itself and is no minimum
    // version.
    const std::pair<const char*, bool> cases[] = {
        {"Linux version 2.6.32-5-686 (Debian 2.6.32-48)\n", true},
        {"Linux version 2.4.27\n", false},
        {"Linux version 6.1.0-18-amd64\n", false},
    };
    for (const auto& [line, expected] : cases) {
        write(path("proc-version"), line);
        EXPECT_EQ(Config(system()).getActiveBoolean("ATAPIRawDeviceSupport"), expected) << line;
    }
    std::filesystem::remove(path("proc-version"));
    // A version file that cannot be read counts as no support and is no error.
    EXPECT_FALSE(Config(system()).getActiveBoolean("ATAPIRawDeviceSupport"));
}

TEST_F(DefaultsTest, SettingsFileIsFoundThroughTheEnvironmentOrTheCommandLine) {
    Config config(system());
    EXPECT_EQ(config.configDir().str(), path("conf"));
    EXPECT_EQ(config.configFile().str(), conf("config"));
    EXPECT_EQ(config.rootConfigFile().str(), conf("config-root"));
    EXPECT_EQ(config.accountsFile().str(), conf("accounts"));
    EXPECT_EQ(config.greetingFile().str(), conf("greeting"));
    EXPECT_EQ(config.reservationFile().str(), conf("waitForCD"));
    EXPECT_EQ(config.passwordFile().str(), conf("password"));

    std::filesystem::create_directories(path("other"));
    // QuillonConfig names the file itself and takes precedence over CONFIGDIR, which is still set.
    // The accounts file and default_files follow to its directory, and the root file is the same
    // name with "-root" added.
    setEnv("QuillonConfig", path("other/quillon.conf"));
    config.load("");
    EXPECT_EQ(config.configFile().str(), path("other/quillon.conf"));
    EXPECT_EQ(config.rootConfigFile().str(), path("other/quillon.conf-root"));
    EXPECT_EQ(config.accountsFile().str(), path("other/accounts"));
    EXPECT_EQ(config.getActiveValue("defaultFilesDir").str(), path("other/default_files"));
    // Nothing in the test writes these two files; load() creates them when they are missing.
    EXPECT_TRUE(std::filesystem::exists(path("other/quillon.conf")));
    EXPECT_TRUE(std::filesystem::exists(path("other/greeting")));

    // A path given to load() replaces the settings file alone; the accounts file stays in the
    // directory found through the environment.
    config.load(path("named/config"));
    EXPECT_EQ(config.configFile().str(), path("named/config"));
    EXPECT_EQ(config.accountsFile().str(), path("other/accounts"));

    // A name without a slash has no directory part, and configDir then becomes "/" while the file
    // name stays as given.
    setEnv("QuillonConfig", "relative");
    Config bare(system());
    EXPECT_EQ(bare.configDir(), String("/"));
    EXPECT_EQ(bare.configFile(), String("relative"));
}
