// Waiting lines of job or connection numbers, and the wait of one client
// until it stands far enough ahead in such a line. The writer lines and the
// Store's line for session slots are built on it.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <vector>

class Queue {
public:
    static constexpr int kCapacity = 1000;

    Queue() = default;
    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends id; throws "too many users at the same time" when the line is full.
    virtual void push(int id);
    // Position of id counted from 0, or kCapacity when it is not in the line.
    virtual int getRank(int id);
    // Deletes the first occurrence of id; absent ids are ignored.
    virtual void remove(int id);
    // The number of ids in the line.
    int size();

    // While it lives, every removal from the line makes fd() readable, so a
    // client waiting for its turn is woken at once, together with its socket.
    class Waiter {
    public:
        explicit Waiter(Queue& queue);
        ~Waiter();
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        int fd() const { return fd_; }
        // Takes the wake-up that has been seen.
        void clear();

    private:
        Queue& queue;
        int fd_;
    };

    // Wakes every waiter: the line has moved, or what a waiter waits for
    // has changed (its job was cancelled).
    void notifyWaiters();

private:
    friend class WriterQueues;  // which takes its lock before its lines' own
    Mutex mutex;
    std::vector<int> items GUARDED_BY(mutex);
    Mutex waitersLock;
    std::vector<int> waiters GUARDED_BY(waitersLock);
};

// What a waiting line needs from the connection whose client waits in it.
class ServiceClient {
public:
    virtual void sendHint(const String& text) = 0;
    // Offline burning: the client no longer reads, the wait only sleeps.
    virtual bool isQuiet() const = 0;
    virtual void sendWriterStatus() = 0;
    // Waits up to the time-out for input from the client, or until wakeFd
    // (when not -1) is readable: whether input arrived.
    virtual bool waitForInput(int milliseconds, int wakeFd) = 0;
    // Looks at the client's input during a wait: true when the wait must end as cancelled.
    virtual bool filterCancel(bool poll) = 0;

protected:
    ~ServiceClient() = default;
};

// Waits until id stands at position maxRank or better, sending the client
// "rank" hints as it moves up and the writer status once a second; a removal
// from the line ends the wait at once. Returns true when the client cancelled.
bool waitForService(ServiceClient& client, Queue& queue, int maxRank, int id);
