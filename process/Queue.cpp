/*
 * Keeps waiting ids in order behind one mutex, where an id's position is its rank, and holds a
 * caller until that rank is low enough. waitForService only polls getRank, so the id must be
 * pushed first, and removing an id moves those behind it forward. It leaves its own id queued
 * whether it returns true for cancelled or false for served.
 */
#include "process/Queue.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <algorithm>
#include <unistd.h>

void Queue::push(int id) {
    MutexGuard guard(mutex);
    if (static_cast<int>(items.size()) >= kCapacity) throw Exception("too many users at the same time");
    items.push_back(id);
}

int Queue::getRank(int id) {
    MutexGuard guard(mutex);
    auto found = std::find(items.begin(), items.end(), id);
    // An id that is not queued ranks kCapacity, behind the queued ones, since push keeps positions
    // below that.
    return found == items.end() ? kCapacity : static_cast<int>(found - items.begin());
}

void Queue::remove(int id) {
    MutexGuard guard(mutex);
    auto found = std::find(items.begin(), items.end(), id);
    if (found != items.end()) items.erase(found);
}

bool waitForService(ServiceClient& client, Queue& queue, int maxRank, int id) {
    theLog().log(2, String("Server::waitForService ") + maxRank);
    int rank = queue.getRank(id);
    // One above the rank, so the first pass reports at once; later passes report only after the
    // rank has dropped.
    int lastReported = rank + 1;
    bool cancelled = false;
    while (rank > maxRank && !cancelled) {
        if (rank < lastReported) {
            theLog().log(3, String("Server::waitForService until ") + (maxRank + 1) + " now " + (rank + 1));
            client.sendHint(String("rank ") + (rank - maxRank));
        }
        if (client.isQuiet()) {
            sleep(1);
        } else {
            client.sendWriterStatus();
            cancelled = client.filterCancel(client.waitForInput(1000));
        }
        lastReported = rank;
        rank = queue.getRank(id);
    }
    if (cancelled) {
        theLog().log(2, "Server::waitForService cancelled");
        return true;
    }
    theLog().log(2, String("Server::waitForService ") + rank + " <= " + maxRank);
    return false;
}
