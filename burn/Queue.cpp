/*
 * Keeps a line of ids and lets a client wait until its id has moved far enough ahead. Removing an
 * id writes to the eventfd of each registered Waiter, which wakes the loop in waitForService to
 * read its rank anew. The ids and the descriptors have a lock each, and remove gives up the first
 * before it takes the second.
 */
#include "burn/Queue.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include "foundation/Wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// The pace of the writer status and of a quiet client's look at the line.
constexpr std::chrono::milliseconds kStatusPeriod{1000};
}  // namespace

void Queue::push(int id) {
    MutexGuard guard(mutex);
    if (static_cast<int>(items.size()) >= kCapacity) throw Exception("too many users at the same time");
    items.push_back(id);
}

int Queue::getRank(int id) {
    MutexGuard guard(mutex);
    auto found = std::find(items.begin(), items.end(), id);
    // The last place in a full line is 999, so an absent id, at 1000, ranks behind everyone in it.
    return found == items.end() ? kCapacity : static_cast<int>(found - items.begin());
}

int Queue::size() {
    MutexGuard guard(mutex);
    return static_cast<int>(items.size());
}

void Queue::remove(int id) {
    {
        MutexGuard guard(mutex);
        auto found = std::find(items.begin(), items.end(), id);
        if (found == items.end()) return;
        items.erase(found);
    }
    notifyWaiters();
}

void Queue::notifyWaiters() {
    MutexGuard guard(waitersLock);
    for (int fd : waiters) eventfd_write(fd, 1);
}

Queue::Waiter::Waiter(Queue& queue) : queue(queue), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw Exception("eventfd() failed");
    MutexGuard guard(queue.waitersLock);
    queue.waiters.push_back(fd_);
}

Queue::Waiter::~Waiter() {
    {
        MutexGuard guard(queue.waitersLock);
        // Taken off the list before the close; otherwise notifyWaiters could write to a closed
        // descriptor or to one that has reused its number.
        std::erase(queue.waiters, fd_);
    }
    close(fd_);
}

void Queue::Waiter::clear() {
    eventfd_t count;
    eventfd_read(fd_, &count);
}

bool waitForService(ServiceClient& client, Queue& queue, int maxRank, int id) {
    using Clock = std::chrono::steady_clock;
    theLog().log(2, String("waiting in line until rank ") + maxRank);
    // Registered before the first look, so that no removal goes unseen.
    Queue::Waiter waiter(queue);
    int rank = queue.getRank(id);
    // One more than the rank, so the first pass already reports: rank 3 with maxRank 0 sends "rank
    // 3".
    int lastReported = rank + 1;
    bool cancelled = false;
    Clock::time_point statusDue = Clock::now();
    while (rank > maxRank && !cancelled) {
        if (rank < lastReported) {
            theLog().log(3, String("waiting in line: place ") + (rank + 1) + ", served at place " + (maxRank + 1));
            client.sendHint(String("rank ") + (rank - maxRank));
        }
        Clock::time_point now = Clock::now();
        if (now >= statusDue) {
            if (!client.isQuiet()) client.sendWriterStatus();
            statusDue = now + kStatusPeriod;
        }
        // Rounded up, as a rest of 0.4 ms cut to 0 would make the loop spin until the status is
        // due.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(statusDue - now).count();
        int wait = static_cast<int>(std::max<int64_t>(left, 0));
        // A quiet client is not read, but its job may be cancelled from elsewhere.
        if (client.isQuiet()) {
            waitForDescriptor(waiter.fd(), POLLIN, wait);
            cancelled = client.filterCancel(false);
        } else {
            cancelled = client.filterCancel(client.waitForInput(wait, waiter.fd()));
        }
        // Cleared before the rank is read: a removal after this point leaves the descriptor
        // readable and ends the next wait at once. In the other order its wake-up could be lost.
        waiter.clear();
        lastReported = rank;
        rank = queue.getRank(id);
    }
    if (cancelled) {
        theLog().log(2, "waiting in line cancelled");
        return true;
    }
    theLog().log(2, String("served from the line: rank ") + rank + " <= " + maxRank);
    return false;
}
