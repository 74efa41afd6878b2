/*
 * Tests the commands that set burn options, and the user name a connection gets from its system
 * and user commands. The first tests talk to a real daemon and can judge only its replies. The
 * later ones run a LocalServer inside the test process, where context() shows what a command
 * really stored. Options belong to a connection, so a new client or LocalServer starts without the
 * settings of an earlier one.
 */
#include "LocalServer.h"
#include "config/Config.h"
#include "daemon/FeatureHints.h"
#include "tools/fixture/DaemonFixture.h"

#include <gtest/gtest.h>

using namespace qlntest;

namespace {
// The daemon is started once for all tests of this fixture, while each test has its own client.
// SetUp reads the greeting away, so that the first command does not take it for its reply.
class OptionCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = new Daemon(); }
    static void TearDownTestSuite() { delete daemon; }
    void SetUp() override { client.greeting(); }

    static Daemon* daemon;
    // Runs for each test object, after SetUpTestSuite has set the daemon pointer.
    Client client{daemon->port()};
};
Daemon* OptionCommands::daemon = nullptr;

struct Case {
    const char* line;
    const char* reply;
};
}  // namespace

TEST_F(OptionCommands, WrongArgumentsGetTheUsageTexts) {
    // A number must be the whole argument and in range: "8x" is refused, 99999999999 does not fit
    // an int, and 0 and 11 copies lie just outside the range that ends at 10.
    const Case cases[] = {
        {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD-R-DL | DVD+R-DL | BD-R | BD-RE]"},
        {"setMedium CD-R CD-RW", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD-R-DL | DVD+R-DL | BD-R | BD-RE]"},
        {"setVolumeID", "ERR setVolumeID <ID>"},
        {"setVolumeID a b", "ERR setVolumeID <ID>"},
        {"setBootImage", "ERR setBootImage <filename>"},
        {"setAcceptKey", "ERR setAcceptKey <key>"},
        {"setWriteProtection", "ERR setWriteProtection <key>"},
        {"setProjectInfo me you label", "ERR setProjectInfo <from> <to> <label> <contents>"},
        {"setProjectInfo a b c d e", "ERR setProjectInfo <from> <to> <label> <contents>"},
        {"setCopies", "ERR missing or invalid argument"},
        {"setCopies 0", "ERR missing or invalid argument"},
        {"setCopies 11", "ERR missing or invalid argument"},
        {"setCopies two", "ERR missing or invalid argument"},
        {"setCopies 2 3", "ERR missing or invalid argument"},
        {"setSpeed", "ERR missing or invalid argument"},
        {"setSpeed 8x", "ERR missing or invalid argument"},
        {"setSpeed 99999999999", "ERR missing or invalid argument"},
        {"setBootImage boot/../../etc/passwd", "ERR file name contains /../"},
        {"setBootImage ..", "ERR file name contains /../"},
    };
    // command() returns every line of the reply, so an extra line would fail the test too.
    for (const Case& c : cases) EXPECT_EQ(client.command(c.line), std::vector<std::string>{c.reply}) << c.line;
}

TEST_F(OptionCommands, GoodArgumentsAreAnsweredWithOk) {
    // These are the accepted sides of the limits: 10 copies, a negative speed, surplus words after
    // a flag, and a path part of three dots, which is not "..". "setWriter" needs no argument.
    const char* lines[] = {"resetOptions",          "setBlankTOC",       "setBurnOffline now",  "setCloseCD",
                           "setDAO",                "setDVDVideo",       "setFormat",           "setHFS",
                           "setHideContents",       "setJoliet",         "setLaserOff",         "setRejectEmptyCD",
                           "setRejectWithoutUserID", "setRockRidge",     "setShowCdrecord",     "setShowMkisofs",
                           "setCopies 10",          "setSpeed 40",       "setSpeed -4",         "setVerify",
                           "setOverburn",           "setMedium CD-R",    "setMedium CD-RW",     "setVolumeID MyDisc",
                           "setBootImage /boot/a/.../img", "setAcceptKey k", "setWriteProtection k", "setWaitForEmptyCD",
                           "setWriter",             "setWriter W1",      "setProjectInfo a b c d"};
    for (const char* line : lines) EXPECT_EQ(client.command(line), std::vector<std::string>{"OK "}) << line;
}

TEST_F(OptionCommands, DVDMediaNeedAWriterForThem) {
    // No drive writes DVDs here; a type in other letters is no CD type either.
    const Case cases[] = {
        {"setMedium DVD+R", "ERR No DVD+R writer available!"},
        {"setMedium DVD-RW", "ERR No DVD-RW writer available!"},
        {"setMedium cd-r", "ERR No cd-r writer available!"},
    };
    for (const Case& c : cases) EXPECT_EQ(client.reply(c.line), c.reply) << c.line;
}

TEST_F(OptionCommands, CancelAndAcceptanceOutsideAJobAnswerNothing) {
    // Nothing is read after these lines, so a reply to one of them would arrive ahead of the
    // answer to noop.
    for (const char* line : {"cancel", "CANCEL now", "setAcceptEmptyCD", "setAcceptKey2", "setAcceptKey2 key", "setAcceptMedium",
                             "setAcceptWithoutUserID"})
        client.send(line);
    EXPECT_EQ(client.command("noop"), std::vector<std::string>{"OK "});
}

TEST(OptionSettings, DisabledFeaturesRefuseTheirOptions) {
    // Both "off" and "0" switch a feature off. The setMedium reply differs from the one for a
    // missing writer, so the switch is looked at before the drives are.
    Daemon daemon(DaemonOptions{.settings = {{"DVDSupport", "off"}, {"verify", "0"}}});
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("setMedium DVD+R"), "ERR DVD+R support disabled!");
    EXPECT_EQ(client.reply("setVerify"), "ERR not supported");
    EXPECT_EQ(client.reply("setMedium CD-R"), "OK ");
}

TEST(OptionValues, SpeedIsClampedToTheServersMaximumOnly) {
    LocalServer server;
    // The maximum here is 8: 40 comes down to 8 and 5 stays. There is no lower bound, so 0 and -3
    // are stored as given.
    for (auto [line, speed] : {std::pair{"setSpeed 40", 8}, {"setSpeed 8", 8}, {"setSpeed 5", 5}, {"setSpeed 0", 0}, {"setSpeed -3", -3}}) {
        ASSERT_EQ(server.reply(line), "OK ");
        EXPECT_EQ(server.context().options.speed, speed) << line;
    }
    ASSERT_EQ(server.reply("setSpeed x"), "ERR missing or invalid argument");
    // The refused argument leaves the -3 of the last good command in place.
    EXPECT_EQ(server.context().options.speed, -3);
}

TEST(OptionValues, KeysAndVolumeIDsKeepTheirFirst32Characters) {
    LocalServer server;
    std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_EQ(server.reply("setVolumeID " + long40), "OK ");
    // The first 32 characters are the ten digits and the letters a to v. The longer value is cut
    // without an error.
    EXPECT_EQ(server.context().options.volumeID, long40.substr(0, 32).c_str());
    ASSERT_EQ(server.reply("setAcceptKey " + long40), "OK ");
    EXPECT_EQ(server.context().options.acceptKey, long40.substr(0, 32).c_str());
    // setAcceptKey sets the write protection key as well, but setWriteProtection below changes
    // only its own and leaves the accept key alone.
    EXPECT_EQ(server.context().options.writeProtectionKey, long40.substr(0, 32).c_str());
    ASSERT_EQ(server.reply("setWriteProtection short"), "OK ");
    EXPECT_EQ(server.context().options.writeProtectionKey, "short");
    EXPECT_EQ(server.context().options.acceptKey, long40.substr(0, 32).c_str());
    // Without a key this clears the accept key stored before, and it also turns on
    // rejectWithoutUserID.
    ASSERT_EQ(server.reply("setWaitForEmptyCD"), "OK ");
    EXPECT_EQ(server.context().options.acceptKey, "");
    EXPECT_TRUE(server.context().options.rejectWithoutUserID);
}

TEST(OptionValues, FlagCommandsSetTheirFlagOnly) {
    // Pointers to members let one loop send each command and then look at every flag in the table,
    // so a command that also touches another flag is caught.
    struct FlagCase {
        const char* command;
        bool BurnOptions::*flag;
    } cases[] = {
        {"setBlankTOC", &BurnOptions::blankTOC},       {"setBurnOffline", &BurnOptions::burnOffline},
        {"setDAO", &BurnOptions::dao},                 {"setDVDVideo", &BurnOptions::dvdVideo},
        {"setFormat", &BurnOptions::format},           {"setHFS", &BurnOptions::hfs},
        {"setHideContents", &BurnOptions::hideContents}, {"setLaserOff", &BurnOptions::laserOff},
        {"setRejectEmptyCD", &BurnOptions::rejectEmptyCD}, {"setRejectWithoutUserID", &BurnOptions::rejectWithoutUserID},
        {"setCloseCD", &BurnOptions::closeCD},         {"setJoliet", &BurnOptions::joliet},
        {"setRockRidge", &BurnOptions::rockRidge},
    };
    LocalServer server;
    // At this protocol level resetOptions leaves closeCD, joliet and rockRidge off. At level 1 it
    // turns them on, and the check that only one flag is set would fail.
    ASSERT_EQ(server.reply("setProtocol 4"), "OK ");
    for (const FlagCase& c : cases) {
        ASSERT_EQ(server.reply("resetOptions"), "OK ");
        ASSERT_EQ(server.reply(c.command), "OK ");
        for (const FlagCase& other : cases) EXPECT_EQ(server.context().options.*other.flag, other.flag == c.flag) << c.command << " / " << other.command;
    }
}

TEST(OptionValues, OtherOptionsStoreTheirArguments) {
    LocalServer server;
    ASSERT_EQ(server.reply("setCopies 3"), "OK ");
    ASSERT_EQ(server.reply("setCopies 11"), "ERR missing or invalid argument");
    EXPECT_EQ(server.context().options.copies, 3);  // a rejected number is not kept
    ASSERT_EQ(server.reply("setBootImage //boot/isolinux.bin"), "OK ");
    // Leading slashes are dropped, both of them here.
    EXPECT_EQ(server.context().options.bootImage, "boot/isolinux.bin");
    ASSERT_EQ(server.reply("setProjectInfo me you label contents"), "OK ");
    EXPECT_EQ(server.context().options.projectInfo, (std::array<String, 4>{"me", "you", "label", "contents"}));
    ASSERT_EQ(server.reply("setWriter W2"), "OK ");
    EXPECT_EQ(server.context().options.writer, "W2");
    ASSERT_EQ(server.reply("setWriter"), "OK ");
    EXPECT_EQ(server.context().options.writer, "");
    ASSERT_EQ(server.reply("setMedium CD-RW"), "OK ");
    EXPECT_EQ(server.context().options.medium, "CD-RW");
    ASSERT_EQ(server.reply("setMedium DVD+R"), "ERR No DVD+R writer available!");
    // The refused DVD+R leaves the medium chosen before.
    EXPECT_EQ(server.context().options.medium, "CD-RW");
    // The command is answered with OK even though the option stays off.
    ASSERT_EQ(server.reply("setOverburn"), "OK ");
    EXPECT_FALSE(server.context().options.overburn);  // overburnSupport is off by default
}

TEST(OptionValues, ResetFollowsTheProtocolLevelAndKeepsIt) {
    LocalServer server;
    ASSERT_EQ(server.reply("setVolumeID disc"), "OK ");
    // Set directly in the context, to show that a reset leaves this field alone while it clears
    // the volume ID.
    server.context().options.infTracks = true;
    ASSERT_EQ(server.reply("setProtocol 4"), "OK ");
    ASSERT_EQ(server.reply("resetOptions"), "OK ");
    // A reference, so the checks after the second reset read the new values.
    const BurnOptions& options = server.context().options;
    EXPECT_EQ(options.protocol, 4);
    EXPECT_TRUE(options.infTracks);
    EXPECT_EQ(options.volumeID, "");
    EXPECT_FALSE(options.closeCD || options.joliet || options.rockRidge);
    ASSERT_EQ(server.reply("setProtocol 1"), "OK ");
    ASSERT_EQ(server.reply("resetOptions"), "OK ");
    EXPECT_TRUE(options.closeCD && options.joliet && options.rockRidge);
}

TEST(IdentityRule, FirstUserReportNamesTheConnection) {
    // The name is fixed by the first user command: a later one changes nothing, and a system
    // command that comes after it is too late, which gives "unknown-joe". Only the first word of
    // the system counts, and noID in any case of letters drops the number. In "../../etc" the
    // leading "." and each "/" become "_", which gives "_._.._etc".
    struct RuleCase {
        std::vector<const char*> lines;
        const char* user;
    } cases[] = {
        {{"system Linux", "user noID joe", "user 42 jim"}, "Linux-joe"},
        {{"system Linux 6.1", "user 1000 joe"}, "Linux-1000-joe"},
        {{"user NOID joe", "system Linux"}, "unknown-joe"},
        {{"system Linux", "user"}, "Linux-unknown"},
        // The name becomes part of paths: no "/" and no leading ".".
        {{"system ../../etc", "user 0 x/y"}, "_._.._etc-0-x_y"},
        {{"system .", "user noID x"}, "_-x"},
        // Nor an escaped line end or another control character, which would split record lines.
        {{"setProtocol 4", "system Linux", "user noID a%0Ab%09c%7Fd%0D"}, "Linux-a_b_c_d_"},
        {{"system Linux"}, "unknown"},
    };
    for (const RuleCase& c : cases) {
        // A new server for each case, because a connection keeps its first user report.
        LocalServer server;
        for (const char* line : c.lines) ASSERT_EQ(server.reply(line), "OK ") << line;
        EXPECT_EQ(server.context().identity.user, c.user) << c.lines.back();
    }
}

namespace {
// Two drives in the device table for the length of a test.
class DVDWriters : public ::testing::Test {
protected:
    void SetUp() override {
        Device first, second;
        // Speeds are indexed by medium type, and a drive counts as a writer for the types that
        // have a speed here. The two drives share no type, so the list in the test below must join
        // both.
        first.speeds[static_cast<int>(MediumType::DVDR)] = 4;
        first.speeds[static_cast<int>(MediumType::DVDPlusR)] = 8;
        first.speeds[static_cast<int>(MediumType::CDR)] = 16;
        second.speeds[static_cast<int>(MediumType::DVDPlusRW)] = 2;
        second.speeds[static_cast<int>(MediumType::DVDPlusRDL)] = 4;
        second.speeds[static_cast<int>(MediumType::BDR)] = 6;
        changes.setDevices({first, second});
    }

    ConfigChanges changes;  // puts the device table back
};
}  // namespace

TEST_F(DVDWriters, ListTheirMediaAndAcceptOnlyWholeNames) {
    LocalServer server;
    // The list follows an order of its own and not that of the drives, and it leaves out CD-R
    // though the first drive has a speed for it.
    EXPECT_EQ(supportedMedia(*theConfig().settings()), "DVD-R DVD+R DVD+RW DVD+R-DL BD-R");
    ASSERT_EQ(server.reply("setProtocol 4"), "OK ");
    // "R" and "DVD+R DVD+RW" both occur as text inside the list above, so a plain substring search
    // would accept them. The %20 stands for the space that makes two names one argument.
    const Case cases[] = {
        {"setMedium DVD+RW", "OK "},
        {"setMedium BD-R", "OK "},
        {"setMedium DVD+R-DL", "OK "},
        {"setMedium BD-RE", "ERR No BD-RE writer available!"},
        {"setMedium DVD-R", "OK "},
        {"setMedium DVD-RW", "ERR No DVD-RW writer available!"},
        {"setMedium R", "ERR No R writer available!"},
        {"setMedium DVD+R%20DVD+RW", "ERR No DVD+R DVD+RW writer available!"},
    };
    for (const Case& c : cases) EXPECT_EQ(server.reply(c.line), c.reply) << c.line;
    // DVD-R was the last medium accepted; the three refusals after it changed nothing.
    EXPECT_EQ(server.context().options.medium, "DVD-R");
}
