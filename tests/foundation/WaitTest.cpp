#include "foundation/Wait.h"
#include "tests/foundation/TestSupport.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

namespace {

void ignoreSignal(int) {}

// Interrupts the calling thread with SIGUSR1 every 20 ms for at most 1.5 s,
// without SA_RESTART, so every bare poll() in that time fails with EINTR.
class Interrupter {
public:
    Interrupter() : target(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous);
        sender = std::thread([this] {
            for (int i = 0; i < 75 && !stop; ++i) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Interrupter() {
        stop = true;
        sender.join();
        ::sigaction(SIGUSR1, &previous, nullptr);
    }

private:
    pthread_t target;
    struct sigaction previous {};
    std::atomic<bool> stop{false};
    std::thread sender;
};

}  // namespace

TEST(Wait, ReadyDataAndHangUpBothCountAsReady) {
    Pipe pipe;
    EXPECT_EQ(waitForDescriptor(pipe.readEnd, POLLIN, 0), 0);
    pipe.write("x");
    EXPECT_EQ(waitForDescriptor(pipe.readEnd, POLLIN, 1000), 1);
    Pipe silent;
    silent.closeWrite();
    EXPECT_EQ(waitForDescriptor(silent.readEnd, POLLIN, 1000), 1);
}

TEST(Wait, TimeOutSurvivesSignalsAndKeepsItsLength) {
    Pipe pipe;
    Interrupter interrupter;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForDescriptor(pipe.readEnd, POLLIN, 200), 0);
    double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.19);
    // A wait that began its full time-out again at every signal would outlast the interruptions.
    EXPECT_LT(elapsed, 1.0);
}
