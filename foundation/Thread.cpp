#include "foundation/Thread.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace {

// The registry lives in one function-local object so that it exists before
// any other static initialiser asks for the current thread.
struct Registry {
    Mutex threadsLock;
    std::atomic<int> liveThreads{0};  // read without the lock by current()
    int nextId = 0;
    Thread* mainThread = nullptr;  // owned: lives for the whole process
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: threads may log during exit
    return *instance;
}

thread_local Thread* currentThread = nullptr;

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

void* Thread::entry(void* self) {
    Thread* thread = static_cast<Thread*>(self);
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
    return nullptr;
}

Thread* Thread::current() {
    if (liveThreads() == 0) return nullptr;
    return currentThread;
}

Thread* Thread::main() { return registry().mainThread; }

void Thread::afterFork(int pid) {
    Registry& r = registry();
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
