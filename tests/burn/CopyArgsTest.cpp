/*
 * Checks the argument lists that the cdrecord and cdrdao copy builders derive from a CopyWrite.
 * copyWrite() fills in only the drive fields, so the other expected words come from the struct's
 * defaults or from a case's own changes. Whole lists are compared, so a change in word order fails
 * too.
 */
#include "burn/CopyArgs.h"

#include "tests/process/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

CopyWrite copyWrite() {
    CopyWrite c;
    c.readerDevice = "/dev/sr1";
    c.readerAddress = "0,1,0";
    c.writerAddress = "0,0,0";
    return c;
}

TEST(CopyArgsTest, CdrecordReadsTheMastersDeviceFile) {
    struct Case {
        const char* name;
        CopyWrite copy;
        Args expected;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", copyWrite(), {"driveropts=burnfree", "-multi", "speed=8", "-v", "-isosize", "/dev/sr1"}});
    {
        CopyWrite c = copyWrite();
        // The two spaces must not yield an empty argument between the words. Tool arguments lead
        // the cdrecord list.
        c.toolArgs = "-eject  -s";
        c.burnFree = false;
        c.laserOff = true;
        c.gracetime = 3;
        c.closeCD = true;
        c.speed = 16;
        cases.push_back({"closed, simulated, tool arguments", c,
                         {"-eject", "-s", "-dummy", "gracetime=3", "speed=16", "-v", "-isosize", "/dev/sr1"}});
    }
    {
        CopyWrite c = copyWrite();
        // Turning off either useBurnFree or burnFree is enough to drop driveropts=burnfree, just
        // as laser = false and laserOff each give -dummy.
        c.useBurnFree = false;
        c.laser = false;
        cases.push_back({"laser setting off", c, {"-dummy", "-multi", "speed=8", "-v", "-isosize", "/dev/sr1"}});
    }
    for (const Case& c : cases) EXPECT_EQ(strings(cdrecordCopyArgs(c.copy)), c.expected) << c.name;
}

TEST(CopyArgsTest, CdrdaoNamesBothDrives) {
    EXPECT_EQ(strings(cdrdaoCopyArgs(copyWrite())),
              (Args{"copy", "-n", "--on-the-fly", "--speed", "8", "-v", "2", "--source-device", "0,1,0", "--device",
                    "0,0,0"}));
    CopyWrite c = copyWrite();
    c.toolArgs = "--driver generic-mmc";
    c.laser = false;
    c.speed = 4;
    EXPECT_EQ(strings(cdrdaoCopyArgs(c)),
              (Args{"copy", "-n", "--on-the-fly", "--driver", "generic-mmc", "--simulate", "--speed", "4", "-v", "2",
                    "--source-device", "0,1,0", "--device", "0,0,0"}));
}

}  // namespace
