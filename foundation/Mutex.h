// The plain non-recursive lock of the server, its scoped guard and the
// condition a thread waits on under it. Annotated, so that clang checks
// every access to a field marked GUARDED_BY against the locks held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/ThreadSafety.h"

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mutex.try_lock(); }

private:
    friend class Condition;
    std::mutex mutex;
};

class SCOPED_CAPABILITY MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
    ~MutexGuard() RELEASE() { mutex.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex;
};

// Waits release the Mutex the caller holds and take it again before they
// return; the caller tests what it waits for in a loop around them.
class Condition {
public:
    void wait(Mutex& held) REQUIRES(held) {
        std::unique_lock lock(held.mutex, std::adopt_lock);
        changed.wait(lock);
        lock.release();
    }
    // False once the deadline has passed.
    bool waitUntil(Mutex& held, std::chrono::steady_clock::time_point deadline) REQUIRES(held) {
        std::unique_lock lock(held.mutex, std::adopt_lock);
        bool woken = changed.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void notifyOne() { changed.notify_one(); }
    void notifyAll() { changed.notify_all(); }

private:
    std::condition_variable changed;
};
