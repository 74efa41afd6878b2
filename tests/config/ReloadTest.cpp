/*
 * Drives reloadConfig() through whole reloads on a tree of simulated tools and checks the status,
 * hint, tool versions and settings it leaves behind. A test passes a map of settings to reload(),
 * which writes them, takes the settings lock and reloads the current Config, building one when
 * there is none. That object lives on between the reloads of one test, so status and edits carry
 * over unless the test drops it. Failures are provoked with paths that do not exist and with small
 * shell scripts that print chosen version lines.
 */
#include "ToolTreeFixture.h"

#include <regex>

namespace {

using SettingLines = std::map<std::string, std::string>;

bool installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

const char* const kRootOnly = "outside simulation the tools must be set-user-id root unless the daemon is root";

}  // namespace

class Reload : public ToolTreeFixture {
protected:
    void SetUp() override {
        ToolTreeFixture::SetUp();
        // Each call adds one simulated drive: the tests count on two, with the device files
        // sim/drive0-0-0.dev and sim/drive0-1-0.dev.
        qlnsim("create");
        qlnsim("create");
        // Stays uncreated, so that it can stand for a directory, a tool or a device file that is
        // not there.
        missing = path("stand-in/missing");
    }

    // A new settings object on the tree, as at start-up.
    Config& fresh() {
        // Replacing the object destroys the one before, so a reference from an earlier call must
        // not be used after this.
        current = std::make_unique<Config>();
        return *current;
    }

    // Writes the settings before a Config is built or read again, and holds the settings lock
    // while reloadConfig() works on it. The lock is released on return, so a caller may take it
    // afterwards. Without a call to fresh() or a reset of current, a second reload works on the
    // same object and references to it stay good.
    Config& reload(const SettingLines& settings = {}) {
        writeSettings(settings);
        Config& result = current ? *current : fresh();
        MutexGuard editor(result.settingsLock());
        reloadConfig(result, detectionPaths());
        return result;
    }

    // A stand-in that prints the lines and ends with the result.
    std::string printing(const std::string& name, const std::string& lines, int result = 0) {
        // The quoted END keeps the shell from expanding anything in the text, and empty text
        // leaves out the cat altogether, so the script prints nothing and just ends. With the
        // lines "mkisofs 2.01" and the result 1, the script prints that line and then runs exit 1.
        // A line of the text that is just END would end it early.
        std::string print = lines.empty() ? "" : "cat <<'END'\n" + lines + "\nEND\n";
        return standIn(name, print + "exit " + std::to_string(result) + "\n");
    }

    // Outside simulation: the simulator under the real names, the drives
    // listed with their device files, every optional check switched on.
    // Only for a daemon of root: anyone else needs set-user-id root copies.
    SettingLines realNames() const {
        std::string sim = bin() + "/sim/";
        return {{"simulation", "off"},
                {"cdrdao", "on"},
                {"dvd+rw-formatPath", sim + "dvd+rw-format"},
                {"growisofsPath", sim + "growisofs"},
                {"verifyPath", bin() + "/Qlnverify"},
                {"devices", "(0,0,0 " + path("sim/drive0-0-0.dev") + ") (0,1,0 " + path("sim/drive0-1-0.dev") + ")"}};
    }

    std::unique_ptr<Config> current;  // the last reload's
    std::string missing;
};

TEST_F(Reload, InSimulationTwoDrivesAreFoundAndEveryResultTakesEffect) {
    write(conf("mime.types"), "text/html\thtml htm\n");
    Config& config = fresh();
    {
        // The edit is made in a block of its own so that the lock is free again when reload()
        // takes it. Both the value and the note have to be gone afterwards.
        MutexGuard editor(config.settingsLock());
        config.editorValue(config.getIndex("portNo")) = 1;
        config.editorNote(config.getIndex("portNo")) = "edited";
    }
    // Taken before the reload, while no drive has been looked for: its table has to stay empty
    // although the reload finds two drives.
    std::shared_ptr<const Settings> before = config.settings();
    reload({{"gracetime", "9"}});

    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    std::shared_ptr<const Settings> settings = config.settings();
    EXPECT_TRUE(before->drives.table.empty()) << "a snapshot held through a reload keeps its values";
    ASSERT_EQ(settings->drives.table.size(), 2u);
    EXPECT_EQ(settings->drives.table[1].name, "QLNSIM DVDRW SIM-1 1.00");
    EXPECT_EQ(settings->web.mimeTypes, "text/html\thtml htm\n");
    EXPECT_EQ(settings->web.toolVersions.cdrecord, "Cdrecord-Sim 2.01");
    EXPECT_EQ(settings->web.toolVersions.mkisofs, "genisoimage 1.1.11");
    EXPECT_EQ(settings->web.toolVersions.growisofs, "7.1");
    // What cdrecord's help offers is used from now on.
    EXPECT_EQ(settings->burn.gracetime, 2);
    // The file asked for 9, and the flag tells that the value in use is another one.
    EXPECT_TRUE(settings->burn.gracetimeChanged);
    EXPECT_TRUE(settings->burn.cdrecordWantsTAO);
    MutexGuard editor(config.settingsLock());
    // The drives' items came before it.
    const int port = config.getIndex("portNo");
    EXPECT_EQ(std::get<int>(config.editorValue(port)), config.getActiveInt("portNo"));
    EXPECT_TRUE(config.editorNote(port).isEmpty());
    // Drives that are found bring items of their own, and the editor has their values as well,
    // here a CD-R speed of 8.
    EXPECT_EQ(std::get<int>(config.editorValue(config.getIndex("device.QLNSIMDVDRWSIM-1-2.CD-R"))), 8);
}

TEST_F(Reload, OutsideSimulationEveryCheckPassesWithTheSimulatorUnderTheRealNames) {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    if (!installed("/usr/bin/mpg123") || !installed("/usr/bin/ogg123")) GTEST_SKIP() << "needs mpg123 and ogg123";
    SettingLines settings = realNames();
    settings["MP3decoding"] = "on";
    settings["oggDecoding"] = "on";
    Config& config = reload(settings);
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    ASSERT_EQ(config.devices().size(), 2u);
    EXPECT_EQ(config.devices()[0].rawDevice, path("sim/drive0-0-0.dev"));
    EXPECT_EQ(config.devices()[0].name, "QLNSIM DVDRW SIM-1 1.00");
}

// Breaks one thing per case and expects the status to name just that, with level 100 and the kind
// Environment. The cases run in simulation unless they switch it off. The last two do so without
// asking for root, so an unreadable program has to be reported before any demand for set-user-id
// root copies.
TEST_F(Reload, EachFailedCheckBecomesTheProblemWithItsHint) {
    const std::string toolsPage = "/config/tools.html#";
    struct Case {
        SettingLines settings;
        std::string message;
        ExpectedHint hint;
    };
    const std::vector<Case> cases = {
        {{{"logDir", missing}}, "logDir " + missing + " does not exist", ""},
        {{{"projectsDir", missing}}, "projectsDir " + missing + " does not exist", ""},
        {{{"spoolDir", missing}}, "spoolDir " + missing + " does not exist", ""},
        {{{"cdrdao", "on"}, {"cdrdaoSimulationPath", missing}}, "The tool cdrdao (" + missing + ") does not exist", toolsPage + "cdrdao"},
        {{{"cdrecordSimulationPath", missing}}, "The tool cdrecord (" + missing + ") does not exist", toolsPage + "cdrecord"},
        {{{"dvd+rw-formatSimulationPath", missing}}, "The tool dvd+rw-format (" + missing + ") does not exist",
         toolsPage + "dvd+rw-format"},
        {{{"dvd+rw-mediainfoPath", missing}}, "The tool dvd+rw-mediainfo (" + missing + ") does not exist",
         toolsPage + "dvd+rw-mediainfo"},
        {{{"growisofsSimulationPath", missing}}, "The tool growisofs (" + missing + ") does not exist", toolsPage + "growisofs"},
        {{{"growisofsSimulationPath", printing("silent", "", 0)}},
         "Cannot run growisofs (" + path("stand-in/silent") + ")", "/config/error/dvd+rw-tools.html"},
        {{{"growisofsSimulationPath", printing("growisofs", "* growisofs by <appro@fy.chalmers.se>, version 5.9,")}},
         "growisofs 5.9 is to old", ""},
        {{{"mkisofsInternalPath", missing}}, "The tool mkisofs (" + missing + ") does not exist", toolsPage + "mkisofs"},
        {{{"audioCDSupport", "on"}, {"MP3decoding", "on"}, {"mpg123Path", missing}},
         "The tool mpg123 (" + missing + ") does not exist", toolsPage + "mpg123"},
        {{{"oggDecoding", "on"}, {"ogg123Path", missing}}, "The tool ogg123 (" + missing + ") does not exist", toolsPage + "ogg123"},
        {{{"soxPath", missing}}, "The tool sox (" + missing + ") does not exist", toolsPage + "sox"},
        {{{"setSchedulerPath", missing}}, "The tool setScheduler (" + missing + ") does not exist", toolsPage + "setScheduler"},
        {{{"verifySimulationPath", missing}}, "The tool verify (" + missing + ") does not exist", toolsPage + "verify"},
        {{{"mkisofsInternalPath", printing("mkisofs-silent", "")}}, "Cannot run mkisofs", ""},
        {{{"mkisofsInternalPath", printing("mkisofs-warning", "Warning: .mkisofsrc not readable")}}, "Cannot run mkisofs", ""},
        {{{"mkisofsInternalPath", printing("mkisofs-failing", "mkisofs 2.01", 1)}}, "Error running mkisofs -version", ""},
        {{{"mkisofsInternalPath", printing("mkisofs-one-word", "mkisofs")}}, "Cannot get the version of mkisofs", ""},
        {{{"cdrecordSimulationPath", printing("cdrecord-silent", "")}}, "Cannot run cdrecord", ""},
        {{{"cdrecordSimulationPath", printing("cdrecord-one-word", "cdrecord")}}, "Cannot get version of cdrecord", ""},
        {{{"cdrecordSimulationPath", printing("cdrecord-failing", "Cdrecord-Clone 2.01 (i686-pc-linux-gnu)", 2)}},
         "Error running \"cdrecord -version\"", ""},
        {{{"cdrecordSimulationPath", printing("cdrecord-without-drives", "Cdrecord-Clone 2.01 (i686-pc-linux-gnu)")}},
         "Cannot autodetect a writer.",
         ProblemHint{.steps = {{.text = "Install a CD- or DVD-writer or try the",
                                .linkText = "simulation mode",
                                .linkTarget = "/config/general.html",
                                .afterLink = "!"}}}},
        {{{"devices", "(9,9,9 /dev/sr9)"}}, "Error running cdrecord dev=9,9,9 -inq", ""},
        {{{"MP3decoding", "on"}, {"mpg123Path", printing("mpg123", "")}},
         "Cannot run mpg123 (" + path("stand-in/mpg123") + ")", "/config/error/mpg123.html"},
        {{{"oggDecoding", "on"}, {"ogg123Path", printing("ogg123", "")}},
         "Cannot run ogg123 (" + path("stand-in/ogg123") + ")", "/config/error/ogg123.html"},
        {{{"oggDecoding", "on"}, {"ogg123Path", printing("ogg123-rc", "Ogg123 from vorbis-tools 1.0rc3")}},
         "ogg123 from vorbis-tools 1.0rc3 does not work with Quillon. Get 1.0!", "/config/error/ogg123.html"},
        {{{"soxPath", printing("sox", "")}}, "Cannot run sox (" + path("stand-in/sox") + ")", "/config/error/sox.html"},
        {{{"xorrisofsPath", printing("xorrisofs", "")}}, "Cannot run xorrisofs (" + path("stand-in/xorrisofs") + ")",
         "/config/error/xorrisofs.html"},
        {{{"xorrisofsPath", printing("xorrisofs-genisoimage", "genisoimage 1.1.11 (Linux)")}},
         "Unexpected output of \"xorrisofs -version\"", ""},
        {{{"xorrisofsPath", printing("xorrisofs-failing", "xorriso 1.5.4 : RockRidge filesystem manipulator", 1)}},
         "Error running \"xorrisofs -version\"", "/config/error/xorrisofs.html"},
        {{{"simulation", "off"}, {"cdrecordInternalPath", missing}}, "Cannot read the required tool " + missing,
         "/config/error/cdrecord.html"},
        {{{"simulation", "off"}, {"cdrdao", "on"}, {"cdrdaoInternalPath", missing}}, "Cannot read the required tool " + missing,
         "/config/error/cdrdao.html"},
    };
    for (const Case& c : cases) {
        // Makes reload() build a new Config, so that neither the status nor the tool versions of
        // the case before can pass for a result of this one.
        current.reset();
        Config& config = reload(c.settings);
        EXPECT_EQ(config.statusLevel(), 100) << c.message;
        EXPECT_EQ(config.problemKind(), ConfigProblem::Environment) << c.message;
        EXPECT_EQ(config.statusText().str(), c.message);
        EXPECT_EQ(config.statusHint(), c.hint) << c.message;
    }
}

TEST_F(Reload, OutsideSimulationTheProgramFilesAndDrivesAreCheckedToo) {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    struct Case {
        std::string key;
        std::string value;
        std::string message;
        ExpectedHint hint;
    };
    const std::vector<Case> cases = {
        {"cdrecordInternalPath", printing("cdrecord", "Cdrecord-Clone 2.01\n# resmgr"), "cdrecord with resmgr patch",
         "/config/error/resmgrPatch.html"},
        {"devices", "(0,0,0 " + missing + ")", "The raw device " + missing + " does not exist!", ""},
    };
    for (const Case& c : cases) {
        current.reset();
        SettingLines settings = realNames();
        settings[c.key] = c.value;
        Config& config = reload(settings);
        EXPECT_EQ(config.statusText().str(), c.message);
        EXPECT_EQ(config.statusHint(), c.hint) << c.message;
    }
}

TEST_F(Reload, ADaemonUnderAnotherUserThanConfiguredIsAProblem) {
    // Any user but the one running the test will do: nobody for root, root for all others. The
    // group is the process's own, so that the user is the difference that is reported.
    std::string other = geteuid() == 0 ? "nobody" : "root";
    std::string group = getgrgid(getegid())->gr_name;
    write(conf("config-root"), "user=" + other + "\ngroup=" + group + "\n");
    Config& config = reload();
    EXPECT_EQ(config.statusText().str(), "Cannot set user \"" + other + "\" and group \"" + group + "\"");
    EXPECT_EQ(config.statusHint(),
              ProblemHint({.steps = {{.text = "Restart Quillon as root by", .commands = {"systemctl restart quillon.service"}}}}));
}

TEST_F(Reload, AnOriginalCdrecordIsRequiredUnlessAPatchedOneIsAllowed) {
    // The version words that mark a patched cdrecord come from a script here, so the test needs
    // neither wodim nor root.
    std::string patched = printing("cdrecord", "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd ");
    Config& config = reload({{"cdrecordSimulationPath", patched}});
    EXPECT_EQ(config.statusText().str(), "no original cdrecord");
    EXPECT_EQ(config.statusHint(), ExpectedHint("/config/error/originalCdrecord.html"));
    // The refusal does not clear the version that was read.
    EXPECT_EQ(config.toolVersions().cdrecord, "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd");

    // Reloads the same object, as current is still set, so config shows the new result.
    reload({{"cdrecordSimulationPath", patched}, {"tryPatchedCdrecord", "on"}});
    // Past the version: the stand-in finds no drive.
    EXPECT_EQ(config.statusText().str(), "Cannot autodetect a writer.");
}

TEST_F(Reload, WodimIsNoOriginalCdrecord) {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    if (!installed("/usr/bin/wodim")) GTEST_SKIP() << "needs wodim";
    SettingLines settings = realNames();
    settings["cdrecordInternalPath"] = "/usr/bin/wodim";
    Config& wodim = reload(settings);
    EXPECT_EQ(wodim.statusText().str(), "no original cdrecord");
    EXPECT_TRUE(wodim.toolVersions().cdrecord.startsWith("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version "));
}

TEST_F(Reload, AXorrisofsInTheSpoolIsNotRun) {
    // The script would pass as xorrisofs if it were run, since its version line is one that is
    // accepted elsewhere, and it leaves a file behind when it runs. Thus the missing file shows
    // that the refusal came before the start and not from the output.
    std::string planted = path("spool/xorrisofs");
    std::string marker = path("ran");
    write(planted, "#!/bin/sh\ntouch " + marker + "\necho 'xorriso 1.5.4 : RockRidge filesystem manipulator'\n");
    // With the execute permission in place, the refusal cannot come from a file that does not run.
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    Config& config = reload({{"xorrisofsPath", planted}});
    EXPECT_EQ(config.statusText().str(), "The tool xorrisofs (" + planted + ") cannot be trusted: it lies in spoolDir " + path("spool"));
    EXPECT_EQ(config.statusHint(), ExpectedHint("/config/error/untrustedTool.html"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Reload, WithoutXorrisofsImagesHoldNoFilesOfFourGiB) {
    // Unlike a missing mkisofs, a missing xorrisofs is no problem: the status stays at 0 and just
    // the images with large files are given up.
    Config& config = reload({{"xorrisofsPath", missing}});
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_FALSE(config.settings()->makesLargeFileImages());
    Config& again = reload({{"xorrisofsPath", printing("xorrisofs", "xorriso 1.5.4 : RockRidge filesystem manipulator")}});
    // Of the version line, the part before " : " is kept.
    EXPECT_EQ(again.toolVersions().xorrisofs, "xorriso 1.5.4");
    EXPECT_TRUE(again.settings()->makesLargeFileImages());
    EXPECT_FALSE(reload({{"xorrisofsPath", missing}}).settings()->makesLargeFileImages()) << "a later reload looks again";
}

TEST_F(Reload, TheDebianImageAndAudioToolsAreRecognised) {
    for (const char* tool : {"/usr/bin/mkisofs", "/usr/bin/growisofs", "/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox",
                             "/usr/bin/xorrisofs"})
        if (!installed(tool)) GTEST_SKIP() << "needs " << tool;
    // No path for cdrecord is set, so the drives are still the simulated ones and root is not
    // needed. For the same reason growisofs is set through its simulation key.
    Config& real = reload({{"mkisofsInternalPath", "/usr/bin/mkisofs"},
                           {"growisofsSimulationPath", "/usr/bin/growisofs"},
                           {"xorrisofsPath", "/usr/bin/xorrisofs"},
                           {"MP3decoding", "on"},
                           {"oggDecoding", "on"}});
    EXPECT_EQ(real.statusLevel(), 0) << real.statusText().str();
    const ToolVersions& versions = real.toolVersions();
    EXPECT_TRUE(versions.mkisofs.startsWith("mkisofs ")) << versions.mkisofs.str();
    // regex_match wants the whole text to fit: "7.1" and "1.25.10" do, while "version 7.1" does
    // not, as words before the number have to be gone by then. ogg123 keeps its words and is
    // therefore compared by its start.
    const std::regex number("[0-9]+\\.[0-9]+.*");
    EXPECT_TRUE(std::regex_match(versions.growisofs.str(), number)) << versions.growisofs.str();
    EXPECT_TRUE(std::regex_match(versions.mpg123.str(), number)) << versions.mpg123.str();
    EXPECT_TRUE(versions.ogg123.startsWith("from vorbis-tools ")) << versions.ogg123.str();
    EXPECT_TRUE(std::regex_match(versions.sox.str(), number)) << versions.sox.str();
    EXPECT_TRUE(versions.xorrisofs.startsWith("xorriso ")) << versions.xorrisofs.str();
}

TEST_F(Reload, WodimIsUsedWhenPatchedCdrecordsAreAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    if (!installed("/usr/bin/wodim")) GTEST_SKIP() << "needs wodim";
    SettingLines settings = realNames();
    settings["cdrecordInternalPath"] = "/usr/bin/wodim";
    settings["tryPatchedCdrecord"] = "on";
    // wodim takes seconds to give up on a drive that is not there.
    settings.erase("devices");
    Config& config = reload(settings);
    // Its version passes; what happens next depends on the drives of the machine.
    EXPECT_NE(config.statusText().str(), "no original cdrecord");
    EXPECT_EQ(std::get<int>(config.item(config.getIndex("gracetime")).loadedValue), 2);
}

TEST_F(Reload, VerifyOffNeedsNoVerifyProgram) {
    // The same missing path is a problem while verify is on, as the table of failed checks shows.
    EXPECT_EQ(reload({{"verify", "0"}, {"verifySimulationPath", missing}}).statusLevel(), 0);
}

TEST_F(Reload, StartsAfreshAfterAnErrorOrThePendingWarningButKeepsOtherWarnings) {
    Config& config = fresh();
    // Level and kind decide together: an Environment problem at 100 is cleared by a reload that
    // finds nothing wrong, the same kind at 50 stays, and ReloadPending is cleared although its
    // level is just 95.
    config.setStatus(ConfigProblem::Environment, 100, "Cannot autodetect a writer.", {});
    reload();
    EXPECT_EQ(config.statusLevel(), 0);
    EXPECT_EQ(config.problemKind(), ConfigProblem::None);

    config.setStatus(ConfigProblem::ReloadPending, 95, "Reload config pending",
                     {.steps = {{.text = "Close all connections to Quillon!"}}});
    reload();
    EXPECT_EQ(config.statusLevel(), 0);
    EXPECT_EQ(config.problemKind(), ConfigProblem::None);
    EXPECT_TRUE(config.statusHint().isEmpty());

    config.setStatus(ConfigProblem::Environment, 50, "disk nearly full", {});
    reload();
    EXPECT_EQ(config.statusLevel(), 50);
    EXPECT_EQ(config.statusText().str(), "disk nearly full");
}

TEST_F(Reload, ABadSettingsLineStaysTheProblemShownWhenACheckFailsToo) {
    // The missing spoolDir alone would give an Environment problem, also at level 100, so the kind
    // and the text tell which of the two is shown.
    Config& config = reload({{"noSuchSetting", "1"}, {"spoolDir", missing}});
    EXPECT_EQ(config.statusLevel(), 100);
    EXPECT_EQ(config.problemKind(), ConfigProblem::SettingsFile);
    EXPECT_TRUE(config.statusText().startsWith("Error in " + conf("config") + ": line ")) << config.statusText().str();
}
