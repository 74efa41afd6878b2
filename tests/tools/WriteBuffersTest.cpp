// The drive buffer model on a virtual clock: a source that delivers at its
// own rate (with an optional stall) into a tool that feeds a drive emptying
// its buffer at its speed.
#include "tools/qlnsim/Buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using qlnsim::kCdBuffers;
using qlnsim::WriteBuffers;

constexpr double kDrain = 7200 * 1024.0; // 48x CD
constexpr long long kTotal = 40 << 20;
constexpr long long kChunk = 64 << 10;

struct Feed {
    const char* name;
    double feedOverDrain;    // the source's rate against the drive's
    double stallAt, stallSeconds; // the source stops once, after stallAt seconds
    bool burnProof;
    bool fails;
    bool stops;           // burn-proof caught underruns
    int minDriveAtLeast;  // the lowest drive fill seen
    int minDriveAtMost;
};

struct Outcome {
    double end = 0;
    bool failed = false;
    int underruns = 0, minDrive = 0, minFifo = 0;
    long long moved = 0;
};

Outcome runFeed(const Feed& feed)
{
    WriteBuffers buffers(kCdBuffers, kDrain, feed.burnProof);
    double rate = kDrain * feed.feedOverDrain;
    double now = 0, delivered = 0, resume = 0;
    bool stalled = false;
    long long fed = 0;
    for (int steps = 0; !buffers.finished() && !buffers.failed(); ++steps) {
        if (steps > 10'000'000) {
            ADD_FAILURE() << "no end";
            break;
        }
        // The source makes each piece after the last one was taken.
        if (!stalled && delivered >= feed.stallAt) {
            stalled = true;
            resume = delivered + feed.stallSeconds;
        }
        double ready = std::max(delivered + kChunk / rate, resume);
        double arrival = fed < kTotal && buffers.fifoRoom() >= kChunk ? ready : INFINITY;
        double event = buffers.nextEvent(now);
        if (arrival <= event) {
            now = delivered = std::max(now, arrival);
            buffers.input(kChunk, now);
            if ((fed += kChunk) == kTotal)
                buffers.inputEnded(now);
        } else {
            now = event;
            buffers.transfer(now);
        }
        if (buffers.finished())
            now = buffers.drainedAt();
    }
    return {now, buffers.failed(), buffers.underruns(), buffers.minDrivePercent(), buffers.minFifoPercent(),
            buffers.moved()};
}

class WriteBuffersTest : public ::testing::TestWithParam<Feed> {};

TEST_P(WriteBuffersTest, UnderrunsOnlyWhenTheInputFallsBehind)
{
    const Feed& feed = GetParam();
    Outcome outcome = runFeed(feed);
    EXPECT_EQ(outcome.failed, feed.fails);
    EXPECT_EQ(outcome.underruns > 0, feed.stops) << outcome.underruns;
    EXPECT_GE(outcome.minDrive, feed.minDriveAtLeast);
    EXPECT_LE(outcome.minDrive, feed.minDriveAtMost);
    if (feed.fails)
        return;
    EXPECT_EQ(outcome.moved, kTotal);
    // A drive that never waited takes its time from its speed alone, once the fifo was full.
    double writing = kTotal / kDrain;
    if (!feed.stops && feed.feedOverDrain >= 1)
        EXPECT_NEAR(outcome.end, writing + kCdBuffers.fifo / (kDrain * feed.feedOverDrain), writing * 0.001);
    else
        EXPECT_GT(outcome.end, writing);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, WriteBuffersTest,
    ::testing::Values(
        Feed{"FasterSource", 3, INFINITY, 0, false, false, false, 96, 100},
        Feed{"JustFasterSource", 1.02, INFINITY, 0, false, false, false, 96, 100},
        Feed{"SlowerSourceFails", 0.5, INFINITY, 0, false, true, false, 0, 0},
        Feed{"SlowerSourceWithBurnProofStopsTheDrive", 0.5, INFINITY, 0, true, false, true, 0, 0},
        // The fifo and the drive hold 6 MB, 0.85 s at 48x: a shorter stall is bridged.
        Feed{"StallTheFifoBridges", 3, 1, 0.5, false, false, false, 96, 100},
        Feed{"StallBeyondBothBuffersFails", 3, 1, 1.5, false, true, false, 0, 0},
        Feed{"StallBeyondBothBuffersWithBurnProof", 3, 1, 1.5, true, false, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteBuffers, FiguresFollowTheLevels)
{
    WriteBuffers buffers(kCdBuffers, kDrain, false);
    EXPECT_EQ(buffers.fifoPercent(), 0);
    buffers.input(kCdBuffers.fifo, 0);
    EXPECT_EQ(buffers.fifoPercent(), 100);
    EXPECT_EQ(buffers.fifoFullCount(), 1);
    // The drive takes what fits in whole write commands and starts.
    buffers.transfer(0);
    EXPECT_EQ(buffers.drivePercent(0), 99);
    EXPECT_EQ(buffers.fifoPercent(), 50);
    double halfEmpty = kCdBuffers.drive / 2.0 / kDrain;
    EXPECT_EQ(buffers.drivePercent(halfEmpty), 49);
    // Without more input the fifo runs dry and then the drive: an underrun.
    buffers.transfer(1.0);
    EXPECT_TRUE(buffers.failed());
    EXPECT_EQ(buffers.minDrivePercent(), 0);
    EXPECT_EQ(buffers.minFifoPercent(), 0);
    EXPECT_EQ(buffers.fifoEmptyCount(), 1);
}

TEST(WriteBuffers, TheDrainAfterTheLastInputIsNoUnderrun)
{
    WriteBuffers buffers(kCdBuffers, kDrain, false);
    buffers.input(1 << 20, 0);
    EXPECT_EQ(buffers.transfer(0), 0); // the fifo is not full yet
    buffers.inputEnded(0);
    EXPECT_DOUBLE_EQ(buffers.drainedAt(), (1 << 20) / kDrain);
    buffers.transfer(10);
    EXPECT_TRUE(buffers.finished());
    EXPECT_FALSE(buffers.failed());
    EXPECT_EQ(buffers.minDrivePercent(), 100);
}

} // namespace
