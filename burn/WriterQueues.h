// The waiting lines of the drives: a job waits in the line of every drive
// that can write its medium at its speed, and the first drive whose line it
// heads takes it, unless that writer is paused. One object serves the
// process; a reload builds it anew.
#pragma once

#include "burn/Queue.h"
#include "burn/WriterStatus.h"
#include "config/Devices.h"
#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <array>
#include <memory>
#include <vector>

class WriterQueues : public Queue {
public:
    // One empty line per device, in the order of the device table; the
    // status table says which writers are paused.
    explicit WriterQueues(const std::vector<Device>& devices, const WriterStatus& status = theWriterStatus());

    // Puts id into the line of every device that writes the medium ("CD-R"
    // when empty) at the speed (1 when 0). Throws "No " + speed + "x " +
    // medium + " writer available!" with both as given, and the line's own
    // "too many users at the same time".
    void enqueue(int id, const String& medium, int speed);
    // The reader of a copy order: id into the line of every device that
    // reads CDs but does not write the order's medium at its speed, or of
    // every device that reads CDs when there is no such one, so that the
    // order's writer is not taken for its reader. Throws as enqueue for "CD".
    void enqueueReader(int id, const String& writerMedium, int writerSpeed);
    // How many devices that are not paused enqueue would put the id in line for.
    int countQualifying(const String& medium, int speed) const;
    // The best rank of id over all lines, where a paused writer counts as a
    // job ahead; kCapacity when it waits nowhere.
    int getRank(int id) override;
    // The first device that is not paused and whose line id heads; id leaves
    // every other line. -1 when there is none: id stays where it waits.
    int takeFirst(int id);
    void removeAll(int id);
    void remove(int id) override { removeAll(id); }
    int numOfQueues() const { return static_cast<int>(queues.size()); }

private:
    bool qualifies(int device, const String& medium, int speed) const;
    bool paused(int device) const;

    // The WriterQueues mutex; a line's own mutex is only taken inside it.
    Mutex mutex ACQUIRED_BEFORE(Queue::mutex);
    std::vector<std::unique_ptr<Queue>> queues;
    std::vector<std::array<int, kMediumTypes>> speeds;
    const WriterStatus& status;
};

// The process's writer queues; empty before the first build.
std::shared_ptr<WriterQueues> theWriterQueues();
// Builds them anew from a device table, unless the settings are in error.
void rebuildWriterQueues(const std::vector<Device>& devices);
// Pauses or resumes writer n (from 0) of the process's table and wakes the
// jobs that wait for a writer; false when it was so already.
bool pauseWriter(int n, bool paused);
