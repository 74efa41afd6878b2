/*
 * Keeps a mutex-guarded list of the jobs under way, from which the status view is built and
 * through which a job is cancelled from elsewhere. Entering a job returns a ticket whose
 * destructor takes the entry out again. A cancel sets the entry's flag and makes its eventfd
 * readable, then wakes the writer lines, so a job notices it whether it polls, waits on the
 * descriptor or stands in line. Writer status and queues are consulted only while the list is
 * unlocked.
 */
#include "burn/JobRegistry.h"

#include "burn/BurnOrder.h"
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <sys/eventfd.h>
#include <tuple>

namespace {

// The ids of an order's jobs in the writer lines: its connection's hundred,
// and the first one negated for a copy's reader.
int bestRank(WriterQueues& queues, int connectionNo) {
    // Connection 7 has the ids 700, 701 and so on, and -700 for a reader; the lowest rank among
    // them counts.
    int firstId = connectionNo * 100;
    int best = queues.getRank(-firstId);
    for (int k = 0; k < BurnOrder::kMaxJobsPerOrder; ++k) best = std::min(best, queues.getRank(firstId + k));
    return best;
}

}  // namespace

const char* jobKindText(JobKind kind) {
    switch (kind) {
    case JobKind::Burn: return "burn";
    case JobKind::Blank: return "blank";
    case JobKind::Copy: return "copy";
    case JobKind::Image: return "createImage";
    }
    return "";
}

JobRegistry::Ticket JobRegistry::enter(const JobOrder& order) {
    UniqueFd cancelMark(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancelMark) throw Exception("eventfd() failed");
    MutexGuard guard(mutex);
    // The eventfd is made before this, so a failure there leaves no entry behind.
    entries.push_back({order, false, std::move(cancelMark)});
    return Ticket(*this, order.number);
}

void JobRegistry::leave(int number) {
    MutexGuard guard(mutex);
    std::erase_if(entries, [number](const Entry& entry) { return entry.order.number == number; });
}

std::vector<JobView> JobRegistry::line() const {
    std::vector<JobView> jobs;
    {
        // The orders are copied, so a job may end while its state is still being looked up; the
        // result is a snapshot.
        MutexGuard guard(mutex);
        for (const Entry& entry : entries) jobs.push_back({entry.order, String(), {}, std::nullopt});
    }
    WriterStatus& status = theWriterStatus();
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    for (JobView& job : jobs) {
        for (int n : status.slotsOf(job.order.connectionNo)) {
            int state = status.slot(n).state.load();
            if (state == kFree) continue;  // given back meanwhile
            if (job.writers.empty()) job.state = writerStateText(state);
            job.writers.push_back(n + 1);
        }
        if (!job.writers.empty()) continue;
        if (job.order.kind == JobKind::Image) {
            job.state = "creating image";
            continue;
        }
        job.state = "waiting";
        // A rank of kCapacity means not in line, and without queues that value is assumed, leaving
        // the rank unset.
        if (int rank = queues ? bestRank(*queues, job.order.connectionNo) : Queue::kCapacity; rank < Queue::kCapacity)
            job.rank = rank;
    }
    auto place = [](const JobView& job) {
        // Jobs without a rank come first, by number. Job 9 at a drive, job 5 at rank 1 and job 7
        // at rank 0 come out as 9, 7, 5.
        return std::tuple(job.rank.has_value(), job.rank.value_or(0), job.order.number);
    };
    std::sort(jobs.begin(), jobs.end(), [&](const JobView& a, const JobView& b) { return place(a) < place(b); });
    return jobs;
}

void JobRegistry::cancel(int number, const JobRequester& requester) {
    {
        MutexGuard guard(mutex);
        auto found = std::find_if(entries.begin(), entries.end(), [number](const Entry& entry) { return entry.order.number == number; });
        if (found == entries.end()) throw Exception(String("no job ") + number);
        const JobOrder& order = found->order;
        if (!requester.anyJob) {
            // Reported names are the client's word: only a login proves an account.
            if (!requester.loggedIn) throw Exception("log in to cancel a job of another connection");
            if (!order.ownerLoggedIn || requester.user != order.owner)
                throw Exception(String("job ") + number + " belongs to another account");
        }
        found->cancelled = true;
        // Written under the mutex, because leave() could otherwise remove the entry and close the
        // descriptor in between.
        eventfd_write(found->cancelMark.get(), 1);
    }
    // A job waiting in a line looks at its cancel as the line moves.
    if (std::shared_ptr<WriterQueues> queues = theWriterQueues()) queues->notifyWaiters();
}

bool JobRegistry::cancelRequested(int number) const {
    MutexGuard guard(mutex);
    for (const Entry& entry : entries)
        if (entry.order.number == number) return entry.cancelled;
    return false;
}

int JobRegistry::cancelFd(int number) const {
    MutexGuard guard(mutex);
    // The entry keeps ownership, so the caller must not close the descriptor. Its number stays the
    // same when the vector grows and moves its entries.
    for (const Entry& entry : entries)
        if (entry.order.number == number) return entry.cancelMark.get();
    return -1;
}

JobRegistry& theJobRegistry() {
    // Never destroyed: a job's thread may still leave it while exit() runs.
    static JobRegistry* registry = new JobRegistry;
    return *registry;
}
