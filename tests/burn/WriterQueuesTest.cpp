/*
 * Tests how a job finds its writer and what the table of writer slots tells about it. WriterQueues
 * keeps one line per drive; a job joins the line of each drive that suits its medium and speed,
 * and takeFirst settles it on the first line it heads, answering with the drive's index or -1. In
 * kDrives, index 0 is the CD writer and 1 the DVD writer. WriterStatus holds reservations,
 * progress and pending commands by slot, and the queues consult its paused flags under the same
 * index.
 */
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"

#include "tests/process/TestHelpers.h"
#include "config/Config.h"
#include "tests/common/InThread.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each speed is the highest for its medium, and 0 means the drive cannot handle it. The first
// column, CD, is the one that decides whether a drive can read a copy's master.
Device drive(const char* name, std::array<int, kMediumTypes> speeds) {
    Device device;
    device.name = name;
    device.speeds = speeds;
    return device;
}

// Speeds in the order CD, CD-R, CD-RW, DVD, DVD-R, DVD-RW, DVD+R, DVD+RW.
const std::vector<Device> kDrives = {
    drive("cd-writer", {48, 48, 24, 0, 0, 0, 0, 0}),
    drive("dvd-writer", {40, 40, 0, 16, 16, 6, 16, 8}),
};

}  // namespace

TEST(WriterQueues, EnqueuesOnlyWhereTheMediumIsWrittenAtTheSpeed) {
    struct Case {
        const char* medium;
        int speed;
        // The queues are new for each case, so a job that is in a line has rank 0 there. For CD-R
        // at 44x only the CD writer (48) is fast enough, not the DVD writer (40); CD-RW at 32x
        // exceeds the 24 of the one drive that writes it.
        int rankAtCd, rankAtDvd;  // kCapacity: not in that line
        const char* error;
    };
    constexpr int none = Queue::kCapacity;
    const Case cases[] = {
        {"", 0, 0, 0, "no failure"},  // CD-R at 1x by default
        {"CD-R", 44, 0, none, "no failure"},
        {"CD-RW", 4, 0, none, "no failure"},
        {"CD-RW", 32, none, none, "No 32x CD-RW writer available!"},
        {"DVD+RW", 8, none, 0, "no failure"},
        {"DVD-RW", 0, none, 0, "no failure"},
        {"DVD-RAM", 1, none, none, "No 1x DVD-RAM writer available!"},
        {"cd-r", 1, none, none, "No 1x cd-r writer available!"},  // names are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.medium) + " " + std::to_string(c.speed));
        WriterQueues queues(kDrives);
        EXPECT_EQ(messageOf([&] { queues.enqueue(7, c.medium, c.speed); }), c.error);
        // The comparisons add up as 0 or 1: the empty medium fits both drives and gives 2, a
        // refused order gives 0.
        EXPECT_EQ(queues.countQualifying(c.medium, c.speed), (c.rankAtCd == 0) + (c.rankAtDvd == 0));
        // What takeFirst leaves shows which lines held the id.
        int chosen = queues.takeFirst(7);
        // A job in both lines is taken at the CD writer, index 0. Index 1 therefore shows that it
        // stood in the DVD writer's line alone, and -1 that the refused order left no entry.
        EXPECT_EQ(chosen, c.rankAtCd == 0 ? 0 : c.rankAtDvd == 0 ? 1 : -1);
    }
}

TEST(WriterQueues, ACopysReaderLeavesTheDrivesThatCanBeItsWriter) {
    constexpr int none = Queue::kCapacity;
    std::vector<Device> drives = kDrives;
    drives.push_back(drive("dvd-reader", {48, 0, 0, 16, 0, 0, 0, 0}));
    WriterQueues queues(drives);
    // Drives 0 and 1 read CDs but also write CD-R at 8x, so either may be needed as the writer.
    // Drive 2 reads CDs and writes none, which makes it the reader.
    queues.enqueueReader(-7, "CD-R", 8);
    EXPECT_EQ(queues.getRank(-7), 0);
    EXPECT_EQ(queues.takeFirst(-7), 2) << "the drive that writes no CD-R reads the master";
    // Where every reader can be the writer, any of them reads.
    WriterQueues writers(kDrives);
    writers.enqueueReader(-7, "CD-R", 8);
    EXPECT_EQ(writers.takeFirst(-7), 0);
    WriterQueues noReader({drive("dvd-only", {0, 0, 0, 16, 16, 0, 0, 0})});
    // The message names what the reader needs, a CD at 1x, and not the DVD-R being written.
    EXPECT_EQ(messageOf([&] { noReader.enqueueReader(-7, "DVD-R", 1); }), "No 1x CD writer available!");
    EXPECT_EQ(noReader.getRank(-7), none);
}

TEST(WriterQueues, WithoutDrivesTheMessageShowsTheOptionsAsGiven) {
    WriterQueues queues({});
    // The default of CD-R at 1x does not show up here: speed 0 and the empty medium go into the
    // text unchanged, which leaves two blanks before "writer".
    EXPECT_EQ(messageOf([&] { queues.enqueue(7, "", 0); }), "No 0x  writer available!");
}

TEST(WriterQueues, RankIsTheBestOverAllLines) {
    WriterQueues queues(kDrives);
    queues.enqueue(100, "CD-R", 1);   // both lines
    queues.enqueue(200, "DVD-R", 1);  // DVD line only
    queues.enqueue(300, "CD-R", 1);
    // Expects the smaller of the two ranks, as the job can start at whichever writer is free
    // first.
    EXPECT_EQ(queues.getRank(300), 1);  // second at the CD writer, third at the DVD writer
    EXPECT_EQ(queues.getRank(200), 1);
    EXPECT_EQ(queues.getRank(42), Queue::kCapacity);
}

TEST(WriterQueues, TakeFirstKeepsTheJobOnlyAtTheFirstLineItHeads) {
    WriterQueues queues(kDrives);
    queues.enqueue(100, "CD-R", 1);  // heads both lines
    queues.enqueue(200, "CD-R", 1);
    queues.enqueue(300, "DVD-R", 1);
    // 100 heads both lines. It stays at the head of the CD writer's and leaves the other, so that
    // it does not hold up a second drive.
    EXPECT_EQ(queues.takeFirst(100), 0);
    EXPECT_EQ(queues.getRank(200), 0);  // 100 left the DVD writer's line
    // At the CD writer 200 is still behind 100, so the DVD writer's line is the first one it
    // heads.
    EXPECT_EQ(queues.takeFirst(200), 1);
    EXPECT_EQ(queues.getRank(300), 1);  // behind 200, which stays at the head
    queues.removeAll(200);
    EXPECT_EQ(queues.getRank(300), 0);
}

TEST(WriterQueues, AJobThatHeadsTheSecondLineFirstIsTakenThere) {
    WriterQueues queues(kDrives);
    queues.enqueue(100, "CD-R", 1);
    queues.enqueue(300, "CD-R", 1);  // behind 100 at both writers
    EXPECT_EQ(queues.takeFirst(100), 0);
    EXPECT_EQ(queues.takeFirst(300), 1);
    queues.removeAll(100);  // the CD writer's line no longer holds 300
    // Taking 300 at the DVD writer removed it from the CD writer's line. Had it stayed there, it
    // would now head that line and the answer would be 0.
    EXPECT_EQ(queues.takeFirst(300), 1);
}

// A writer paused after the job saw itself first sends it back to wait where it was.
TEST(WriterQueues, TakeFirstOfAJobThatHeadsNoLineLeavesItWhereItWaits) {
    WriterQueues queues(kDrives);
    queues.enqueue(100, "CD-R", 1);
    queues.enqueue(200, "CD-R", 1);
    // An unsuccessful take must not remove anything: 200 keeps its place in both lines and is
    // taken at drive 0 once 100 has gone.
    EXPECT_EQ(queues.takeFirst(200), -1);
    EXPECT_EQ(queues.getRank(200), 1);
    queues.removeAll(100);
    EXPECT_EQ(queues.takeFirst(200), 0);
}

TEST(WriterQueues, APausedWriterTakesNoNewJobButCountsAsOneAhead) {
    WriterStatus status;
    WriterQueues queues(kDrives, status);
    // Set after the queues were built: they look at the table at each call, so pausing and
    // resuming need no rebuild.
    status.slot(0).paused = true;
    // Counting leaves out a paused writer, whereas enqueue still accepts jobs for it. That is why
    // 200 can join a line below although no writer counts for it here.
    EXPECT_EQ(queues.countQualifying("CD-R", 1), 1) << "a copy order starts no job for the paused writer";
    EXPECT_EQ(queues.countQualifying("CD-RW", 4), 0);
    queues.enqueue(100, "CD-R", 1);   // both lines
    queues.enqueue(200, "CD-RW", 4);  // the paused writer's line only
    EXPECT_EQ(queues.getRank(100), 0) << "it heads the other writer's line";
    // One place for 100 and one for the pause give 2. When 100 is taken at the DVD writer it
    // leaves this line too, and the pause alone gives 1.
    EXPECT_EQ(queues.getRank(200), 2) << "behind 100 and the pause";
    EXPECT_EQ(queues.takeFirst(100), 1) << "the job goes to the writer that is not paused";
    EXPECT_EQ(queues.getRank(200), 1);
    // 200 now heads its line, but the pause still keeps it from being taken.
    EXPECT_EQ(queues.takeFirst(200), -1);

    status.slot(0).paused = false;
    EXPECT_EQ(queues.getRank(200), 0);
    EXPECT_EQ(queues.takeFirst(200), 0);
    EXPECT_EQ(queues.countQualifying("CD-R", 1), 2);
}

TEST(WriterQueues, AFullLineRefusesTheJobAndStaysUsable) {
    WriterQueues queues(kDrives);
    for (int id = 0; id < Queue::kCapacity; ++id) queues.enqueue(id, "DVD-R", 1);
    // CD-R suits both drives. The CD writer's line is empty, yet the full line of the DVD writer
    // is enough to refuse the job.
    EXPECT_EQ(messageOf([&] { queues.enqueue(5000, "CD-R", 1); }), "too many users at the same time");
    queues.removeAll(0);
    queues.enqueue(5001, "DVD-R", 1);
    EXPECT_EQ(queues.getRank(5001), Queue::kCapacity - 1);
}

TEST(WriterQueues, RebuildMakesOneLinePerDeviceUnlessTheSettingsAreInError) {
    rebuildWriterQueues(kDrives);
    std::shared_ptr<WriterQueues> built = theWriterQueues();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->numOfQueues(), 2);
    // This entry marks the first set of queues: after the rebuild its absence shows that a new set
    // is in place, while built still owns the old one.
    built->enqueue(7, "CD-R", 1);
    rebuildWriterQueues(kDrives);
    EXPECT_EQ(theWriterQueues()->getRank(7), Queue::kCapacity);  // new, empty lines
    // The problem status only rises, so the error case runs in a child.
    EXPECT_EXIT(
        {
            std::shared_ptr<WriterQueues> before = theWriterQueues();
            theConfig().setStatus(ConfigProblem::Environment, 100, "broken", {});
            rebuildWriterQueues({});
            exit(theWriterQueues() == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}


TEST(WriterStatus, AReservedSlotShowsItsHolderUntilReleased) {
    WriterStatus table;
    // The arguments are the slot, the connection that may send it commands, the holder as
    // user@host and the time at which the reservation ends.
    table.reserve(3, 1, "joe@10.0.0.1", 0);
    EXPECT_EQ(table.slot(3).state.load(), kReserved);
    EXPECT_EQ(table.holder(3), String("joe@10.0.0.1"));
    table.release(3);
    EXPECT_EQ(table.slot(3).state.load(), kFree);
    EXPECT_EQ(table.holder(3), String());
}

TEST(WriterStatus, AWriterStarvesWhileWritingFromABufferThatIsNotFull) {
    struct Case {
        int state;
        int fifo;
        // Slots count from 0, so slot 2 is the third and lies outside the two that are looked at.
        int slot;
        bool starving;  // with the first two slots counted
    };
    const Case cases[] = {
        {kWriting, 99, 1, true}, {kWriting, 100, 1, false}, {kFixating, 10, 0, false},
        {kVerifying, 0, 1, false}, {kWriting, 0, 2, false},  // beyond the counted slots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        WriterStatus table;
        table.slot(c.slot).state = c.state;
        table.slot(c.slot).fifo = c.fifo;
        // A fifo of 99 already counts as starving and 100 does not. In the states other than
        // kWriting a low fifo is no sign of trouble, so they must not be reported.
        EXPECT_EQ(table.anyWriterStarving(2), c.starving);
    }
}

TEST(WriterStatus, PassesACommandOnlyToAJobOfTheSendersOwnConnection) {
    WriterStatus table;
    EXPECT_FALSE(table.passCommand(1, 5, "W1 setAcceptEmptyCD"));  // free slot
    table.reserve(1, 5, "joe@10.0.0.1", 0);
    EXPECT_FALSE(table.passCommand(1, 6, "W1 cancel"));
    // The refused command must leave nothing behind, or the job would carry out a stranger's
    // cancel.
    EXPECT_EQ(table.takePendingCommand(1), std::nullopt);
    EXPECT_TRUE(table.passCommand(1, 5, "W1 cancel"));
    EXPECT_TRUE(table.passCommand(1, 5, "W1 setAcceptEmptyCD"));  // the later line replaces the earlier
    EXPECT_EQ(table.takePendingCommand(1), String("W1 setAcceptEmptyCD"));
    // Taking the command also clears it, so a job does not act on the same line twice.
    EXPECT_EQ(table.takePendingCommand(1), std::nullopt);
}

TEST(WriterStatus, StatusLinesShowStateReservationTimeAndProgress) {
    WriterStatus table;
    const time_t now = 1000000;
    // Reserved in another thread and read in this one, since the holders must be visible across
    // threads.
    qlntest::inThread([&] {
        table.reserve(0, 1, "joe@10.0.0.1", now + 90);
        // A reservation whose end has passed shows 00:00:00 instead of a negative time.
        table.reserve(1, 2, "ann@10.0.0.2", now - 5);
        // Three hours and 61 seconds, 10861 seconds in all, give 03:01:01.
        table.reserve(2, 3, "bob@10.0.0.3", now + 3 * 3600 + 61);
        table.reserve(3, 4, "eve@10.0.0.4", 0);
    });
    table.slot(3).state = kWriting;
    table.slot(3).percentDone = 42;
    struct Case {
        int slot;
        // The first flag shows the part of the holder before the @, the second the part after it.
        // They matter for a reserved slot; the writing one shows its progress and no holder even
        // with both set.
        ShownIdentity shown;
        const char* line;
    };
    const Case cases[] = {
        {0, {false, false}, "1 W reserved 00:01:30"},
        {0, {true, true}, "1 W reserved by joe@10.0.0.1 00:01:30"},
        {0, {true, false}, "1 W reserved by joe 00:01:30"},
        {0, {false, true}, "1 W reserved by 10.0.0.1 00:01:30"},
        {1, {false, false}, "2 W reserved 00:00:00"},
        {2, {false, false}, "3 W reserved 03:01:01"},
        {3, {true, true}, "4 W writing 42%"},
        {4, {true, true}, "5 W free"},
    };
    // The lines number the writers from 1, so slot 0 appears as "1 W".
    for (const Case& c : cases) EXPECT_EQ(table.statusLine(c.slot, "W", c.shown, now).str(), c.line);
    // A state without a name leaves its word empty, hence the two blanks, but the percentage still
    // appears.
    table.slot(3).state = 9;
    EXPECT_EQ(table.statusLine(3, "W", {false, false}, now).str(), "4 W  42%");
}
