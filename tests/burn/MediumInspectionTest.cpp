// The inspection of the disc in a job's writer, run in this process on a
// simulated drive: which discs a job accepts, the multisession numbers and
// the wait for a disc to show up.
#include "JobFixture.h"

#include "burn/MediumInspection.h"
#include "config/Config.h"
#include "tests/common/ConfigChanges.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

// One simulated drive, number 0, is configured as the device and attached to the job. The
// inspection functions write what they find into slot, and test.client gathers the lines sent to
// the client.
class MediumInspectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives.control("create");
        // The simulation programs find the drive's state through this variable. It belongs to the
        // whole process, so TearDown has to take it back.
        setenv("QLNSIM_DIR", drives.dir().c_str(), 1);
        config.set("simulation", true);
        config.set("writeProtection", true);
        config.set("cdrecordSimulationPath", String(binDir() + "/cdrecord-dummy"));
        config.set("verifySimulationPath", String(binDir() + "/Qlnverify-dummy"));
        Device device;
        device.address = "0,0,0";
        device.rawDevice = "/dev/sr0";
        device.name = "QLNSIM DVDRW SIM-1 1.00";
        config.setDevices({device});
        // Taken after the changes above, so that the job starts with the simulation paths and the
        // device in its settings.
        test.setup.settings = theConfig().settings();
        test.job.attach(0, slot);
    }

    void TearDown() override { unsetenv("QLNSIM_DIR"); }

    SimulatedDrives drives;
    ConfigChanges config;
    // Declared before test, and so destroyed after it: the job is attached to this slot and must
    // not outlive it.
    WriterSlot slot;
    TestJob test;
};

}  // namespace

TEST_F(MediumInspectionTest, AcceptsOrRefusesTheDiscByTypeContentsAndKey) {
    struct Case {
        const char* name;
        bool writeProtection;
        // A user ID is read from text such as "Key: abc, Quillon": the prefix in either case, a
        // colon, a blank, then the key up to a comma. Without the comma the key comes out empty
        // (903 with nothing behind it); without the blank there is no key at all.
        const char* preparer;  // of the disc's session; none: a blank disc
        const char* medium;
        // With protection on, rejectEmptyCD refuses a blank disc (902) and rejectWithoutUserID a
        // written one without a key (904), while a blank one passes the latter. With protection
        // off, rejectEmptyCD has no effect on the written disc tried here, and rejectWithoutUserID
        // refuses written discs as not empty.
        bool rejectEmptyCD, rejectWithoutUserID;
        // Compared without regard to case, so "ABC" accepts the disc of "abc". A disc without a
        // key passes when this is empty and no user ID is demanded.
        const char* acceptKey;
        bool accepted;
        std::vector<std::string> lines;  // all numbered and hint lines, in order
    };
    const char* blank = nullptr;
    const Case cases[] = {
        {"key in another case", true, "Key: abc, Quillon", "", false, false, "ABC", true,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "903 abc"}},
        {"prefix in another case", true, "KEY: abc, Quillon", "", false, true, "abc", true,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "903 abc"}},
        {"other key", true, "Key: abc, Quillon", "", false, false, "abd", false,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "903 abc",
          "905 invalid user ID \"abc\" -> eject"}},
        {"a key needs its comma", true, "Key: abc", "", false, false, "abc", false,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "903 ",
          "905 invalid user ID \"\" -> eject"}},
        {"no blank after the colon is no key", true, "KEY:abc, Quillon", "", false, true, "abc", false,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID...", "904 no user ID -> eject"}},
        {"no key, not asked for", true, "somebody", "", false, false, "", true,
         {"HINT Medium detected. Reading TOC...", "HINT Medium not empty. Reading user ID..."}},
        {"blank, empty discs refused", true, blank, "", true, false, "", false,
         {"HINT Medium detected. Reading TOC...", "902 medium is blank -> eject"}},
        {"blank", true, blank, "", false, true, "", true, {"HINT Medium detected. Reading TOC..."}},
        {"other medium", true, blank, "CD-R", false, false, "", false, {"901 CD-RW", "901 CD-R expected, CD-RW found -> eject"}},
        {"same medium, told by the ATIP", true, blank, "CD-RW", false, false, "", true, {"HINT Medium detected. Reading TOC..."}},
        {"no protection: any disc, TOC unread", false, "Key: abc, Quillon", "", true, false, "abd", true, {}},
        {"no protection, empty disc wanted", false, "somebody", "", false, true, "", false, {"HINT not empty -> eject"}},
        {"no protection, empty disc found", false, blank, "", false, true, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.set("writeProtection", c.writeProtection);
        // The job looks at its setup, not at the configuration, so the changed protection has to
        // be handed over again.
        test.setup.settings = theConfig().settings();
        // An accepted disc of the case before is still in the drive and has to make room.
        drives.control("remove 0");
        if (c.preparer)
            drives.insertWrittenDisc(0, "CD-RW", c.preparer);
        else
            drives.control("insert 0 CD-RW");
        // All cases share the slot. Without the reset, the type or blank state found on the
        // previous disc could decide this case.
        slot.medium = MediumInfo();
        test.order.changeAcceptance([&](Acceptance& answers) {
            answers.medium = c.medium;
            answers.rejectEmptyCD = c.rejectEmptyCD;
            answers.rejectWithoutUserID = c.rejectWithoutUserID;
            answers.acceptKey = c.acceptKey;
        });
        EXPECT_EQ(isMediumOK(test.job), c.accepted);
        EXPECT_EQ(test.client.lines(), c.lines);
        // A refusal has to open the tray as its last line announces; an accepted disc must stay in
        // for the burn.
        EXPECT_EQ(drives.show(0, "tray"), c.accepted ? "closed" : "open");
    }
}

// Addresses on the disc count blocks of 2 KB, and the hint carries twice their value: a next
// writable block 10000 would be sent as "HINT msinfo 0 20000".
TEST_F(MediumInspectionTest, MultisessionNumbersAreSentInKilobytes) {
    drives.control("insert 0 CD-R");
    readMultisessionInfo(test.job);
    EXPECT_EQ(test.client.lines(), std::vector<std::string>{"HINT msinfo 0 0"});
    EXPECT_EQ(slot.medium.nextWritable, 0);

    // A first session left open for more.
    std::string file = drives.dir() + "/file.txt";
    writeFile(file, "data\n");
    // -multi leaves the session open, which gives the disc a next writable address. The cd makes
    // the relative names and QLNSIM_DIR=. point at the simulated drive's directory, and the &&
    // chain lets a failure of any step reach the ASSERT below.
    std::string write = "cd '" + drives.dir() + "' && genisoimage -quiet -R -o s1.iso file.txt && QLNSIM_DIR=. '" + binDir() +
                        "/cdrecord-dummy' dev=0,0,0 -multi s1.iso >/dev/null 2>&1";
    ASSERT_EQ(system(write.c_str()), 0);
    readMultisessionInfo(test.job);
    const MediumInfo& medium = slot.medium;
    EXPECT_EQ(medium.lastSessionStart, 0);
    // The address depends on the size of the image, so no fixed number is expected here; the hint
    // is checked against the same field instead.
    EXPECT_GT(medium.nextWritable, 0);
    // The first hint is not expected again: lines() hands out what was sent since it was last
    // called.
    EXPECT_EQ(test.client.lines(), std::vector<std::string>{"HINT msinfo 0 " + std::to_string(medium.nextWritable * 2)});
}

TEST_F(MediumInspectionTest, TheTocTellsWhetherTheDiscIsBlankAndWhereItsLastTrackStarts) {
    drives.control("insert 0 CD-R");
    readTOC(test.job);
    EXPECT_EQ(slot.medium.blank, true);
    EXPECT_TRUE(slot.burnFree);
    drives.control("remove 0");
    drives.insertWrittenDisc(0, "CD-RW", "somebody");
    // slot.medium is not reset in between, so this reading itself has to replace the blank state
    // left by the first disc.
    readTOC(test.job);
    EXPECT_EQ(slot.medium.blank, false);
    EXPECT_EQ(slot.medium.lastSessionStart, 0);
}

TEST_F(MediumInspectionTest, AClosedEmptyDriveIsOpenedOnlyWhenAsked) {
    // True means that no disc was found. The second argument asks for the tray to be opened in
    // that case, so the first call must leave it closed.
    EXPECT_TRUE(noDisc(test.job, false));
    EXPECT_EQ(drives.show(0, "tray"), "closed");
    EXPECT_TRUE(noDisc(test.job, true));
    EXPECT_EQ(drives.show(0, "tray"), "open");
    drives.control("insert 0 CD-R");
    // A drive that is still getting ready must not pass for an empty one, or a disc just inserted
    // would be reported missing.
    drives.control("fault 0 becoming-ready 1");
    EXPECT_FALSE(noDisc(test.job, true));  // asked again after the drive became ready
}
