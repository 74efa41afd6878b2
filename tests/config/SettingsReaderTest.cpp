/*
 * Checks how settings text becomes a running configuration, from a single line up to a whole
 * start. The first tests call splitLine and applyLine directly, while the later ones write files
 * into the configuration directory, call load and look at active values, file modes and the status
 * text. A read takes the main settings file first and the root settings file after it, and for
 * ordinary items both share one record of which line set what. The log and the environment belong
 * to the whole process, so the tests that search log output set the level back to 0 when they are
 * done.
 */
#include "ConfigFixture.h"

#include "foundation/Log.h"

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The name is copied into a string at once, because the C library may reuse the record behind
// getpwuid for a later lookup. The same holds for the group below.
std::string currentUser() { return getpwuid(getuid())->pw_name; }
std::string currentGroup() { return getgrgid(getgid())->gr_name; }

// Gives the value applyLine stored as text, so that one table can compare flags, numbers and
// strings: a flag reads on or off, a number as its digits.
std::string loadedText(const Config& config, const char* name) { return valueText(config.item(config.getIndex(name)).loadedValue).str(); }

// A read after start-up, under the lock as a reload runs it.
void readAgain(Config& config) {
    // readSettings is called with the lock already held. Unlike load it counts as a later read, so
    // root settings found in the main file change nothing here.
    MutexGuard editor(config.settingsLock());
    config.readSettings();
}

}  // namespace

// The key ends at the first blank or equals sign, and the whole run of them that follows is
// skipped. So two equals signs, a tab and a third equals sign separate PORTNO from 2000 just as a
// single one does.
TEST(SplitLineTest, KeyAndValueAreSeparatedByAnyRunOfBlanksAndEquals) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    // Only a # in the first column makes a comment; after blanks it is an ordinary key, which
    // applyLine then refuses as an unknown symbol. Inside a value, equals signs, # and double
    // blanks stay, while blanks, tabs and the newline at its end go. A carriage return is not
    // stripped, so the value of cdrecordArgs keeps it.
    const Case cases[] = {
        {"portNo=2000\n", "portNo", "2000"},
        {"portNo = 2000\n", "portNo", "2000"},
        {"portNo 2000\n", "portNo", "2000"},
        {"PORTNO==\t=2000", "PORTNO", "2000"},
        {" \tportNo=2000\n", "portNo", "2000"},
        {"organization = My  #1 = best \t \n", "organization", "My  #1 = best"},
        {"eMailOnError=\n", "eMailOnError", ""},
        {"cdrecordArgs=-v\r\n", "cdrecordArgs", "-v\r"},
        {"# a comment = 1\n", "", ""},
        {"  # indented\n", "#", "indented"},
        {"\n", "", ""},
        {"   \t \n", "", ""},
    };
    for (const Case& c : cases) {
        SettingsLine line = splitLine(c.line);
        EXPECT_EQ(line.key, c.key) << c.line;
        EXPECT_EQ(line.value, c.value) << c.line;
    }
}

using ApplyLineTest = ConfigFixture;

// Keys are found whatever their case, and the type of the item decides how the value is read. For
// a flag TRUE and 0 become on and off, while verify holds a number and stores on as 1.
// maxOpenSessions also takes the word AUTO, which becomes 3.
TEST_F(ApplyLineTest, ItemLinesSetTheLoadedValueByTheItemsType) {
    struct Case {
        const char* key;
        const char* value;
        const char* item;
        const char* loaded;
    };
    const Case cases[] = {
        {"portNo", "2000", "portNo", "2000"},
        {"PORTNO", "2000", "portNo", "2000"},
        {"simulation", "TRUE", "simulation", "on"},
        {"ejectOnDone", "0", "ejectOnDone", "off"},
        {"verify", "on", "verify", "1"},
        {"mkisofsArgs", "-r -J", "mkisofsArgs", "-r -J"},
        {"debug", "", "debug", ""},
        {"maxOpenSessions", "AUTO", "maxOpenSessions", "3"},
        {"maxOpenSessions", "5", "maxOpenSessions", "5"},
    };
    for (const Case& c : cases) {
        // Each row needs its own Config: portNo and maxOpenSessions occur twice, and setting an
        // item a second time within one read fails.
        Config config(system());
        config.applyLine(7, c.key, c.value);
        EXPECT_EQ(loadedText(config, c.item), c.loaded) << c.key << "=" << c.value;
        // The item remembers the line that set it; the message about a repeated key quotes this
        // number.
        EXPECT_EQ(config.item(config.getIndex(c.item)).line, 7);
    }
}

TEST_F(ApplyLineTest, SpecialKeysSetDirectSettings) {
    struct Case {
        const char* key;
        const char* value;
        // The probe turns the setting into text, so flags, numbers and strings fit into one table;
        // a flag comes out as 0 or 1.
        std::function<std::string(const Config&)> probe;
        std::string expected;
    };
    // statusPortNo keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464. An empty maxCopies counts
    // as 0 and is no error. The old drive keys have no setting to look at, so their rows only
    // expect that the status stays 0. The log switches end up in the logLevel item: 3, 4 and 5 for
    // the three that are on, 1 for logVerbose off. The last row creates a drive item and finds it
    // again by its lower-case name.
    const Case cases[] = {
        {"eMailOnError", "burner@example.org", [](const Config& c) { return c.eMailOnError().str(); }, "burner@example.org"},
        {"imageOnTheFly", "off", [](const Config& c) { return std::to_string(c.imageOnTheFly()); }, "0"},
        {"LASER", "false", [](const Config& c) { return std::to_string(c.laser()); }, "0"},
        {"maxCopies", "4", [](const Config& c) { return std::to_string(c.maxCopies()); }, "4"},
        {"maxCopies", "", [](const Config& c) { return std::to_string(c.maxCopies()); }, "0"},
        {"organization", "Example Ltd.", [](const Config& c) { return c.organization().str(); }, "Example Ltd."},
        {"removeSessions", "on", [](const Config& c) { return std::to_string(c.removeSessions()); }, "1"},
        {"statusPortNo", "12412", [](const Config& c) { return std::to_string(c.statusPortNo()); }, "12412"},
        {"statusPortNo", "70000", [](const Config& c) { return std::to_string(c.statusPortNo()); }, "4464"},
        {"waitForCD", "3", [](const Config& c) { return std::to_string(c.waitForCD()); }, "3"},
        {"maxSpeed", "52", [](const Config& c) { return std::to_string(c.maxSpeed()); }, "8"},
        {"maxVerifySpeed", "52", [](const Config& c) { return std::to_string(c.maxSpeed()); }, "8"},
        {"CDwriters", "0,0,0", [](const Config& c) { return std::to_string(c.statusLevel()); }, "0"},
        {"cdrecordDevArg", "dev=", [](const Config& c) { return std::to_string(c.statusLevel()); }, "0"},
        {"CDROMs", "/dev/sr0", [](const Config& c) { return std::to_string(c.statusLevel()); }, "0"},
        // Outside the root settings file user and group change nothing.
        {"user", "nobody-at-all", [](const Config& c) { return c.user().str(); }, "quillond"},
        {"group", "nobody-at-all", [](const Config& c) { return c.group().str(); }, "quillond"},
        {"logRequests", "on", [](const Config& c) { return loadedText(c, "logLevel"); }, "3"},
        {"logVerbose", "on", [](const Config& c) { return loadedText(c, "logLevel"); }, "4"},
        {"logSubProcess", "on", [](const Config& c) { return loadedText(c, "logLevel"); }, "5"},
        {"logVerbose", "off", [](const Config& c) { return loadedText(c, "logLevel"); }, "1"},
        {"device.Plextor-0.CD-R", "12", [](const Config& c) { return std::to_string(c.getActiveInt("device.plextor-0.cd-r")); }, "12"},
    };
    for (const Case& c : cases) {
        Config config(system());
        config.applyLine(1, c.key, c.value);
        EXPECT_EQ(c.probe(config), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(ApplyLineTest, OlderDriveKeysAreOnlyNotedInTheLog) {
    // Alternating, so that the log folds no line into the one before.
    const std::pair<const char*, const char*> cases[] = {
        {"cdrecordDevArg", "CDwriters line found -> ignored"}, {"CDROM", "CDROMs line found"},
        {"CDwriter", "CDwriters line found -> ignored"},       {"CDROMs", "CDROMs line found"},
        {"CDwriters", "CDwriters line found -> ignored"},
    };
    // The notes are looked for on standard output, so the log is opened and its level raised to 2
    // before the first line is applied.
    theLog().openLog(true);
    theLog().setSettings({2, false, ""});
    for (const auto& [key, logged] : cases) {
        Config config(system());
        // The capture starts only after the Config is built, so the text searched below was
        // printed by applyLine.
        testing::internal::CaptureStdout();
        config.applyLine(1, key, "0,0,0");
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(logged), std::string::npos) << key << ": " << printed;
        EXPECT_EQ(config.statusLevel(), 0) << key;
    }
    // The log is shared by all tests of the process; without this the level would stay at 2 for
    // the ones that follow.
    theLog().setSettings({0, false, ""});
}

TEST_F(ApplyLineTest, HomeDirSetsTheEnvironment) {
    Config config(system());
    // This changes the environment of the process itself, so programs started from it later
    // inherit the new HOME.
    config.applyLine(1, "homeDir", path("home").c_str());
    EXPECT_STREQ(std::getenv("HOME"), path("home").c_str());
}

TEST_F(ApplyLineTest, BadLinesFailWithTheirReason) {
    // A new drive item needs the prefix device. in lower case: with a capital D the key is an
    // unknown symbol, although an existing drive item is found whatever the case. Retired keys
    // such as imageFile and maxStoreMBs have messages of their own that say what to do with the
    // line.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"portNo", "12x"}, "invalid integer <12x>"},
        {{"simulation", "yes"}, "invalid boolean"},
        {{"device.Plextor-0.CD", "fast"}, "invalid integer <fast>"},
        {{"Device.Plextor-0.CD", "12"}, "unknown symbol"},
        {{"imageFile", "/tmp/image"}, "now internal, remove line"},
        {{"maxStoreMBs", "100"}, ": use maxMBytesInSpoolDir (see Quillon/config.eg)"},
        {{"maxCopies", "3x"}, "invalid integer value"},
        {{"statusPortNo", "1 2"}, "invalid integer value"},
        {{"waitForCD", "ten"}, "invalid integer value"},
        {{"laser", "maybe"}, "invalid boolean"},
        {{"#", "indented"}, "unknown symbol"},
        {{"noSuchSetting", "1"}, "unknown symbol"},
    };
    for (const auto& item : cases) {
        const auto& line = item.first;
        Config config(system());
        // applyLine gives the bare reason. The file name, the line number and the quoted line
        // around it, as in the status text of the later tests, are added by the read that calls
        // it.
        EXPECT_EQ(messageOf([&] { config.applyLine(1, line.first, line.second); }), item.second) << line.first;
    }
}

TEST_F(ApplyLineTest, AnItemMayBeSetOncePerRead) {
    Config config(system());
    config.applyLine(3, "portNo", "2000");
    // The message spells the key as the second line does, but gives the number of the first line.
    // The refused line leaves the earlier value in place.
    EXPECT_EQ(messageOf([&] { config.applyLine(9, "PortNo", "3000"); }), "PortNo already set in line 3");
    EXPECT_EQ(loadedText(config, "portNo"), "2000");
}

TEST_F(ApplyLineTest, ADriveLineMayBeSetOncePerReadLikeAnyItem) {
    Config config(system());
    // This line both creates the item and sets it. Its line number has to be recorded here too, or
    // the second line would replace 24 by 48 without a word.
    config.applyLine(3, "device.Plextor-0.CD-R", "24");
    EXPECT_EQ(messageOf([&] { config.applyLine(9, "device.Plextor-0.CD-R", "48"); }),
              "device.Plextor-0.CD-R already set in line 3");
    EXPECT_EQ(loadedText(config, "device.Plextor-0.CD-R"), "24");
}

using ReadSettingsTest = ConfigFixture;

TEST_F(ReadSettingsTest, FirstStartCreatesTheFilesAndReadsThemBackWithoutProblems) {
    Config config(system());
    // There are no files yet, so load writes them and then reads what it wrote. Status 0 therefore
    // also shows that the written settings file holds no line that applyLine refuses.
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();

    std::string settings = readFile(conf("config"));
    EXPECT_TRUE(settings.starts_with("# Configuration of Quillon\n# See config.html for details\n"
                                     "# Programs, directories and the arguments of programs are set in " +
                                     conf("config-root") + "\n\n\n# 1. Features\n"))
        << settings;
    // The settings file may be read by every account, but the two message files checked below only
    // by their owner.
    EXPECT_EQ(mode(conf("config")), 0644);
    char name[256] = "";
    // gethostname need not end a name with a null when it cuts it short, so the array is zeroed
    // and its last byte is held back.
    gethostname(name, sizeof name - 1);
    std::string host = name;
    EXPECT_EQ(readFile(conf("greeting")), std::string("Welcome to the disc writing server on ") + host + ".\n" +
                                              "It is run by the administrator of " + host +
                                              ": ask them for an account, or when a disc did not come out right.\n");
    EXPECT_EQ(readFile(conf("waitForCD")),
              "Writer No. $writerNo ($writerType) is reserved for you for $reservedMinutes minutes.\n"
              "Put a CD-R(W) into its tray and close it; take the disc out only when the job has finished.\n");
    EXPECT_EQ(mode(conf("greeting")), 0600);
    EXPECT_EQ(mode(conf("waitForCD")), 0600);

    // The written file sets items, so a second read sees every key once.
    EXPECT_NE(config.item(config.getIndex("portNo")).line, -1);
    // A new read has to forget the line numbers of the one before; otherwise every key in the file
    // would fail as already set.
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
}

// The texts an earlier version made told every user only which file they
// were; untouched they give way to the new ones, changed they stay.
TEST_F(ReadSettingsTest, EarlierFirstStartTextsAreReplacedUnlessChanged) {
    // The earlier texts contained the path of their own file, so they have to be built from the
    // directory of this test to match.
    write(conf("greeting"), "Welcome to Quillon.\n\nThis is the contents of " + conf("greeting") + ".\n");
    write(conf("waitForCD"), "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                             "Please insert a CD-R(W) and wait until it is ejected!\n\nThis is the contents of " +
                                 conf("waitForCD") + ".\n");
    Config config(system());
    config.load("");
    EXPECT_TRUE(readFile(conf("greeting")).starts_with("Welcome to the disc writing server on "));
    EXPECT_TRUE(readFile(conf("waitForCD")).starts_with("Writer No. $writerNo ($writerType) is reserved for you"));

    // This text opens with the same line as the earlier one but goes on differently, so a match of
    // the beginning alone must not lead to its replacement.
    write(conf("greeting"), "Welcome to Quillon.\n\nAsk Tom in room 12.\n");
    config.load("");
    EXPECT_EQ(readFile(conf("greeting")), "Welcome to Quillon.\n\nAsk Tom in room 12.\n");
}

// The default account may not exist, or the root settings file may name
// another: what the first start makes must belong to the account the daemon
// drops to, or its own access check refuses it.
TEST_F(ReadSettingsTest, FirstStartFilesBelongToTheUserOfTheRootFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files to another user";
    const passwd* user = getpwnam("nobody");
    const group* group = getgrnam("nogroup");
    // Both lookups give a null pointer for an account the machine lacks, and the loop below reads
    // the ids through these pointers.
    ASSERT_TRUE(user && group);
    // Only the root file exists before the load. The four files checked below are made by load,
    // which has to give them to the account named here.
    write(conf("config-root"), "user=nobody\ngroup=nogroup\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    for (const char* name : {"config", "greeting", "waitForCD", "password"}) {
        struct stat status;
        ASSERT_EQ(::stat(conf(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, user->pw_uid) << name;
        EXPECT_EQ(status.st_gid, group->gr_gid) << name;
    }
}

TEST_F(ReadSettingsTest, ExistingMessageFilesAreKept) {
    // Neither text is one that an earlier first start made, so load has to leave both files as
    // they are.
    write(conf("greeting"), "Hello\n");
    write(conf("waitForCD"), "Wait\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(readFile(conf("greeting")), "Hello\n");
    EXPECT_EQ(readFile(conf("waitForCD")), "Wait\n");
}

TEST_F(ReadSettingsTest, ValuesBecomeActiveAndTheCopiesAndTheLogFollow) {
    write(conf("config"), "portNo = 2000\nlogLevel=3\ndebug=POST password\nsupportForm off\nmaxMBytesPerSession=700\n"
                          "organization=Example Ltd.\nsimulation=on\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.getActiveInt("portNo"), 2000);
    EXPECT_TRUE(config.getActiveBoolean("simulation"));
    // Some settings have accessors of their own beside the item table. They have to show the
    // values of this read just as getActiveInt does.
    EXPECT_EQ(config.logLevel(), 3);
    EXPECT_EQ(config.maxMBytesPerSession(), 700);
    EXPECT_FALSE(config.supportForm());
    EXPECT_EQ(config.debug(), String("POST password"));
    EXPECT_EQ(config.organization(), String("Example Ltd."));
    // load also hands the level, the support form flag and the debug text to the log, without a
    // further call.
    Log::Settings log = theLog().settings();
    EXPECT_EQ(log.logLevel, 3);
    EXPECT_FALSE(log.supportForm);
    EXPECT_EQ(log.debug, String("POST password"));
    // The editor starts from the values of the read before.
    MutexGuard editor(config.settingsLock());
    // portNo is active as 2000 by now, while the editor still gets 12411, the default that was
    // active before this load.
    EXPECT_EQ(config.editorValue(config.getIndex("portNo")), ConfigValue(12411));
}

TEST_F(ReadSettingsTest, FirstBadLineBecomesTheProblemAndTheRestStillApplies) {
    std::string text = "# settings\nportNo=2000\nbogus = 1\nimageFile=/tmp/x\n";
    for (int i = 0; i < 150; ++i) text += "alsoBogus=" + std::to_string(i) + "\n";
    text += "maxOpenConnections=7\n";
    write(conf("config"), text);
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusLevel(), 100);
    // The quoted line is put together from key and value, so the blanks around the equals sign in
    // the file are gone from the message.
    EXPECT_EQ(config.statusText().str(), "Error in " + conf("config") + ": line 3: \"bogus=1\": unknown symbol");
    EXPECT_EQ(config.getActiveInt("portNo"), 2000);
    EXPECT_EQ(config.getActiveInt("maxOpenConnections"), 7);
}

TEST_F(ReadSettingsTest, ARepeatedKeyNamesTheLineThatSetItFirst) {
    write(conf("config"), "\n\nportNo=2000\n\n\n\n\n\nportNo=3000\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusText().str(), "Error in " + conf("config") + ": line 9: \"portNo=3000\": portNo already set in line 3");
    EXPECT_EQ(config.getActiveInt("portNo"), 2000);
}

TEST_F(ReadSettingsTest, LongLinesAreReadAsSeveralCountedLines) {
    write(conf("config"), "organization=" + std::string(1100, 'x') + "\nportNo=2000\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.organization().length(), 1023 - 13);
    EXPECT_TRUE(config.statusText().startsWith(("Error in " + conf("config") + ": line 2: \"xxx").c_str()));
    EXPECT_EQ(config.item(config.getIndex("portNo")).line, 3);
}

TEST_F(ReadSettingsTest, RootFileAloneSetsUserAndGroup) {
    // The names are altered on purpose: if this file could set user or group, the checks of names
    // and ids below would fail.
    write(conf("config"), "user=" + currentUser() + "-not\ngroup=" + currentGroup() + "-not\nportNo=2000\n");
    write(conf("config-root"), "user = " + currentUser() + "\ngroup = " + currentGroup() + "\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.user().str(), currentUser());
    EXPECT_EQ(config.uid(), getuid());
    EXPECT_EQ(config.group().str(), currentGroup());
    EXPECT_EQ(config.gid(), getgid());
}

TEST_F(ReadSettingsTest, RootFileMayNotRepeatAKeyOfTheMainFile) {
    write(conf("config"), "# main\nportNo=2000\n");
    write(conf("config-root"), "user=" + currentUser() + "\nportNo=3000\n");
    Config config(system());
    config.load("");
    // For an ordinary item the line number set by the main file still stands when the root file is
    // read. Both numbers are 2 here, but the first counts lines of the root file and the last one
    // lines of the main file.
    EXPECT_EQ(config.statusText().str(),
              "Error in " + conf("config-root") + ": line 2: \"portNo=3000\": portNo already set in line 2");
    EXPECT_EQ(config.getActiveInt("portNo"), 2000);
    // The user line before the refused one has still been applied.
    EXPECT_EQ(config.uid(), getuid());
}

// A new tool or directory setting left out of the root settings would be
// open to the web editor again.
TEST_F(ReadSettingsTest, EverySettingNamingAProgramOrADirectoryBelongsToTheRootFile) {
    Config config(system());
    // Going through the whole item table makes the rule hold for settings added later: a name
    // ending in Path, Dir or Args has to be known to isRootSetting.
    for (int i = 0; i < config.itemCount(); ++i) {
        std::string name = config.item(i).name.str();
        // maxMBytesInSpoolDir is a size.
        bool namesOne = name.ends_with("Path") || (name.ends_with("Dir") && !name.starts_with("maxMBytes")) ||
                        name.ends_with("Args");
        if (namesOne) {
            EXPECT_TRUE(isRootSetting(name)) << name;
        }
    }
    // Not all of these end like a program or directory setting, so they are checked by name.
    // HTTPDIR shows that case does not matter.
    for (const char* name : {"devices", "PAM", "homeDir", "HTTPDIR", "adminUsers"}) EXPECT_TRUE(isRootSetting(name)) << name;
    for (const char* name : {"portNo", "organization", "logoURL", "CSSFile", "showUsers"}) EXPECT_FALSE(isRootSetting(name)) << name;
}

// Older installations name their programs in the settings file: that still
// counts at start-up, but the daemon's user, who may write the file, cannot
// change a program or a directory by a later read.
TEST_F(ReadSettingsTest, RootSettingsOfTheSettingsFileCountAtStartUpOnlyAndTheRootFileWins) {
    write(conf("config"), "mpg123Path=/opt/old/mpg123\nhttpDir=/srv/old-pages\nportNo=2000\n");
    // httpDir now stands in both files. For a root setting that is no repeated key, as it would be
    // for portNo: the value of the root file is taken.
    write(conf("config-root"), "user=" + currentUser() + "\nhttpDir=/srv/pages\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.getActiveValue("mpg123Path"), "/opt/old/mpg123");
    EXPECT_EQ(config.getActiveValue("httpDir"), "/srv/pages");

    // Three values change in the file the daemon's user may write, but only portNo, an ordinary
    // setting, may follow in a later read.
    write(conf("config"), "mpg123Path=/srv/spool/upload/run.sh\nhttpDir=/\nportNo=3000\n");
    theLog().openLog(true);
    theLog().setSettings({2, false, ""});
    testing::internal::CaptureStdout();
    readAgain(config);
    std::string log = testing::internal::GetCapturedStdout();
    theLog().setSettings({0, false, ""});
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.getActiveInt("portNo"), 3000);
    // The root file does not name this program, so the read has to carry over the value from
    // start-up.
    EXPECT_EQ(config.getActiveValue("mpg123Path"), "/opt/old/mpg123");
    EXPECT_EQ(config.getActiveValue("httpDir"), "/srv/pages");
    EXPECT_NE(log.find("mpg123Path in " + conf("config") + " is read at start-up only; its place is " + conf("config-root")),
              std::string::npos)
        << log;

    // The root file counts in later reads too, so an administrator can name another program
    // without a new start.
    write(conf("config-root"), "user=" + currentUser() + "\nmpg123Path=/usr/bin/mpg123\nhttpDir=/srv/pages\n");
    readAgain(config);
    EXPECT_EQ(config.getActiveValue("mpg123Path"), "/usr/bin/mpg123");
}

// Settings of the set-user-id helpers: numbers, and only in the root file.
TEST_F(ReadSettingsTest, HelperSettingsAreNumbersOfTheRootFile) {
    for (std::string key : {"PAMminimumUid", "maxRealtimePriority"}) {
        // The value is no number, yet the status stays 0: for these keys the main file's value is
        // not even checked.
        write(conf("config"), key + "=anything\n");
        write(conf("config-root"), key + "=50\n");
        Config config(system());
        config.load("");
        EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
        // The last character is the letter O and not a zero, so this read has to report the line.
        write(conf("config-root"), key + "=5O\n");
        readAgain(config);
        EXPECT_EQ(config.statusText().str(),
                  "Error in " + conf("config-root") + ": line 1: \"" + key + "=5O\": invalid integer value");
    }
}

TEST_F(ReadSettingsTest, UnknownUserInTheRootFileIsTheProblem) {
    write(conf("config-root"), "user=no-such-user-here\n");
    Config config(system());
    config.load("");
    // The account is looked up while its line is applied, so the problem can name the file and the
    // line.
    EXPECT_EQ(config.statusText().str(),
              "Error in " + conf("config-root") + ": line 1: \"user=no-such-user-here\": Unknown user: no-such-user-here");
}

TEST_F(ReadSettingsTest, MissingDefaultUserFallsBackToIdZero) {
    // If either account exists, its lookup succeeds and the fallback is not reached.
    if (getpwnam("quillond") || getgrnam("quillond")) GTEST_SKIP() << "this machine has a quillond account";
    Config config(system());
    config.load("");
    EXPECT_EQ(config.uid(), 0u);
    // The name is the one that belongs to id 0 and no longer the missing default, so name and
    // number agree.
    EXPECT_EQ(config.user(), userName(0));
    EXPECT_EQ(config.gid(), 0u);
    EXPECT_EQ(config.group(), groupName(0));
}

TEST_F(ReadSettingsTest, AFileThatCannotBeCreatedStartsTheServerOnDefaults) {
    // The directory does not exist, so neither the settings file nor the password file can be
    // created.
    setEnv("CONFIGDIR", path("missing"));
    Config config(system());
    testing::internal::CaptureStdout();
    config.load("");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.statusLevel(), 100);
    // The failure to write the password is only printed and does not replace this first problem.
    EXPECT_EQ(config.statusText().str(), "Cannot create configFile " + path("missing/config"));
    EXPECT_EQ(config.getActiveInt("portNo"), 12411);
    // The password bootstrap cannot write either: that escapes the load.
    EXPECT_EQ(printed, "Config::load(): Cannot write password to " + path("missing/password") + "\n");
}

TEST_F(ReadSettingsTest, DeviceItemsAddedByTheFileStayAcrossReads) {
    write(conf("config"), "device.Plextor-0.CD-R=24\n");
    Config config(system());
    config.load("");
    EXPECT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
    // An entry put in by hand, so that the empty list below shows that the read cleared it.
    config.devices().push_back(Device{});
    write(conf("config"), "portNo=2000\n");
    config.load("");
    // The line is gone from the file, but the item it once created remains in the table.
    EXPECT_GE(config.findIndex("device.Plextor-0.CD-R"), 0);
    // Detection fills the drive list again after every read.
    EXPECT_TRUE(config.devices().empty());
    EXPECT_EQ(config.statusLevel(), 0);
}

using PasswordTest = ConfigFixture;

TEST_F(PasswordTest, BootstrapReplacesAMissingOrPlaceholderPasswordWithEightCapitals) {
    // The empty optional stands for a missing file, the other one for a file that holds the
    // placeholder. Both have to end with a new password.
    for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("plumtree")}) {
        if (before) write(conf("password"), *before);
        Config config(system());
        config.load("");
        std::string password = readFile(conf("password"));
        ASSERT_EQ(password.size(), 8u);
        for (char c : password) EXPECT_TRUE(c >= 'A' && c <= 'Z') << password;
        EXPECT_EQ(mode(conf("password")), 0600);
        EXPECT_EQ(config.readPassword(), String(password));
        std::filesystem::remove(conf("password"));
    }
}

TEST_F(PasswordTest, AStoredPasswordIsKeptAndReadUpToTheFirstControlCharacter) {
    // The newline is the first control character, so readPassword stops after 11 characters, the
    // blank between the words included. The file itself keeps its second line.
    write(conf("password"), "Secret word\nsecond line");
    Config config(system());
    config.load("");
    EXPECT_EQ(readFile(conf("password")), "Secret word\nsecond line");
    EXPECT_EQ(config.readPassword(), String("Secret word"));
}

TEST_F(PasswordTest, ThePlaceholderIsASetting) {
    write(conf("config"), "passwordPlaceholder=changeme\n");
    // With another placeholder configured, the default one counts as a real password and is kept.
    // For this the settings have to be read before the password file is examined.
    write(conf("password"), "plumtree");
    Config config(system());
    config.load("");
    EXPECT_EQ(readFile(conf("password")), "plumtree");
    write(conf("password"), "changeme");
    config.load("");
    EXPECT_NE(readFile(conf("password")), "changeme");
}

TEST_F(PasswordTest, WritingMakesAnExistingFilePrivate) {
    write(conf("password"), "old");
    ::chmod(conf("password").c_str(), 0644);
    Config config(system());
    // The mode given when a file is opened applies only if that creates it, so for this file,
    // which already has mode 0644, writePassword has to set 0600 itself.
    config.writePassword("NEWPASS");
    EXPECT_EQ(readFile(conf("password")), "NEWPASS");
    EXPECT_EQ(mode(conf("password")), 0600);
    EXPECT_FALSE(Config(system()).readPassword() == std::nullopt);
    // Without a file the result is an empty optional, which callers can tell from an empty
    // password.
    setEnv("CONFIGDIR", path("missing"));
    EXPECT_EQ(Config(system()).readPassword(), std::nullopt);
}
