// What a waiting job makes of its client's input, run in this process with
// jobs built in the test: answers for the job's own writer, lines that the
// client addresses to the writer of another job, and a cancel.
#include "JobFixture.h"

#include "burn/InputPolling.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "tests/common/ConfigChanges.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

class JobInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.set("simulation", true);
        // Loading the tray after an answer needs no drive here.
        config.set("cdrecordSimulationPath", String("/bin/true"));
        config.setDevices(std::vector<Device>(3));
    }

    ConfigChanges config;
};

}  // namespace

TEST_F(JobInputTest, AnAnswerAtTheWriterTakesItsDiscTypeAndALineForItsWriterIsTakenFromTheTable) {
    BurnOptions options;
    options.medium = "CD-RW";
    TestJob test(options);
    WriterSlot slot;
    slot.medium.mediumType = "DVD+RW";
    test.job.attach(1, slot);

    test.client.input = {"setAcceptMedium"};
    EXPECT_FALSE(test.job.filterCancel(true));
    EXPECT_EQ(test.order.acceptance().medium, String("DVD+RW"));
    EXPECT_EQ(test.client.pending, std::nullopt);  // consumed, not run as a command later

    // A line passed on to this job's writer comes before the client's own input.
    theWriterStatus().reserve(1, 1, "test@local", 0);
    ASSERT_TRUE(theWriterStatus().passCommand(1, 1, "W1 cancel"));
    test.client.input = {"setAcceptEmptyCD"};
    EXPECT_TRUE(test.job.filterCancel(true));
    EXPECT_EQ(test.client.input.size(), 1u);
    theWriterStatus().release(1);
}

TEST_F(JobInputTest, AWriterLineReachesOnlyTheJobsOfTheSendersOwnOrder) {
    BurnOptions options;
    options.rejectEmptyCD = true;
    TestJob sender(options);
    // A worker job of the sender's order at writer 1, and another user's job at writer 2.
    LogReporter workerReporter(sender.client);
    WriterJob worker(101, sender.setup, sender.order, workerReporter);
    WriterStatus& status = theWriterStatus();
    status.reserve(1, 1, "me@local", 0);
    status.reserve(2, 2, "you@local", 0);
    WriterSlot& workerSlot = status.slot(1);
    worker.attach(1, workerSlot);

    sender.client.input = {"W2 cancel"};
    EXPECT_FALSE(sender.job.filterCancel(true));
    EXPECT_EQ(sender.client.pending, std::nullopt);  // dropped, not run as a command later
    EXPECT_EQ(status.takePendingCommand(2), std::nullopt);

    sender.client.input = {"W1 setAcceptEmptyCD"};
    EXPECT_FALSE(sender.job.filterCancel(true));
    EXPECT_EQ(sender.client.pending, std::nullopt);
    EXPECT_TRUE(sender.order.acceptance().rejectEmptyCD);  // not yet: the worker applies it at its next poll
    EXPECT_FALSE(worker.filterCancel(false));
    EXPECT_FALSE(sender.order.acceptance().rejectEmptyCD);

    sender.client.input = {"W1 cancel"};
    EXPECT_FALSE(sender.job.filterCancel(true));
    EXPECT_TRUE(worker.filterCancel(false));

    // The worker never reads the client's socket itself.
    sender.client.input = {"cancel"};
    EXPECT_FALSE(worker.filterCancel(true));
    EXPECT_EQ(sender.client.input.size(), 1u);

    status.release(1);
    status.release(2);
}

TEST_F(JobInputTest, GoingOfflineIsTheConnectionsEvenFromAWorker) {
    TestJob sender;
    LogReporter workerReporter(sender.client);
    WriterJob worker(101, sender.setup, sender.order, workerReporter);
    theWriterStatus().reserve(1, 1, "me@local", 0);
    worker.attach(1, theWriterStatus().slot(1));
    ASSERT_TRUE(theWriterStatus().passCommand(1, 1, "W1 setBurnOffline"));
    EXPECT_FALSE(worker.filterCancel(false));
    EXPECT_TRUE(sender.client.offline);
    EXPECT_TRUE(worker.isQuiet());
    EXPECT_TRUE(sender.order.acceptance().burnOffline);
    theWriterStatus().release(1);
}
