// The plain non-recursive lock of the server, its scoped guard and the
// condition a thread waits on under it, and the lock that readers share.
// Annotated, so that clang checks every access to a field marked
// GUARDED_BY against the locks held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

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

// Many readers hold it at once, a writer alone: for what every upload reads
// at every write and hardly anything changes.
class CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }
    void lockShared() ACQUIRE_SHARED() { mutex.lock_shared(); }
    void unlockShared() RELEASE_SHARED() { mutex.unlock_shared(); }

private:
    std::shared_mutex mutex;
};

class SCOPED_CAPABILITY ExclusiveGuard {
public:
    explicit ExclusiveGuard(SharedMutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
    ~ExclusiveGuard() RELEASE() { mutex.unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

private:
    SharedMutex& mutex;
};

class SCOPED_CAPABILITY SharedGuard {
public:
    explicit SharedGuard(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex(mutex) { mutex.lockShared(); }
    ~SharedGuard() RELEASE() { mutex.unlockShared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    SharedMutex& mutex;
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
