#include "foundation/Mutex.h"
#include "foundation/Thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Observed {
    std::atomic<bool> ran{false};
    std::atomic<bool> destroyed{false};
    std::atomic<Thread*> current{nullptr};
    std::atomic<int> liveDuringRun{0};
    std::atomic<int> id{0};
};

class ProbeThread : public Thread {
public:
    explicit ProbeThread(Observed& observed) : observed(observed) {}
    ~ProbeThread() override { observed.destroyed = true; }
    void run() override {
        observed.current = Thread::current();
        observed.liveDuringRun = Thread::liveThreads();
        observed.id = id();
        observed.ran = true;
    }

private:
    Observed& observed;  // owned by the test
};

void waitUntil(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The destructor flag is set before the registry counts the object out.
void waitForLiveThreads(int expected) {
    for (int i = 0; i < 500 && Thread::liveThreads() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(Thread, MainThreadIsCurrentAndNamedByTheProcessId) {
    ASSERT_NE(Thread::main(), nullptr);
    EXPECT_EQ(Thread::current(), Thread::main());
    EXPECT_EQ(Thread::main()->id(), static_cast<int>(getpid()));
    EXPECT_GE(Thread::liveThreads(), 1);
}

TEST(Thread, StartedThreadKnowsItselfAndDeletesItsObject) {
    int before = Thread::liveThreads();
    Observed observed;
    auto thread = std::make_unique<ProbeThread>(observed);
    Thread* raw = thread.get();
    int expectedId = raw->id();
    EXPECT_GT(expectedId, Thread::main()->id());
    EXPECT_EQ(Thread::liveThreads(), before + 1);
    ASSERT_EQ(Thread::start(std::move(thread)), 0);
    waitUntil(observed.destroyed);
    EXPECT_TRUE(observed.ran);
    EXPECT_EQ(observed.current.load(), raw);
    EXPECT_EQ(observed.liveDuringRun, before + 1);
    EXPECT_EQ(observed.id, expectedId);  // threads share the process id on Linux
    waitForLiveThreads(before);
    EXPECT_EQ(Thread::liveThreads(), before);
}

TEST(Thread, ThreadsNotStartedThroughStartHaveNoObject) {
    Thread* seen = Thread::main();
    std::thread([&] { seen = Thread::current(); }).join();
    EXPECT_EQ(seen, nullptr);
}

TEST(Thread, IdsCountUpward) {
    Thread a;
    Thread b;
    EXPECT_EQ(b.id(), a.id() + 1);
}

TEST(Thread, AfterForkRenamesTheMainThreadInTheChild) {
    waitForLiveThreads(1);
    ASSERT_EQ(Thread::liveThreads(), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int pid = static_cast<int>(getpid());
        Thread::afterFork(pid);
        int failures = 0;
        if (Thread::main()->id() != pid) failures |= 1;
        if (Thread::current() != Thread::main()) failures |= 2;
        if (Thread::liveThreads() != 1) failures |= 4;
        Observed observed;
        auto thread = std::make_unique<ProbeThread>(observed);
        Thread::start(std::move(thread));
        waitUntil(observed.destroyed);
        if (observed.id != pid + 1) failures |= 8;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Thread::main()->id(), static_cast<int>(getpid()));  // the parent is untouched
}

TEST(Thread, AfterForkChangesNothingWhileOtherThreadsLive) {
    Thread* before = Thread::main();
    {
        Thread extra;
        Thread::afterFork(static_cast<int>(getpid()) + 12345);
        EXPECT_EQ(Thread::main(), before);
    }
    Thread::afterFork(before->id());  // the same id: nothing to do
    EXPECT_EQ(Thread::main(), before);
}

TEST(Mutex, GuardReleasesOnEveryPath) {
    Mutex mutex;
    try {
        MutexGuard guard(mutex);
        EXPECT_FALSE(mutex.tryLock());
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}
