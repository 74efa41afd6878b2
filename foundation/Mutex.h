// The plain non-recursive lock of the server and its scoped guard.
#pragma once

#include <mutex>

class Mutex {
public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool tryLock() { return mutex.try_lock(); }

private:
    std::mutex mutex;
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex(mutex) { mutex.lock(); }
    ~MutexGuard() { mutex.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex;
};
