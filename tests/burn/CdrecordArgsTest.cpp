/*
 * Checks the argument lists and arithmetic around cdrecord without running it. dataWrite and
 * audioWrite give a CdrecordWrite with few fields set, each case changes what it is about, and the
 * whole list is compared, order included. The other tests cover the blank mode read from an order
 * line, the free capacity, and the estimates for fixating and blanking.
 */
#include "burn/CdrecordArgs.h"

#include "tests/process/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

// The defaults left alone here mean writing on the fly at speed 8 with burnfree and the disc left
// open, as the first case shows.
CdrecordWrite dataWrite() {
    CdrecordWrite w;
    w.imageExtents = 1000;
    w.imageFile = "/spool/image-0";
    return w;
}

CdrecordWrite audioWrite() {
    CdrecordWrite w;
    w.dataSession = false;
    w.closeCD = true;
    w.tracks = {"/s/track01.wav", "/s/track02.wav"};
    return w;
}

}  // namespace

TEST(CdrecordArgsTest, WriteLines) {
    struct Case {
        const char* name;
        CdrecordWrite write;
        Args expected;
    };
    std::vector<Case> cases;
    cases.push_back({"on the fly, multisession", dataWrite(),
                     {"driveropts=burnfree", "-multi", "speed=8", "-v", "tsize=1000s", "-waiti", "-data", "-"}});
    {
        CdrecordWrite w = dataWrite();
        w.imageOnTheFly = false;
        w.closeCD = true;
        w.burnFree = false;
        // The two spaces must not yield an empty argument. With burnFree false, driveropts is left
        // out although useBurnFree is untouched.
        w.cdrecordArgs = "-eject  -s";
        cases.push_back({"image file, closed, no burnfree in the drive", w,
                         {"-eject", "-s", "speed=8", "-v", "-data", "/spool/image-0"}});
    }
    {
        CdrecordWrite w = dataWrite();
        // Small images are filled up to 512 extents: 300 + 212 = 512, while the 512 of the next
        // case needs no padsize.
        w.imageExtents = 300;
        cases.push_back({"small image is padded", w,
                         {"driveropts=burnfree", "-multi", "speed=8", "-v", "tsize=300s", "-waiti", "padsize=212s",
                          "-data", "-"}});
    }
    {
        CdrecordWrite w = dataWrite();
        w.imageExtents = 512;
        w.useBurnFree = false;
        w.speed = 16;
        w.laserOff = true;
        w.gracetime = 2;
        cases.push_back({"simulated write with gracetime", w,
                         {"-dummy", "gracetime=2", "-multi", "speed=16", "-v", "tsize=512s", "-waiti", "-data", "-"}});
    }
    {
        CdrecordWrite w = dataWrite();
        w.laser = false;
        w.cdrecordWantsTAO = true;
        w.useBurnFree = false;
        cases.push_back({"laser off in the settings, TAO wanted", w,
                         {"-tao", "-dummy", "-multi", "speed=8", "-v", "tsize=1000s", "-waiti", "-data", "-"}});
    }
    {
        CdrecordWrite w = dataWrite();
        w.dao = true;
        // With dao set, -tao is dropped, yet this data write gets no -dao of its own.
        w.cdrecordWantsTAO = true;
        w.useBurnFree = false;
        cases.push_back({"DAO wins over TAO", w, {"-multi", "speed=8", "-v", "tsize=1000s", "-waiti", "-data", "-"}});
    }
    {
        CdrecordWrite w = dataWrite();
        w.overburn = true;
        w.cdrecordWantsTAO = true;
        // The overburn arguments are split into words and take the place of -tao.
        w.overburnSupportArgs = "-dao -overburn";
        w.useBurnFree = false;
        cases.push_back({"overburn", w,
                         {"-dao", "-overburn", "-multi", "speed=8", "-v", "tsize=1000s", "-waiti", "-data", "-"}});
    }
    {
        CdrecordWrite w = audioWrite();
        w.dao = true;
        w.infTracks = true;
        cases.push_back({"audio with DAO and CD-TEXT", w,
                         {"driveropts=burnfree", "speed=8", "-v", "-pad", "-dao", "-text", "-useinfo", "/s/track01.wav",
                          "/s/track02.wav"}});
    }
    cases.push_back({"audio", audioWrite(),
                     {"driveropts=burnfree", "speed=8", "-v", "-pad", "/s/track01.wav", "/s/track02.wav"}});
    {
        CdrecordWrite w = audioWrite();
        // The .iso name brings -data, and -dao is then left out though dao is set.
        w.tracks = {"/s/track01.iso"};
        w.dao = true;
        cases.push_back({"data track file", w, {"driveropts=burnfree", "speed=8", "-v", "-data", "-pad", "/s/track01.iso"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strings(cdrecordWriteArgs(c.write)), c.expected);
    }
}

TEST(CdrecordArgsTest, BlankModeIsTheFirstOfAllFastSession) {
    struct Case {
        const char* line;
        const char* mode;
    };
    // The words are matched whole and in lower case, in the order all, fast, session: "blank
    // session all" gives all, while "fastest" matches nothing and gives help.
    const Case cases[] = {
        {"blank", "help"},      {"blank all", "all"},           {"blank fast session", "fast"},
        {"blank session", "session"}, {"blank session all", "all"}, {"blank fastest", "help"},
        {"blank FAST", "help"},
    };
    for (const Case& c : cases) EXPECT_EQ(blankMode(c.line).str(), c.mode) << c.line;
    // A speed of 0 falls back to the last argument, 4, and an empty grace time adds no argument.
    EXPECT_EQ(strings(cdrecordBlankArgs("fast", {}, 0, 4)), (Args{"blank=fast", "speed=4", "-v"}));
    EXPECT_EQ(strings(cdrecordBlankArgs("all", 2, 10, 4)), (Args{"blank=all", "gracetime=2", "speed=10", "-v"}));
}

TEST(CdrecordArgsTest, CapacityKeepsBackTheNextSessionsOverhead) {
    MediumInfo empty;
    empty.blocksTotal = empty.blocksCurrent = empty.blocksRemaining = 333000;
    CapacityKB kb = capacityKB(empty);
    EXPECT_EQ(kb.total, 666000);
    EXPECT_EQ(kb.current, 666000);
    // On an empty disc 11250 blocks are kept back: 333000 - 11250 = 321750 blocks of 2 KB, or
    // 643500 KB.
    EXPECT_EQ(kb.free, 643500);

    MediumInfo used;
    used.blocksTotal = 333000;
    used.blocksCurrent = 5000;
    used.blocksRemaining = 5000;
    // A disc in use keeps back 6750 blocks: 5000 leaves nothing rather than a negative size, and
    // 10000 leaves 3250 blocks, which are 6500 KB, or 1625 KB with 512-byte sectors.
    EXPECT_EQ(capacityKB(used).free, 0);
    used.blocksRemaining = 10000;
    EXPECT_EQ(capacityKB(used).free, 6500);
    used.sectorSize = 512;
    EXPECT_EQ(capacityKB(used).free, 1625);
}

TEST(CdrecordArgsTest, Estimates) {
    EXPECT_EQ(fixationPercent(50, 100), 50);
    EXPECT_EQ(fixationPercent(150, 100), 100);
    EXPECT_EQ(fixationPercent(120, 0), 50);

    MediumInfo disc;
    disc.writeSpeed = 4;
    // Fast blanking at speed 4 is estimated at 82 seconds, so 41 is half; reaching or passing the
    // estimate stops at 99.
    EXPECT_DOUBLE_EQ(blankPercent(41, "fast", disc), 50);
    EXPECT_DOUBLE_EQ(blankPercent(82, "fast", disc), 99);
    EXPECT_DOUBLE_EQ(blankPercent(500, "fast", disc), 99);
    disc.blocksTotal = 333000;
    // 333000 / 75 / 4 + 9 = 1119 seconds, 1342 with the margin.
    EXPECT_DOUBLE_EQ(blankPercent(671, "all", disc), 50);
    disc.blocksTotal = 0;
    disc.writeSpeed = 0;
    // With size and speed both 0 there is still an estimate, 5760 seconds, so 2880 is half.
    EXPECT_DOUBLE_EQ(blankPercent(2880, "all", disc), 50);
}
