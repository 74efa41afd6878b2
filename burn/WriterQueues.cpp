#include "burn/WriterQueues.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <optional>

namespace {

std::optional<int> mediumIndex(const String& medium) {
    std::string_view name = medium.isEmpty() ? std::string_view("CD-R") : medium.view();
    for (int i = 0; i < kMediumTypes; ++i)
        if (name == kMediumNames[i]) return i;
    return std::nullopt;
}

Mutex currentLock;
// Never destroyed: threads may still ask for it while exit() runs.
std::shared_ptr<WriterQueues>& current GUARDED_BY(currentLock) = *new std::shared_ptr<WriterQueues>;

}  // namespace

WriterQueues::WriterQueues(const std::vector<Device>& devices, const WriterStatus& status) : status(status) {
    for (const Device& device : devices) {
        queues.push_back(std::make_unique<Queue>());
        speeds.push_back(device.speeds);
    }
}

bool WriterQueues::qualifies(int device, const String& medium, int speed) const {
    std::optional<int> type = mediumIndex(medium);
    // A drive with speed 0 for the medium does not qualify, since an asked speed of 0 counts as 1.
    // Asked for 8, a drive with 4 is passed over and one with 16 is taken.
    return type && speeds[device][*type] >= (speed == 0 ? 1 : speed);
}

bool WriterQueues::paused(int device) const {
    return device < WriterStatus::kSlots && status.slot(device).paused.load();
}

int WriterQueues::countQualifying(const String& medium, int speed) const {
    int count = 0;
    for (int i = 0; i < numOfQueues(); ++i)
        if (qualifies(i, medium, speed) && !paused(i)) ++count;
    return count;
}

void WriterQueues::enqueue(int id, const String& medium, int speed) {
    MutexGuard guard(mutex);
    bool found = false;
    for (int i = 0; i < numOfQueues(); ++i) {
        if (!qualifies(i, medium, speed)) continue;
        queues[i]->push(id);
        found = true;
    }
    if (!found) throw Exception(String("No ") + speed + "x " + medium + " writer available!");
}

void WriterQueues::enqueueReader(int id, const String& writerMedium, int writerSpeed) {
    {
        MutexGuard guard(mutex);
        bool found = false;
        for (int i = 0; i < numOfQueues(); ++i) {
            // Drives that could be the order's writer are skipped here; the enqueue below lets
            // them in when no other drive reads CDs. It is called after the block because it takes
            // the mutex itself.
            if (!qualifies(i, "CD", 1) || qualifies(i, writerMedium, writerSpeed)) continue;
            queues[i]->push(id);
            found = true;
        }
        if (found) return;
    }
    enqueue(id, "CD", 1);
}

int WriterQueues::getRank(int id) {
    MutexGuard guard(mutex);
    int best = kCapacity;
    for (int i = 0; i < numOfQueues(); ++i) {
        int rank = queues[i]->getRank(id);
        if (rank < kCapacity && paused(i)) ++rank;
        theLog().debugLog("WriterQueues", String("getRank queue = ") + i + " rank = " + rank);
        best = std::min(best, rank);
    }
    return best;
}

int WriterQueues::takeFirst(int id) {
    int chosen = -1;
    {
        MutexGuard guard(mutex);
        for (int i = 0; i < numOfQueues() && chosen < 0; ++i)
            if (!paused(i) && queues[i]->getRank(id) == 0) chosen = i;
        if (chosen < 0) return -1;
        for (int i = 0; i < numOfQueues(); ++i)
            if (i != chosen) queues[i]->remove(id);
    }
    notifyWaiters();
    return chosen;
}

void WriterQueues::removeAll(int id) {
    {
        MutexGuard guard(mutex);
        for (auto& queue : queues) queue->remove(id);
    }
    notifyWaiters();
}

std::shared_ptr<WriterQueues> theWriterQueues() {
    // The caller's copy of the pointer keeps its queues alive when rebuildWriterQueues puts new
    // ones in place.
    MutexGuard guard(currentLock);
    return current;
}

void rebuildWriterQueues(const std::vector<Device>& devices) {
    if (theConfig().statusLevel() >= 100) return;
    auto queues = std::make_shared<WriterQueues>(devices);
    theLog().log(5, String("numOfQueues = ") + queues->numOfQueues());
    if (!devices.empty()) theLog().log(1, "CD-writer used: \"" + devices.front().name + "\"");
    MutexGuard guard(currentLock);
    current = std::move(queues);
}

bool pauseWriter(int n, bool paused) {
    if (theWriterStatus().slot(n).paused.exchange(paused) == paused) return false;
    if (std::shared_ptr<WriterQueues> queues = theWriterQueues()) queues->notifyWaiters();
    return true;
}
