/*
 * Feeds fixed lines of tool output to the parsers and compares the built command lines word by
 * word. Tables of cases are walked with EXPECT checks that print the case's name or input line, so
 * one failing row does not hide the others. The readers keep state: lines go in one at a time in
 * the order a tool prints them, and an earlier line can change what a later one means. The
 * growisofs reader also records what it learns in a MediumInfo owned by the fixture, so its tests
 * check both the returned reading and that structure.
 */
#include "burn/DvdTools.h"

#include "tests/process/TestHelpers.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The lines of a row go to one reader in order. An empty type means the medium is none of the
// known types, which says nothing about blankness: the CD row expects no type and still expects
// blank.
struct MediainfoCase {
    const char* name;
    std::vector<const char*> lines;
    std::optional<std::string> type;
    bool blank;
};

TEST(MediainfoReaderTest, MediumTypeAndBlankState) {
    const MediainfoCase cases[] = {
        {"blank DVD+R", {" Mounted Media:         1Bh, DVD+R", " Disc status:           blank"}, "DVD+R", true},
        {"double-layer DVD+R", {" Mounted Media:         2Bh, DVD+R Double Layer"}, "DVD+R-DL", false},
        {"double-layer DVD-R", {" Mounted Media:         15h, DVD-R Dual Layer Sequential"}, "DVD-R-DL", false},
        {"double-layer DVD-R, jumping", {" Mounted Media:         16h, DVD-R Dual Layer Jump"}, "DVD-R-DL", false},
        {"double-layer DVD+RW is none of the types", {" Mounted Media:         2Ah, DVD+RW Double Layer"}, std::nullopt,
         false},
        {"blank BD-R", {" Mounted Media:         41h, BD-R SRM", " Disc status:           blank"}, "BD-R", true},
        {"BD-R with pseudo-overwrite", {" Mounted Media:         41h, BD-R SRM+POW"}, "BD-R", false},
        {"BD-R random recording", {" Mounted Media:         42h, BD-R RRM"}, "BD-R", false},
        {"BD-RE", {" Mounted Media:         43h, BD-RE", " Disc status:           complete"}, "BD-RE", false},
        {"BD-ROM is none of the types", {" Mounted Media:         40h, BD-ROM"}, std::nullopt, false},
        {"DVD+RW", {" Mounted Media:         1Ah, DVD+RW", " Disc status:           complete"}, "DVD+RW", false},
        {"formatted DVD-RW", {" Mounted Media:         13h, DVD-RW Restricted Overwrite"}, "DVD-RW", false},
        {"DVD-R", {" Mounted Media:         11h, DVD-R Sequential"}, "DVD-R", false},
        {"CD", {" Mounted Media:         09h, CD-R", " Disc status:           blank"}, std::nullopt, true},
        {"only the first track counts",
         {" Disc status:           appendable", " Track State:           complete", " Track State:           blank"},
         std::nullopt,
         false},
        {"a blank first track", {" Track State:           blank", " Track State:           complete"}, std::nullopt, true},
    };
    for (const MediainfoCase& c : cases) {
        // Each row needs a reader of its own because state builds up over the lines. The last two
        // rows depend on it: the first track state settles the answer and the second must not
        // change it, so a reader kept from an earlier row could carry its answer along.
        MediainfoReader reader;
        for (const char* line : c.lines) reader.readLine(line);
        std::optional<std::string> type;
        // The reader's own string type is turned into std::string so that a missing type and a
        // wrong type can be compared in one check.
        if (reader.mediumType()) type = reader.mediumType()->str();
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(reader.blank(), c.blank) << c.name;
    }
}

TEST(MediumTypesTest, WhatGrowisofsWritesAndWhatTheDiscsHold) {
    // For rows with growisofs false, blocks is only a filler, since the loop doesn't look at it.
    struct Case {
        const char* type;
        bool growisofs;
        bool rewritable;
        int blocks;
    };
    const Case cases[] = {
        {"CD-R", false, false, kDvdBlocks},      {"CD-RW", false, false, kDvdBlocks},  {"DVD-R", true, false, kDvdBlocks},
        {"DVD-RW", true, true, kDvdBlocks},      {"DVD+RW", true, true, kDvdBlocks},   {"DVD+R-DL", true, false, 4173824},
        {"DVD-R-DL", true, false, 4171712},      {"BD-R", true, false, 12219392},      {"BD-RE", true, true, 11826176},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writtenWithGrowisofs(c.type), c.growisofs) << c.type;
        EXPECT_EQ(rewritableWithGrowisofs(c.type), c.rewritable) << c.type;
        // The nominal size is checked just for types that growisofs writes. The CD rows therefore
        // say nothing about what nominalBlocks returns for a CD.
        if (c.growisofs) {
            EXPECT_EQ(nominalBlocks(c.type), c.blocks) << c.type;
        }
    }
}

TEST(DvdProgressTest, FormatAndByteCounts) {
    EXPECT_EQ(formatPercent("* formatting 12.5%"), 12.5);
    // This line starts with the same asterisk but carries no percentage. It must give nothing
    // rather than 0, which would read as progress.
    EXPECT_EQ(formatPercent("* 4.7GB DVD-RW media detected."), std::nullopt);

    std::optional<BytesProgress> half = bytesProgress("    2162688/4325376 (50.0%) @0.0x, remaining 0:00");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->percent, 50);
    EXPECT_EQ(half->totalBytes, 4325376);
    // Beyond 2^63 / 100 bytes done the product still fits in kilobytes.
    std::optional<BytesProgress> huge = bytesProgress("184467440737095516/368934881474191032");
    ASSERT_TRUE(huge);
    // The done figure is exactly half of the total, yet 49 is right: both are first cut to whole
    // kilobytes, 180143985094819 and 360287970189639, and the first is then just under half of the
    // second. Multiplying the bytes by 100 instead would exceed a signed 64-bit integer.
    EXPECT_EQ(huge->percent, 49);
    // A total of zero has no percentage, so the line is refused instead of being divided by.
    EXPECT_EQ(bytesProgress("0/0 (0.0%)"), std::nullopt);
    // A percentage without a pair of byte counts is the image builder's kind of line and must not
    // be taken for byte progress.
    EXPECT_EQ(bytesProgress(" 71.79% done, estimate finish"), std::nullopt);
}

TEST(GrowisofsArgsTest, WriteLines) {
    struct Case {
        const char* name;
        GrowisofsWrite write;
        Args expected;
    };
    // Sets only the device, so each case shows the effect of the fields it changes. With the
    // defaults the result is -M, which adds a session, and no -speed word.
    auto base = [] {
        GrowisofsWrite w;
        w.device = "/dev/sr0";
        return w;
    };
    std::vector<Case> cases;
    cases.push_back({"a session added to a written disc", base(), {"-M", "/dev/sr0", "-use-the-force-luke=notray"}});
    {
        GrowisofsWrite w = base();
        w.discBlank = true;
        w.speed = 4;
        cases.push_back({"a blank disc", w, {"-Z", "/dev/sr0", "-use-the-force-luke=notray", "-speed=4"}});
    }
    // Walks over two member pointers, because either flag alone must have the same effect: -Z
    // instead of -M, and tty joined to notray within the one -use-the-force-luke word.
    for (bool GrowisofsWrite::*anew : {&GrowisofsWrite::blankTOC, &GrowisofsWrite::format}) {
        GrowisofsWrite w = base();
        w.*anew = true;
        cases.push_back({"started anew", w, {"-Z", "/dev/sr0", "-use-the-force-luke=notray,tty"}});
    }
    {
        GrowisofsWrite w = base();
        // Without a data session the image file is joined to the device after -Z, as
        // /dev/sr0=/spool/s/disc.iso.
        w.dataSession = false;
        w.imageFile = "/spool/s/disc.iso";
        // Clearing laser here and setting laserOff in the next case both lead to -dry-run; either
        // one is enough to simulate.
        w.laser = false;
        w.overburn = true;
        // Zero stands for no chosen speed, so no -speed word is expected, unlike the 4 in the
        // blank disc case.
        w.speed = 0;
        cases.push_back({"an image, laser off, overburn", w,
                         {"-Z", "/dev/sr0=/spool/s/disc.iso", "-use-the-force-luke=notray", "-dry-run", "-overburn"}});
    }
    {
        GrowisofsWrite w = base();
        w.laserOff = true;
        w.dvdVideo = true;
        cases.push_back({"a video tree, simulated", w, {"-M", "/dev/sr0", "-use-the-force-luke=notray", "-dry-run", "-dvd-video"}});
    }
    for (const Case& c : cases) EXPECT_EQ(strings(growisofsWriteArgs(c.write)), c.expected) << c.name;
}

TEST(GrowisofsArgsTest, BlankAndFormatLines) {
    // A full blank writes /dev/zero over the disc and leaves the empty directory unused. The fast
    // one below writes that directory as a tiny session instead; its speed of 0 adds no word and
    // its true flag adds -dry-run.
    EXPECT_EQ(strings(growisofsBlankArgs("all", "/dev/sr1", "/priv/empty", false, 2)),
              (Args{"-Z", "/dev/sr1=/dev/zero", "-use-the-force-luke", "-speed=2"}));
    EXPECT_EQ(strings(growisofsBlankArgs("fast", "/dev/sr1", "/priv/empty", true, 0)),
              (Args{"-Z", "/dev/sr1", "/priv/empty", "-use-the-force-luke", "-dry-run"}));
    EXPECT_EQ(strings(dvdFormatArgs(true, "/dev/sr0")), (Args{"-force", "/dev/sr0"}));
    EXPECT_EQ(strings(dvdFormatArgs(false, "/dev/sr0")), (Args{"/dev/sr0"}));
}

class GrowisofsReaderTest : public ::testing::Test {
protected:
    // This body runs after reader has been built, but the reader still works with these sizes
    // because it refers to medium and doesn't keep a copy.
    GrowisofsReaderTest() {
        medium.blocksTotal = medium.blocksCurrent = kDvdBlocks;
    }
    // Must stay declared before reader, as members are initialised in this order and reader is
    // constructed from it.
    MediumInfo medium;
    GrowisofsReader reader{medium, "/dev/sr0"};
};

TEST_F(GrowisofsReaderTest, FailuresPassTheToolsWordsOn) {
    // An empty failure means the line is not reported as a failure. The last two rows show that
    // neither the :-( mark nor the word aborting is enough by itself.
    struct Case {
        const char* line;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {":-( unable to open64(\"/dev/sr0\",O_RDONLY): No such file or directory", "unable to open /dev/sr0"},
        {":-( /dev/sr0: 2295088 blocks are free, 2304419 to be written, aborting...",
         ":-( /dev/sr0: 2295088 blocks are free, 2304419 to be written, aborting..."},
        {":-( /dev/sr0: media is blank, you most likely want to use -Z option",
         ":-( /dev/sr0: media is blank, you most likely want to use -Z option"},
        {":-( write failed: Input/output error", std::nullopt},
        {":-[ SENSE KEY=3h ...aborting...", std::nullopt},
    };
    for (const Case& c : cases) {
        // One reader takes all the rows, so a failure reported for one line must not stick to the
        // next; the rows without a failure come last and would show it.
        std::optional<String> failure = reader.readLine(c.line).failure;
        EXPECT_EQ(failure ? std::optional<std::string>(failure->str()) : std::nullopt, c.failure) << c.line;
    }
}

TEST_F(GrowisofsReaderTest, SessionBehindDataRebasesTheMkisofsPercentages) {
    GrowisofsReader::Reading executing =
        reader.readLine("Executing 'genisoimage -C 1234,20480 -M /dev/sr0 -R . | builtin_dd of=/dev/sr0 obs=32k seek=1280'");
    // The second number of -C is where the new session starts, in blocks of 2 KB: 20480 blocks are
    // 40960 KB, or 40 MB in use. The same count is taken off the current capacity.
    EXPECT_EQ(executing.megabytesInUse, 40);
    EXPECT_EQ(medium.blocksCurrent, kDvdBlocks - 20480);

    // Behind existing data the first percentage seen becomes the zero point. From 60, the next
    // line's 80 is (80 - 60) / (100 - 60), so 50 percent of this session.
    EXPECT_EQ(reader.readLine(" 60.00% done, estimate finish Mon Dec 21 04:15:26 2026").percent, 0);
    EXPECT_EQ(reader.readLine(" 80.00% done, estimate finish Mon Dec 21 04:15:26 2026").percent, 50);
    GrowisofsReader::Reading extents = reader.readLine("14824 extents written (28 MB)");
    EXPECT_EQ(extents.percent, 100);
    // An extent is 2 KB, so 14824 extents make 29648 KB. The remaining blocks below drop by the
    // extent count itself, not by the kilobytes.
    EXPECT_EQ(extents.kilobytes, 29648);
    EXPECT_EQ(extents.imageMegabytes, 28);
    EXPECT_EQ(medium.imageKB, 29648);
    EXPECT_EQ(medium.blocksRemaining, kDvdBlocks - 14824);
}

TEST_F(GrowisofsReaderTest, FirstSessionKeepsItsPercentagesAndFollowsTheBytes) {
    // No Executing line with -C came first, so the percentage is passed on unchanged.
    EXPECT_EQ(reader.readLine(" 60.00% done, estimate finish Mon Dec 21 04:15:26 2026").percent, 60);
    GrowisofsReader::Reading bytes = reader.readLine("    2162688/4325376 (50.0%) @0.0x, remaining 0:00 RBU 100.0%");
    EXPECT_EQ(bytes.percent, 50);
    // The room left is reckoned from the total, not from the bytes done so far: 4325376 / 2048 is
    // 2112 blocks.
    EXPECT_EQ(medium.blocksRemaining, kDvdBlocks - 2112);
    EXPECT_FALSE(bytes.fixating);
    EXPECT_TRUE(reader.readLine("/dev/sr0: writing lead-out").fixating);
    EXPECT_TRUE(reader.readLine("/dev/sr0: closing session").fixating);
    // Flushing the cache carries no figure, so percent stays empty and doesn't fall back to 0 or
    // repeat the last value.
    EXPECT_EQ(reader.readLine("/dev/sr0: flushing cache").percent, std::nullopt);
}

TEST_F(GrowisofsReaderTest, FiguresNoDiscHasChangeNothingAndDoNotOverflow) {
    // A negative session start is refused as a whole: nothing is reported in use and the capacity
    // stays as it was.
    GrowisofsReader::Reading negative = reader.readLine("Executing 'genisoimage -C 0,-2147483648 -M /dev/sr0 -R .'");
    EXPECT_EQ(negative.megabytesInUse, std::nullopt);
    EXPECT_EQ(medium.blocksCurrent, kDvdBlocks);
    // Doubling this count to kilobytes gives 2147483648, one more than an int holds, so the line
    // is dropped and imageKB keeps its 0.
    reader.readLine("1073741824 extents written (2048 MB)");
    EXPECT_EQ(medium.imageKB, 0);
    EXPECT_EQ(reader.readLine("9223372036854775807/9223372036854775807 (100.0%)").percent, 100);
    // The total is about 2^52 blocks, so the difference lies far below the int range and is held
    // at INT_MIN rather than wrapping round to a positive number.
    EXPECT_EQ(medium.blocksRemaining, INT_MIN);
}

}  // namespace
