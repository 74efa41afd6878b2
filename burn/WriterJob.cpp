/*
 * Ties a job to its writer and guards what the jobs of one order share. Jobs draw copy numbers and
 * read the acceptance under OrderState's lock. A WriterHold attaches a reserved slot for the
 * length of a scope; outside it slot() and device() throw.
 */
#include "burn/WriterJob.h"

#include "burn/WriterStatus.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/TimeText.h"

#include <cstdio>

String ToolLogNames::next(const String& logDir) {
    char counter[16];
    snprintf(counter, sizeof counter, "%03d", ++count);
    return logDir + "/" + user + "/" + localTimeText(connectionStart, "%Y%m%d%H%M%S") + "." + counter;
}

const String& JobSetup::dataDirectory() const {
    if (tracks.empty()) throw Exception(ErrorCode::EmptySession);
    return tracks.front();
}

bool JobSetup::isDataSession() const { return isDirectory(dataDirectory()); }

// With 2 copies ordered, successive calls give 1, 2 and then none, whichever jobs make them.
std::optional<int> OrderState::takeCopy() {
    MutexGuard guard(lock);
    if (copiesLeft < 1) return std::nullopt;
    --copiesLeft;
    return ++copiesTaken;
}

bool OrderState::allCopiesTaken() const {
    MutexGuard guard(lock);
    return copiesLeft < 1;
}

int OrderState::copyDone() {
    MutexGuard guard(lock);
    return ++copiesDone;
}

Acceptance OrderState::acceptance() const {
    MutexGuard guard(lock);
    return answers;
}

void WriterJob::attach(int n, WriterSlot& slot) {
    writer_ = n;
    slot_ = &slot;
}

void WriterJob::detach() {
    writer_.reset();
    slot_ = nullptr;
}

WriterSlot& WriterJob::slot() const {
    if (!slot_) throw Exception("Internal error: Has no writer");
    return *slot_;
}

const Device& WriterJob::device() const {
    if (!writer_) throw Exception("Internal error: Has no writer");
    return settings().drives.table.at(*writer_);
}

WriterHold::WriterHold(WriterJob& job, int n) : job(job), n(n) { job.attach(n, theWriterStatus().slot(n)); }

WriterHold::~WriterHold() {
    // Detached first: once released, the slot may be reserved by another job, and this one must no
    // longer point to it.
    job.detach();
    theWriterStatus().release(n);
}
