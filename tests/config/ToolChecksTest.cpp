#include "ToolTreeFixture.h"

#include "process/Process.h"
#include "config/ToolChecks.h"
#include "foundation/Exception.h"

namespace {

// Turns the project's String into std::string inside the optional, so that a result can be
// compared with a plain literal as well as with std::nullopt.
std::optional<std::string> text(const std::optional<String>& value) {
    return value ? std::optional<std::string>(value->str()) : std::nullopt;
}

}  // namespace

// The version text is the first two words of the answer, joined by one blank even where the tool
// printed a tab. The UTF-8 flag follows from that answer too: "mkisofs\t2.01-UTF-8
// (i686-pc-linux-gnu)" gives "mkisofs 2.01-UTF-8" and true.
TEST(VersionTexts, MkisofsNamesProgramAndVersionAndTellsUTF8) {
    struct Case {
        const char* answer;
        const char* version;
        bool utf8;
    };
    const Case cases[] = {
        {"mkisofs 2.01 is not what you see here. This line is only a fake for too clever", "mkisofs 2.01", false},
        {"genisoimage 1.1.11 (Linux)", "genisoimage 1.1.11", false},
        {"mkisofs\t2.01-UTF-8 (i686-pc-linux-gnu)", "mkisofs 2.01-UTF-8", true},
    };
    for (const Case& c : cases) {
        MkisofsVersion version = parseMkisofsVersion(c.answer);
        EXPECT_EQ(version.version, c.version) << c.answer;
        EXPECT_EQ(version.withUTF8, c.utf8) << c.answer;
    }
    // A program name without a second word holds no version, which is an exception and not an
    // empty result.
    EXPECT_EQ(messageOf([] { parseMkisofsVersion("mkisofs"); }), "Cannot get the version of mkisofs");
}

TEST(VersionTexts, GrowisofsFromFiveTenOn) {
    struct Case {
        const char* firstLine;
        // Holds the version for a line that is accepted and the exception's message for one that
        // is refused, so one table covers both outcomes.
        const char* versionOrFailure;
    };
    // The parts of the version are compared as whole numbers: 5.10 passes because 10 is above 9,
    // although as a decimal fraction it would be below 5.9. The two layouts, with the word
    // "version" and without it, obey the same limit.
    const Case cases[] = {
        {"* growisofs by <appro@fy.chalmers.se>, version 7.1,", "7.1"},
        {"growisofs 7.1, drive simulator", "7.1"},
        {"growisofs 6.0", "6.0"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.10,", "5.10"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.9,", "growisofs 5.9 is to old"},
        {"growisofs 4.20", "growisofs 4.20 is to old"},
        {"growisofs seven", "Unexpected output of \"growisofs -version\""},
        {"* growisofs by <appro@fy.chalmers.se>", "Unexpected output of \"growisofs -version\""},
        {"dvd+rw-tools 7.1", "Unexpected output of \"growisofs -version\""},
    };
    for (const Case& c : cases) {
        // Takes either outcome. A parser that wrongly accepts a line then shows up as a mismatch
        // with the expected message, and one that wrongly throws as a mismatch with the version.
        std::string result;
        try {
            result = parseGrowisofsVersion(c.firstLine).str();
        } catch (const Exception& e) {
            result = e.message().str();
        }
        EXPECT_EQ(result, c.versionOrFailure) << c.firstLine;
    }
}

// The line has to start with "xorriso" and a version number. Mentioning xorriso at the end, as the
// mkisofs line does, is not enough, and neither is a colon in the place of the number.
TEST(VersionTexts, XorrisofsNamesItsXorrisoRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.", "xorriso 1.5.4"},
        {"xorriso 1.4.6", "xorriso 1.4.6"},
        {"mkisofs 2.01-Emulation Copyright (C) 2019 see libburnia-project.org xorriso", "Unexpected output of \"xorrisofs -version\""},
        {"xorriso : FAILURE : unknown option", "Unexpected output of \"xorrisofs -version\""},
        {"xorriso", "Unexpected output of \"xorrisofs -version\""},
    };
    for (const auto& [firstLine, versionOrFailure] : cases) {
        std::string result;
        try {
            result = parseXorrisofsVersion(firstLine).str();
        } catch (const Exception& e) {
            result = e.message().str();
        }
        EXPECT_EQ(result, versionOrFailure) << firstLine;
    }
}

// Each of these functions judges a single line and answers std::nullopt when that line names no
// version, so usage and help lines are no errors here.
TEST(VersionTexts, AudioToolsNameTheirVersionOnOneOfTheirLines) {
    EXPECT_EQ(text(mpg123VersionOf("Version 0.59r (1999/Jun/15)")), "0.59r");
    EXPECT_EQ(text(mpg123VersionOf("\tversion 1.31.2; written and copyright by Michael Hipp and others")), "1.31.2");
    EXPECT_EQ(text(mpg123VersionOf("usage: mpg123 [option(s)] [file(s) | URL(s) | -]")), std::nullopt);
    // The help text contains the word "version" twice, but no number follows it, so the word alone
    // must not count as a match.
    EXPECT_EQ(text(mpg123VersionOf("   --version         print name + version")), std::nullopt);

    EXPECT_EQ(text(ogg123VersionOf("ogg123 from vorbis-tools 1.4.2")), "from vorbis-tools 1.4.2");
    // The colon after the version is cut off, while letters that belong to it, as in "1.0rc3",
    // stay.
    EXPECT_EQ(text(ogg123VersionOf("Ogg123 from vorbis-tools 1.0rc3: playing")), "from vorbis-tools 1.0rc3");
    EXPECT_EQ(text(ogg123VersionOf("ogg123")), std::nullopt);

    EXPECT_EQ(text(soxVersionOf("sox: Version 12.17.4")), "12.17.4");
    // Both spellings of sox lead to the bare number: the word "Version" and the "v" directly
    // before the digits are left out.
    EXPECT_EQ(text(soxVersionOf("sox:      SoX v14.4.2")), "14.4.2");
    EXPECT_EQ(text(soxVersionOf("Usage summary: [gopts] [[fopts] infile]... [fopts] outfile [effect [effopt]]...")),
              std::nullopt);
    EXPECT_EQ(text(soxVersionOf("SPECIAL FILENAMES (infile, outfile):")), std::nullopt);
}

// Parsing and judging are chained: isPatchedCdrecord gets the two words that parseCdrecordVersion
// returns, not the whole line. Text in brackets behind the version is therefore gone before the
// search for DVD marks starts.
TEST(VersionTexts, CdrecordVariantsThatAnnounceDVDAreNotOriginal) {
    struct Case {
        const char* firstLine;
        const char* version;
        bool patched;
    };
    // The mark may sit in the program name, as in "Cdrecord-ProDVD-Clone", or in the version, as
    // in "2.01.01a03-dvd". "Cdrecord-Clone" and "Cdrecord-Sim" show that a suffix by itself does
    // not make a variant patched.
    const Case cases[] = {
        {"Cdrecord-Clone 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling", "Cdrecord-Clone 2.01", false},
        {"Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd ",
         "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd", true},
        {"Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu)", "Cdrecord-ProDVD-Clone 2.01b31", true},
        {"cdrecord-dvd 2.01", "cdrecord-dvd 2.01", true},
        {"Cdrecord-Sim 2.01 (qlnsim drive simulator)", "Cdrecord-Sim 2.01", false},
        // Only the version word is looked at for the small letters.
        {"Cdrecord 2.01 (dvd-capable)", "Cdrecord 2.01", false},
    };
    for (const Case& c : cases) {
        String version = parseCdrecordVersion(c.firstLine);
        EXPECT_EQ(version, c.version) << c.firstLine;
        EXPECT_EQ(isPatchedCdrecord(version), c.patched) << c.firstLine;
    }
    EXPECT_EQ(messageOf([] { parseCdrecordVersion("wodim"); }), "Cannot get version of cdrecord");
}

// Supplies files of the user who runs the tests and ids that match or miss them. The class of
// permission bits that applies is chosen by the ids passed to a check, not by changing the file.
class FileChecks : public ToolTreeFixture {
protected:
    uid_t me = geteuid();
    gid_t myGroup = getegid();
    // An id that differs from the file's owner is enough for the checks, since it is passed as a
    // number. Files are given to it only in tests that run as root.
    uid_t someoneElse = geteuid() + 4711;
    gid_t otherGroup = getegid() + 4711;

    std::string file(const std::string& name, int mode) const {
        std::string file = path(name);
        // The content is written before the mode is set, because a mode such as 0400 would keep an
        // ordinary owner from opening the file for writing. The separate chmod also makes the mode
        // exact, whatever the umask is.
        write(file, "x");
        ::chmod(file.c_str(), mode);
        return file;
    }
};

// One class of bits decides, as in the kernel: the owner's bits for the owner, else the group's
// for a member, else those of the others. Rights of another class do not help.
TEST_F(FileChecks, AccessibleTreesNeedReadAndWriteForTheClassTheDaemonFallsIn) {
    struct Case {
        int mode;
        bool owner, group, others;  // the daemon as owner, by group, neither
    };
    // Mode 0460 gives the owner 4, which is reading only, so the owner fails although the group's
    // 6 would do. In 0406 the group's 0 fails although others may read and write. 0200 shows that
    // writing without reading is not enough either.
    const Case cases[] = {
        {0600, true, false, false},
        {0460, false, true, false},
        {0406, false, false, true},
        {0666, true, true, true},
        {0444, false, false, false},
        {0200, false, false, false},
    };
    for (const Case& c : cases) {
        std::string f = file("f", c.mode);
        EXPECT_EQ(isAccessibleTree(f.c_str(), me, otherGroup, 0), c.owner) << std::oct << c.mode;
        EXPECT_EQ(isAccessibleTree(f.c_str(), someoneElse, myGroup, 0), c.group) << std::oct << c.mode;
        EXPECT_EQ(isAccessibleTree(f.c_str(), someoneElse, otherGroup, 0), c.others) << std::oct << c.mode;
    }
    // A path that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(isAccessibleTree(path("missing").c_str(), me, myGroup, 0));
}

TEST_F(FileChecks, AccessibleTreesAreCheckedDownToTheirDepth) {
    std::filesystem::create_directories(path("top/below"));
    ::chmod(path("top").c_str(), 0700);
    ::chmod(path("top/below").c_str(), 0700);
    // Mode 0400 lets the owner read but not write, so this one file spoils the tree as soon as the
    // check reaches it.
    file("top/below/readOnly", 0400);
    // The last argument is the number of levels below the top that are checked. With 1 the check
    // ends at top/below, with 2 it reaches top/below/readOnly and fails.
    EXPECT_TRUE(isAccessibleTree(path("top").c_str(), me, myGroup, 1));
    EXPECT_FALSE(isAccessibleTree(path("top").c_str(), me, myGroup, 2));
    // Links are followed.
    std::filesystem::create_symlink(path("top/below/readOnly"), path("top/link"));
    // The link stands one level below the top, so depth 1 now meets the read-only file that it did
    // not reach before.
    EXPECT_FALSE(isAccessibleTree(path("top").c_str(), me, myGroup, 1));
}

TEST_F(FileChecks, OwnedTreesFollowLinksOnlyNearTheTop) {
    std::filesystem::create_directories(path("tree/session/sub"));
    EXPECT_TRUE(isOwnedTree(path("tree").c_str(), me, 0));
    EXPECT_FALSE(isOwnedTree(path("tree").c_str(), someoneElse, 0));
    // A directory of someone else: root can make one, anyone else has "/".
    std::string foreign = "/";
    // Giving a directory away takes root. For an ordinary user "/" serves the purpose, as it
    // normally belongs to root.
    if (me == 0) {
        foreign = path("foreign");
        std::filesystem::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), someoneElse, otherGroup), 0);
    }
    // A link deeper down is judged as the link itself, which the daemon owns.
    std::filesystem::create_symlink(foreign, path("tree/session/sub/link"));
    // This must be asked before the second link is made. Once tree/link exists the answer is
    // false, and the harmless link deeper down could no longer be told from the harmful one.
    EXPECT_TRUE(isOwnedTree(path("tree").c_str(), me, 0));
    // A link right below the top is followed to what it names.
    std::filesystem::create_symlink(foreign, path("tree/link"));
    EXPECT_FALSE(isOwnedTree(path("tree").c_str(), me, 0));
    EXPECT_FALSE(isOwnedTree(path("missing").c_str(), me, 0));
}

// The ids decide whether access is possible, while the names serve the texts: the message and the
// chown command take "quillond" from the DaemonUser as given. Mode 0600 leaves nothing to a user
// who is neither owner nor in the group.
TEST_F(FileChecks, FileAccessFailureNamesTheFileAndTheChown) {
    DaemonUser daemon{someoneElse, otherGroup, "quillond", "cdwriters"};
    std::string accounts = file("accounts", 0600);
    std::optional<Failure> failure = failureOf([&] { checkFileAccess("accounts", accounts.c_str(), daemon); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "The user \"quillond\" cannot read and/or write the accounts \"" + accounts + "\"");
    EXPECT_EQ(failure->hint, ProblemHint({.intro = "Try", .steps = {{.text = "run", .commands = {"chown quillond " + accounts}}}}));
    // Root reads and writes everything.
    EXPECT_FALSE(failureOf([&] { checkFileAccess("accounts", accounts.c_str(), DaemonUser{0, 0, "root", "root"}); }));
}

// Three things must hold together: the file belongs to root, it has the set-user-id bit, and the
// daemon may execute it through the bits of its own class.
TEST_F(FileChecks, SetuidRootToolsMustBeRootsAndRunnableByTheDaemon) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make files of root with the set-user-id bit";
    const gid_t daemonGroup = 4242;
    DaemonUser daemon{4711, daemonGroup, "quillond", "cdwriters"};
    struct Case {
        uid_t owner;
        gid_t group;
        int mode;
        bool passes;
    };
    // The first two rows let the daemon in by group and as one of the others. After that each row
    // breaks one condition: a group the daemon is not in, no set-user-id bit, an owner other than
    // root, and 04740, whose group bits allow reading but not executing.
    const Case cases[] = {
        {0, daemonGroup, 04750, true},
        {0, 0, 04755, true},
        {0, 0, 04750, false},
        {0, daemonGroup, 0750, false},
        {4711, daemonGroup, 04750, false},
        {0, daemonGroup, 04740, false},
    };
    std::string tool = path("stand-in/cdrecord");
    for (const Case& c : cases) {
        write(tool, "");
        // The owner is changed before the mode, because on Linux a chown clears the set-user-id
        // bit of an executable file, even when root calls it.
        ASSERT_EQ(::chown(tool.c_str(), c.owner, c.group), 0);
        ::chmod(tool.c_str(), c.mode);
        std::optional<Failure> failure = failureOf([&] { checkSetuidRoot(tool.c_str(), daemon); });
        EXPECT_EQ(!failure, c.passes) << std::oct << c.mode << " " << std::dec << c.owner << "." << c.group;
        if (failure) {
            EXPECT_EQ(failure->message, "Cannot run " + tool + " as root");
            // The hint is the same whichever condition failed. Its commands lead to the first row
            // of the table, root with the daemon's group and mode 4750, and they keep the order of
            // chown before chmod for the sake of the bit.
            EXPECT_EQ(failure->hint, ProblemHint({.intro = "Try",
                                                  .steps = {{.text = "run",
                                                             .commands = {"chown root:cdwriters " + tool, "chmod 4750 " + tool}}}}));
        }
    }
    EXPECT_EQ(messageOf([&] { checkSetuidRoot(path("missing").c_str(), daemon); }), "Cannot find " + path("missing"));
    // A daemon running as root needs no set-user-id bit.
    ::chmod(tool.c_str(), 0700);
    // The file still belongs to root from the last row, so a plain 0700 is enough for a daemon
    // with user id 0.
    EXPECT_FALSE(failureOf([&] { checkSetuidRoot(tool.c_str(), DaemonUser{0, 0, "root", "root"}); }));
}

// mpg123Path pointed at a script a client had uploaded into the spool once
// ran it on the next MP3 track.
TEST_F(FileChecks, ToolsMayNotBeChangedByOthersNorLieWhereClientsFilesGo) {
    // Three directories differ in who may replace their files: bin with 0755 only its owner,
    // bin/open with 0777 everyone, and bin/sticky with 01777 everyone, but there the sticky bit
    // keeps users from removing or renaming files of others.
    std::filesystem::create_directories(path("bin/open"));
    std::filesystem::create_directories(path("bin/sticky"));
    std::filesystem::create_directories(path("spool/session"));
    ::chmod(path("bin").c_str(), 0755);
    ::chmod(path("bin/open").c_str(), 0777);
    ::chmod(path("bin/sticky").c_str(), 01777);
    std::string good = file("bin/tool", 0755);
    file("bin/open/tool", 0755);
    file("bin/sticky/tool", 0755);
    file("spool/session/run.sh", 0755);
    std::filesystem::create_symlink(path("bin/open/tool"), path("bin/toOpen"));
    std::filesystem::create_symlink("tool", path("bin/toGood"));
    std::filesystem::create_symlink(path("spool/session/run.sh"), path("bin/toSpool"));
    // Trusts the user and group running the test. The pairs name directories that must not hold a
    // tool; the setting's name comes first because it appears in the reason, as in "it lies in
    // spoolDir".
    ToolTrust ownTree{me, myGroup, false, {{"spoolDir", path("spool")}, {"httpDir", path("http")}}};
    struct Case {
        const char* name;
        // The mode is given to bin/tool in each round, whichever name the row asks about.
        int mode;
        std::string why;  // empty: trusted
    };
    // A link is judged by the place it leads to: bin/toOpen and bin/toSpool lie in a proper
    // directory but get the reasons of their targets. A missing tool gives no reason, since its
    // existence is a matter for another check.
    const Case cases[] = {
        {"bin/tool", 0755, ""},
        {"bin/tool", 0775, ""},  // the group of a daemon started by its own user
        {"bin/tool", 0757, "everyone may write it"},
        {"bin/toGood", 0755, ""},
        {"bin/sticky/tool", 0755, ""},
        {"bin/open/tool", 0755, "everyone may write the directory " + path("bin/open")},
        {"bin/toOpen", 0755, "everyone may write the directory " + path("bin/open")},
        {"spool/session/run.sh", 0755, "it lies in spoolDir " + path("spool")},
        {"bin/toSpool", 0755, "it lies in spoolDir " + path("spool")},
        {"missing", 0755, ""},
    };
    for (const Case& c : cases) {
        ::chmod(good.c_str(), c.mode);
        std::optional<String> why = untrustedBecause(path(c.name).c_str(), ownTree);
        EXPECT_EQ(why ? why->str() : "", c.why) << c.name << " " << std::oct << c.mode;
    }
    ::chmod(good.c_str(), 0755);
    std::optional<Failure> failure = failureOf([&] { checkToolTrust("mpg123", path("spool/session/run.sh").c_str(), ownTree); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "The tool mpg123 (" + path("spool/session/run.sh") + ") cannot be trusted: it lies in spoolDir " +
                                    path("spool"));
    EXPECT_EQ(failure->hint, ExpectedHint("/config/error/untrustedTool.html"));

    // The rows below give files to other owners, which only root can do.
    if (me != 0) return;
    // Started by root, the daemon does not trust its own user; nor anyone's group but root's.
    ToolTrust dropped{someoneElse, otherGroup, true, {}};
    struct Owned {
        uid_t owner;
        gid_t group;
        int mode;
        std::string why;
    };
    // Group ownership matters only together with the group's write bit: otherGroup passes with
    // 0755 and fails with 0775, while root's group passes with 0775. A foreign owner fails even
    // with 0755, as an owner can change the mode at will.
    const Owned owned[] = {
        {0, 0, 0775, ""},
        {0, otherGroup, 0755, ""},
        {0, otherGroup, 0775, "the group " + groupName(otherGroup).str() + " may write it"},
        {someoneElse, 0, 0755, "it belongs to the user " + userName(someoneElse).str()},
    };
    for (const Owned& c : owned) {
        ASSERT_EQ(::chown(good.c_str(), c.owner, c.group), 0);
        ::chmod(good.c_str(), c.mode);
        std::optional<String> why = untrustedBecause(good.c_str(), dropped);
        EXPECT_EQ(why ? why->str() : "", c.why) << c.owner << "." << c.group << " " << std::oct << c.mode;
    }
    // The tool itself is put back in order first, so that the reason found next can come only from
    // the directory above it.
    ASSERT_EQ(::chown(good.c_str(), 0, 0), 0);
    ::chmod(good.c_str(), 0755);
    ASSERT_EQ(::chown(path("bin").c_str(), someoneElse, 0), 0);
    std::optional<String> why = untrustedBecause(good.c_str(), dropped);
    EXPECT_EQ(why ? why->str() : "", "the directory " + path("bin") + " belongs to the user " + userName(someoneElse).str());
}

class ToolCheck : public ToolTreeFixture {
protected:
    void SetUp() override {
        ToolTreeFixture::SetUp();
        // Created after the tree's SetUp, because the defaults of a Config come from the
        // environment variables that SetUp sets. A plain member would be built before them.
        config = std::make_unique<Config>();
    }
    std::unique_ptr<Config> config;
};

TEST_F(ToolCheck, TheProgramRunMustExistAndOutsideSimulationItsInternalCopyBeReadable) {
    std::string present = standIn("present", "");
    std::string missing = path("stand-in/missing");
    struct Case {
        const char* simulation;
        const char* internal;
        const char* simulated;
        // No value means the check passes; otherwise the first text is the message and the second
        // the page the hint leads to.
        std::optional<std::pair<std::string, std::string>> failure;
    };
    // With simulation on, the simulation path must exist and a missing internal copy does not
    // matter. With it off, the internal copy must be readable and a missing simulation program is
    // ignored. The two failures differ in message and page.
    const Case cases[] = {
        {"on", missing.c_str(), present.c_str(), std::nullopt},
        {"on", present.c_str(), missing.c_str(),
         std::pair{"The tool cdrecord (" + missing + ") does not exist", std::string("/config/tools.html#cdrecord")}},
        {"off", missing.c_str(), present.c_str(),
         std::pair{"Cannot read the required tool " + missing, std::string("/config/error/cdrecord.html")}},
        {"off", present.c_str(), missing.c_str(), std::nullopt},
    };
    // The simulation path is set with a slash at its end, yet the message expected for a missing
    // tool names the path without it.
    for (const Case& c : cases) {
        set(*config, "simulation", c.simulation);
        set(*config, "cdrecordInternalPath", c.internal);
        set(*config, "cdrecordSimulationPath", std::string(c.simulated) + "/");
        std::optional<Failure> failure = failureOf([&] { checkTool(*config, "cdrecord", {true, true}); });
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << c.simulation << " " << c.internal;
        if (failure) {
            EXPECT_EQ(failure->message, c.failure->first);
            EXPECT_EQ(failure->hint, ExpectedHint(c.failure->second));
        }
    }
}

// The mark stands in a shell comment, which no run of the script would print. Finding it therefore
// shows that the file's content is searched. The patch is reported as a failure, and so is a file
// that cannot be read.
TEST_F(ToolCheck, TheResourceManagerPatchIsFoundInTheProgramFile) {
    set(*config, "cdrecordInternalPath", standIn("cdrecord", "# built with resmgr support\n"));
    std::optional<Failure> failure = failureOf([&] { checkForResMgrPatch(*config, "cdrecord"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "cdrecord with resmgr patch");
    EXPECT_EQ(failure->hint, ExpectedHint("/config/error/resmgrPatch.html"));

    set(*config, "cdrecordInternalPath", standIn("cdrecord", "exit 0\n"));
    EXPECT_FALSE(failureOf([&] { checkForResMgrPatch(*config, "cdrecord"); }));
    set(*config, "cdrecordInternalPath", path("missing"));
    failure = failureOf([&] { checkForResMgrPatch(*config, "cdrecord"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Cannot read cdrecord (" + path("missing") + ")");
    EXPECT_EQ(failure->hint, ExpectedHint("/config/error/cdrecord.html"));
}

TEST_F(ToolCheck, ToolRunsCollectEveryLineAndTheResult) {
    // "one word" checks that an argument with a blank reaches the tool as a single $1. The second
    // line goes to standard error and must still be collected with the first.
    ToolOutput output = runTool(standIn("tool", "echo \"$1\"\necho \"$2\" >&2\nexit 3\n").c_str(), {"one word", "two"});
    EXPECT_EQ(output.lines, (std::vector<String>{"one word", "two"}));
    EXPECT_EQ(output.result, 3);
    // A program that cannot be started is reported through the result, not by an exception.
    EXPECT_EQ(runTool(path("missing").c_str(), {}).result, Process::kCannotExecute);
}

TEST_F(ToolCheck, AToolThatStaysSilentIsATimeout) {
    // The first line of output does not save the tool, as the silence after it exceeds the limit
    // of 1 passed below. With exec the shell becomes the sleep itself, so no child is left behind
    // holding the output open.
    std::string silent = standIn("silent", "echo started\nexec sleep 60\n");
    EXPECT_EQ(messageOf([&] { runTool(silent.c_str(), {}, 1); }), "timeout running " + silent);
}

TEST(VersionTexts, UTF8NamesWhenTheImageToolOffersThem) {
    struct Case {
        std::vector<String> listing;
        bool utf8;
    };
    // Two things count as an offer: a charset listed as "UTF-8" or "utf8", or the note about iconv
    // support, which the first listing has without naming UTF-8 anywhere. An empty listing offers
    // nothing.
    const Case cases[] = {
        {{"Unknown charset", "Known charsets are:", "cp437", "iso8859-1", "",
          "Additional input charsets are available for Joliet through the iconv support.",
          "Run \"iconv -l\" to display them."},
         true},
        {{"Known charsets are:", "iso8859-1", "UTF-8"}, true},
        {{"Known charsets are:", "iso8859-1", "utf8"}, true},
        {{"Known charsets are:", "cp437", "iso8859-1", "iso8859-15"}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(offersUTF8Names(c.listing), c.utf8) << c.listing.size();
}
