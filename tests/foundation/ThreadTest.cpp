#include "foundation/Mutex.h"
#include "foundation/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

long taskCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// What a body saw of the thread it ran on.
struct Seen {
    Thread* current = nullptr;
    int id = 0;
    bool usr2Blocked = false;
};

class RecordingThread : public Thread {
public:
    explicit RecordingThread(std::promise<Seen>& done) : done(done) {}
    void run() override {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        done.set_value({Thread::current(), id(), sigismember(&mask, SIGUSR2) == 1});
    }

private:
    std::promise<Seen>& done;
};

// Long enough that no thread of these tests stops waiting while a test looks.
[[maybe_unused]] const bool longIdleWait = (Thread::setIdleWait(std::chrono::minutes(10)), true);

// Starts a body with SIGUSR2 blocked or not in the starter, and what it saw.
Seen runBody(bool blockUsr2, Thread** started) {
    sigset_t usr2, previous;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(blockUsr2 ? SIG_BLOCK : SIG_UNBLOCK, &usr2, &previous);
    std::promise<Seen> done;
    auto thread = std::make_unique<RecordingThread>(done);
    *started = thread.get();
    EXPECT_EQ(Thread::start(std::move(thread)), 0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done.get_future().get();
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

// A thread whose body ended runs the next one as a new thread would: as
// that body's thread, under its id, with the signal mask of its starter.
TEST(Thread, AWaitingThreadRunsTheNextBodyAsANewThreadWould) {
    Thread* started = nullptr;
    Seen first = runBody(true, &started);
    EXPECT_EQ(first.current, started);
    EXPECT_TRUE(first.usr2Blocked);
    for (bool block : {false, true, false}) {
        SCOPED_TRACE(block ? "SIGUSR2 blocked in the starter" : "SIGUSR2 open in the starter");
        ASSERT_TRUE(Thread::awaitWaitingThreads(1, std::chrono::seconds(5)));
        long tasks = taskCount();
        Seen seen = runBody(block, &started);
        EXPECT_EQ(taskCount(), tasks);  // a waiting thread ran it, no new one
        EXPECT_EQ(seen.current, started);
        EXPECT_GT(seen.id, first.id);
        EXPECT_EQ(seen.usr2Blocked, block);
    }
}

// Bodies that need each other all run at once: none is handed to a thread
// that is still busy with another.
TEST(Thread, BodiesStartedTogetherRunTogether) {
    constexpr int kBodies = 8;
    struct Meeting {
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
        int metAll = 0;
    } meeting;
    class MeetingThread : public Thread {
    public:
        explicit MeetingThread(Meeting& meeting) : meeting(meeting) {}
        void run() override {
            std::unique_lock lock(meeting.mutex);
            ++meeting.count;
            meeting.arrived.notify_all();
            if (meeting.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return meeting.count >= kBodies; }))
                ++meeting.metAll;
            meeting.arrived.notify_all();
        }

    private:
        Meeting& meeting;
    };
    // Some threads wait from an earlier round, so both kinds of start are used.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard lock(meeting.mutex);
            meeting.count = meeting.metAll = 0;
        }
        for (int i = 0; i < (round == 0 ? kBodies / 2 : kBodies); ++i)
            ASSERT_EQ(Thread::start(std::make_unique<MeetingThread>(meeting)), 0);
        if (round == 0) {
            std::unique_lock lock(meeting.mutex);
            meeting.count += kBodies / 2;  // half the meeting, to let the first four go
            meeting.arrived.notify_all();
            meeting.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return meeting.metAll == kBodies / 2; });
            EXPECT_EQ(meeting.metAll, kBodies / 2);
            lock.unlock();
            ASSERT_TRUE(Thread::awaitWaitingThreads(kBodies / 2, std::chrono::seconds(5)));
            continue;
        }
        std::unique_lock lock(meeting.mutex);
        meeting.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return meeting.metAll == kBodies; });
        EXPECT_EQ(meeting.metAll, kBodies);
    }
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
    // A thread waiting in the parent does not exist in the child.
    Thread* started = nullptr;
    runBody(false, &started);
    ASSERT_TRUE(Thread::awaitWaitingThreads(1, std::chrono::seconds(5)));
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
