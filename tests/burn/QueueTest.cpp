/*
 * Tests a bounded line of job ids and the wait of a client for its turn in it. Ranks count from
 * zero, and an id that is not in the line has the rank kCapacity, behind any real place. The
 * waiting tests need no second thread: ScriptedClient moves the line from inside its own wait, and
 * the removal must then signal the descriptor that the wait was given.
 */
#include "burn/Queue.h"
#include "foundation/Wait.h"

#include "tests/process/TestHelpers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Queue, RanksFromZeroAndClosesTheGapOnRemoval) {
    Queue queue;
    for (int id : {7, 3, 9}) queue.push(id);
    EXPECT_EQ(queue.getRank(7), 0);
    EXPECT_EQ(queue.getRank(9), 2);
    EXPECT_EQ(queue.getRank(42), Queue::kCapacity);
    queue.remove(3);
    queue.remove(42);  // absent: ignored
    EXPECT_EQ(queue.getRank(9), 1);
}

TEST(Queue, RemovesOnlyTheFirstOccurrence) {
    Queue queue;
    for (int id : {5, 6, 5}) queue.push(id);
    queue.remove(5);
    EXPECT_EQ(queue.getRank(6), 0);
    EXPECT_EQ(queue.getRank(5), 1);
}

TEST(Queue, RefusesTheThousandAndFirstEntryAndStaysUsable) {
    Queue queue;
    for (int id = 0; id < Queue::kCapacity; ++id) queue.push(id);
    EXPECT_EQ(messageOf([&] { queue.push(1000); }), "too many users at the same time");
    queue.remove(0);
    queue.push(1000);
    // With the head gone, 999 ids move up and the new one takes the last place, rank 999.
    EXPECT_EQ(queue.getRank(1000), Queue::kCapacity - 1);
}

namespace {
// A client whose every wait lets the line move: the head leaves, and the wait
// must end by the line's wake-up, long before its bound.
struct ScriptedClient : ServiceClient {
    Queue& queue;
    std::vector<std::string> hints;
    int polls = 0;
    // polls counts up from 1, so -1 never matches and the client never cancels.
    int cancelAtPoll = -1;
    bool missedWakeUp = false;
    explicit ScriptedClient(Queue& queue) : queue(queue) {}
    void sendHint(const String& text) override { hints.push_back(text.str()); }
    bool isQuiet() const override { return false; }
    void sendWriterStatus() override {}
    bool waitForInput(int milliseconds, int wakeFd) override {
        EXPECT_LE(milliseconds, 1000);
        // Takes 100 away while it is the head and 101 afterwards. Once both are gone the call
        // changes nothing, as absent ids are ignored.
        queue.remove(queue.getRank(100) == 0 ? 100 : 101);
        // The removal came before this wait, so the signal has to stay readable in the descriptor.
        // The long bound turns a lost signal into a failed test instead of a hang.
        if (waitForDescriptor(wakeFd, POLLIN, 30000) != 1) missedWakeUp = true;
        return false;
    }
    bool filterCancel(bool) override { return ++polls == cancelAtPoll; }
};
}  // namespace

TEST(WaitForService, ReportsEachBetterRankUntilFarEnoughAhead) {
    Queue queue;
    for (int id : {100, 101, 7}) queue.push(id);
    ScriptedClient client(queue);
    EXPECT_FALSE(waitForService(client, queue, 0, 7));
    // Id 7 starts at rank 2 and moves to 1 when 100 leaves. Rank 0 is the allowed rank, so it ends
    // the wait without a hint.
    EXPECT_EQ(client.hints, (std::vector<std::string>{"rank 2", "rank 1"}));
    EXPECT_FALSE(client.missedWakeUp);
    EXPECT_EQ(queue.getRank(7), 0);
}

TEST(WaitForService, ReturnsAtOnceWhenAlreadyWithinTheAllowedRank) {
    Queue queue;
    for (int id : {100, 7}) queue.push(id);
    ScriptedClient client(queue);
    EXPECT_FALSE(waitForService(client, queue, 2, 7));
    EXPECT_TRUE(client.hints.empty());
    EXPECT_EQ(client.polls, 0);
}

TEST(WaitForService, EndsAsCancelledWhenTheClientCancels) {
    Queue queue;
    for (int id : {100, 101, 102, 7}) queue.push(id);
    ScriptedClient client(queue);
    // The script removes only 100 and 101, so 102 would keep 7 from rank 0 for good; the cancel is
    // the one way out of this wait.
    client.cancelAtPoll = 2;
    EXPECT_TRUE(waitForService(client, queue, 0, 7));
    EXPECT_EQ(client.polls, 2);
}
