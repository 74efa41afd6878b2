#include "foundation/Thread.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

// A thread whose body has ended waits this long for the next one before it
// ends: on a loaded machine a new thread first runs milliseconds after its
// creation, a waiting one is woken within microseconds.
constexpr std::chrono::milliseconds kIdleWait = std::chrono::seconds(2);
// More threads than this waiting at once end instead; a burst that needed
// more has passed.
constexpr size_t kIdleMax = 64;

// Guards the waiting threads and the body handed to each. Constant-initialised
// and never destroyed, it serves before and after every other static object.
constinit Mutex idleLock;

// A waiting thread, on its own stack; start() hands it the next body and
// the signal mask that a new thread would have inherited from its starter.
struct Idle {
    Condition wake;
    Thread* next GUARDED_BY(idleLock) = nullptr;
    sigset_t mask GUARDED_BY(idleLock);
};

// The registry lives in one function-local object so that it exists before
// any other static initialiser asks for the current thread.
struct Registry {
    Mutex threadsLock;
    std::atomic<int> liveThreads{0};  // read without the lock by current()
    int nextId GUARDED_BY(threadsLock) = 0;
    Thread* mainThread = nullptr;  // owned: lives for the whole process
    std::chrono::milliseconds idleWait GUARDED_BY(idleLock) = kIdleWait;
    std::vector<Idle*> idle GUARDED_BY(idleLock);  // the last to wait is woken first: its stack is warm
    Condition idleGrew;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: threads may log during exit
    return *instance;
}

thread_local Thread* currentThread = nullptr;

// The next body for a thread whose body has ended; null once none came in time.
Thread* nextBody() {
    Registry& r = registry();
    Idle self;
    MutexGuard guard(idleLock);
    if (r.idle.size() >= kIdleMax) return nullptr;
    r.idle.push_back(&self);
    r.idleGrew.notifyAll();
    auto deadline = std::chrono::steady_clock::now() + r.idleWait;
    while (!self.next) {
        if (!self.wake.waitUntil(idleLock, deadline)) break;
    }
    if (self.next) {
        pthread_sigmask(SIG_SETMASK, &self.mask, nullptr);
        return self.next;
    }
    r.idle.erase(std::find(r.idle.begin(), r.idle.end(), &self));
    return nullptr;
}

void registerMainThread() {
    Registry& r = registry();
    {
        MutexGuard guard(r.threadsLock);
        r.nextId = static_cast<int>(getpid());
    }
    r.mainThread = new Thread;
    currentThread = r.mainThread;
}

// Registry set-up before main runs: the main thread's id is the process id.
[[maybe_unused]] const bool registryReady = (registerMainThread(), true);

}  // namespace

Thread::Thread() {
    Registry& r = registry();
    MutexGuard guard(r.threadsLock);
    ++r.liveThreads;
    id_ = r.nextId++;
}

Thread::~Thread() {
    Registry& r = registry();
    MutexGuard guard(r.threadsLock);
    --r.liveThreads;
}

int Thread::start(std::unique_ptr<Thread> thread) {
    {
        Registry& r = registry();
        MutexGuard guard(idleLock);
        if (!r.idle.empty()) {
            Idle* waiting = r.idle.back();
            r.idle.pop_back();
            pthread_sigmask(SIG_SETMASK, nullptr, &waiting->mask);
            waiting->next = thread.release();
            waiting->wake.notifyOne();
            return 0;
        }
    }
    pthread_t created;
    int error = pthread_create(&created, nullptr, &Thread::entry, thread.get());
    if (error != 0) {
        theLog().log(1, String("Thread::start: pthread_create failed: ") + error);
        return error;  // the object is deleted with the unique_ptr
    }
    thread.release();  // the new thread owns it now
    pthread_detach(created);
    return 0;
}

void Thread::runHere(std::unique_ptr<Thread> thread) {
    Thread* caller = currentThread;
    runBody(thread.release());
    currentThread = caller;
}

void* Thread::entry(void* self) {
    for (Thread* thread = static_cast<Thread*>(self); thread; thread = nextBody()) runBody(thread);
    return nullptr;
}

void Thread::runBody(Thread* thread) {
    currentThread = thread;
    {
        Registry& r = registry();
        MutexGuard guard(r.threadsLock);
        int pid = static_cast<int>(getpid());
        if (r.mainThread && pid != r.mainThread->id_) thread->id_ = pid;
    }
    // A failure escaping a thread body would end the whole process; the
    // derived classes report their own, this only keeps the daemon alive.
    try {
        thread->run();
    } catch (const Exception& e) {
        theLog().log(1, String("Exception: ") + e.message());
    } catch (const std::exception& e) {
        theLog().log(1, String("Exception: ") + e.what());
    } catch (...) {
        theLog().log(1, "Exception: unknown");
    }
    delete thread;
    currentThread = nullptr;
}

Thread* Thread::current() {
    if (liveThreads() == 0) return nullptr;
    return currentThread;
}

Thread* Thread::main() { return registry().mainThread; }

void Thread::afterFork(int pid) {
    Registry& r = registry();
    {
        // The parent's waiting threads do not exist in the child.
        MutexGuard guard(idleLock);
        r.idle.clear();
    }
    {
        MutexGuard guard(r.threadsLock);
        if (r.liveThreads != 1 || !r.mainThread || pid == r.mainThread->id_) return;
    }
    delete r.mainThread;
    {
        MutexGuard guard(r.threadsLock);
        r.nextId = pid;
    }
    r.mainThread = new Thread;
    currentThread = r.mainThread;
}

int Thread::liveThreads() { return registry().liveThreads.load(); }

void Thread::setIdleWait(std::chrono::milliseconds wait) {
    Registry& r = registry();
    MutexGuard guard(idleLock);
    r.idleWait = wait;
}

bool Thread::awaitWaitingThreads(int count, std::chrono::milliseconds timeout) {
    Registry& r = registry();
    MutexGuard guard(idleLock);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (static_cast<int>(r.idle.size()) < count) {
        if (!r.idleGrew.waitUntil(idleLock, deadline)) return static_cast<int>(r.idle.size()) >= count;
    }
    return true;
}
