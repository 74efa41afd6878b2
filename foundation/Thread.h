// Detached threads that own themselves, and the registry that tells any code
// which Thread it runs in (ids appear in every log line). A thread whose body
// has ended waits a little for the next one to start, as connections come
// one after another.
#pragma once

#include <chrono>
#include <memory>

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body; the started thread deletes its object when it returns.
    virtual void run() {}

    // Runs the body in a thread of its own, detached: a waiting one, or a new
    // one; the body owns itself from then on. Returns 0, or the creation
    // error, in which case the object is deleted.
    static int start(std::unique_ptr<Thread> thread);
    // Runs the body on the calling thread, as its current Thread until it
    // returns, and deletes it.
    static void runHere(std::unique_ptr<Thread> thread);
    // The calling thread's object; null for threads not started through start().
    static Thread* current();
    // The registered main thread of the process.
    static Thread* main();
    // Re-registers the main thread under a forked child's process id.
    static void afterFork(int pid);
    static int liveThreads();
    // Waits until at least count threads whose body has ended wait for the
    // next one; false when that many did not come within timeout.
    static bool awaitWaitingThreads(int count, std::chrono::milliseconds timeout);
    // How long such a thread waits before it ends.
    static void setIdleWait(std::chrono::milliseconds wait);

    int id() const { return id_; }

private:
    static void* entry(void* self);
    static void runBody(Thread* thread);
    int id_;
};
