// A burn order: the connection's own thread runs one job, and one Worker
// thread per further suitable writer runs another, all taking copies from
// the order's one counter. Each job waits for its writer and a usable disc,
// writes, verifies, records and ejects, then takes the next copy.
#include "daemon/Server.h"

#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"

#include <algorithm>
#include <functional>

namespace {

// Also keeps job ids apart: connection 7 uses 700 to 709 at most, well below the 800 where
// connection 8 begins.
constexpr int kMaxJobsPerOrder = 10;

// Process-wide: the copy counters of every order.
Mutex copiesLock;

// For steps such as ejecting whose failure must not replace the outcome of the job itself.
void ignoreFailure(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception&) {
    }
}

}  // namespace

class Server::Worker : public Thread {
public:
    Worker(Server& server, int jobId) : server(server), jobId(jobId) {}

    void run() override {
        try {
            server.burnJob(jobId);
        } catch (const Exception& e) {
            theLog().log(5, String("worker ") + jobId + ": " + e.message());
        }
        // After this call burnOrder may return and the Server may go away, so the line below uses
        // only the worker's own jobId.
        server.workerFinished();
        theLog().log(5, String("worker ") + jobId + " ready");
    }

private:
    Server& server;  // waits in burnOrder until every worker has finished
    int jobId;
};

void Server::enqueue(int id) {
    String medium = acceptedMedium();
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    if (!queues) throw Exception(String("No ") + options.speed + "x " + medium + " writer available!");
    queues->enqueue(id, medium, options.speed);
}

// Does nothing without queues, so burnJob can call it even when enqueue has failed for that
// reason.
void Server::removeAll(int id) {
    if (std::shared_ptr<WriterQueues> queues = theWriterQueues()) queues->removeAll(id);
}

String Server::acceptedMedium() const {
    MutexGuard guard(acceptanceLock);
    return options.medium;
}

void Server::workerFinished() {
    std::lock_guard guard(workersMutex);
    --workersRunning;
    // Notifying with the mutex held keeps burnOrder from waking up and returning while the
    // condition variable is still in use.
    workersChanged.notify_all();
}

void Server::burnSession() {
    requireSession();
    if (line.indexOf("multi") >= 0) options.closeCD = false;
    if (line.indexOf("offline") >= 0) options.burnOffline = true;
    if (argCount() == 1 && arg(1) == "--reserveWriterOffline") {
        // The reply goes out before the burning starts, so the client has its answer without
        // waiting for the discs.
        sendOK("reserving and burning offline");
        quiet = true;
        options.burnOffline = true;
    }
    try {
        burnOrder();
    } catch (const Exception&) {
        endSession();
        throw;
    }
    endSession();
}

void Server::burnOrder() {
    orderTime = time(nullptr);
    // The counters must be set before the first worker starts, because all jobs of the order take
    // their copies from them.
    copiesDone = 0;
    copiesLeft = options.copies;
    takeTracks();
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    int writers = queues ? queues->countQualifying(acceptedMedium(), options.speed) : 0;
    // Three copies with five qualifying writers give three jobs. With no writer there is still one
    // job, so that without queues enqueue can report the missing writer to the client.
    int jobs = std::max(1, std::min({kMaxJobsPerOrder, writers, copiesLeft}));
    for (int k = 1; k < jobs; ++k) {
        {
            // Counted before the start, or a quick worker could finish first and take the count
            // below zero.
            std::lock_guard guard(workersMutex);
            ++workersRunning;
        }
        // A worker that cannot be started is deleted at once and never finishes.
        if (Thread::start(std::make_unique<Worker>(*this, connectionNo_ * 100 + k)) != 0) workerFinished();
    }
    std::optional<Exception> failure;
    try {
        burnJob(connectionNo_ * 100);
    } catch (const Exception& e) {
        failure = e;
    }
    {
        // Waits even when this thread's own job has failed, since the workers still use this
        // Server and its options.
        std::unique_lock guard(workersMutex);
        workersChanged.wait(guard, [this] { return workersRunning == 0; });
    }
    if (failure) throw *failure;
    sendOK("cdrecord success");
}

// Runs on the connection's thread or on a worker. The id leaves the queues however the job ends.
void Server::burnJob(int id) {
    try {
        enqueue(id);
        reserveDevice(id);
        jobAtWriter();
    } catch (const Exception&) {
        removeAll(id);
        throw;
    }
    removeAll(id);
}

// Holds the failure back until the drive is cleared and the slot released. The release comes after
// the last step that uses the drive, since another job may then take the writer.
void Server::jobAtWriter() {
    int n = theWriterStatus().ownSlot();
    ownSlot().jobStart = time(nullptr);
    std::optional<Exception> failure;
    try {
        copyLoop();
    } catch (const Exception& e) {
        failure = e;
    }
    bool disc = false;
    ignoreFailure([&] { disc = !noDisc(false); });
    if (disc && theConfig().getActiveBoolean("ejectOnDone")) ignoreFailure([&] { eject(); });
    freeImageFile();
    theWriterStatus().release(n);
    if (failure) throw *failure;
}

// This implementation only throws; copyLoop records the failure under a kind with "D" added, such
// as "SD" for a data session.
void Server::prepareDVD() {
    throw Exception("This version of Quillon has no " + ownSlot().medium.mediumType + " support!");
}

void Server::copyLoop() {
    WriterSlot& slot = ownSlot();
    const String& first = dataDirectory();
    bool dataSession = isDataSession();
    String kind = dataSession ? "S" : first.endsWith(".wav") ? "A" : "I";
    for (;;) {
        {
            // Test and decrement share one lock, so two jobs cannot both take the last copy. It is
            // released before the wait for a disc, which would otherwise hold up the other
            // writers.
            MutexGuard guard(copiesLock);
            if (copiesLeft < 1) break;
            --copiesLeft;
        }
        // Stands before the try block, so a failure while waiting ends the job without an entry
        // from recordJob.
        waitForMedium();
        String copyKind = kind;
        try {
            if (slot.medium.mediumType.startsWith("DVD")) {
                copyKind = kind + "D";
                prepareDVD();
            } else {
                if (options.blankTOC) {
                    sendHint("blanking TOC");
                    try {
                        run_cdrecordBlank("fast");
                    } catch (const Exception&) {
                        // A disc that is not erasable cannot be blanked, so there the failure is
                        // ignored and writing goes on.
                        if (slot.medium.erasable) throw;
                    }
                }
                if (dataSession) {
                    sendHint("making image");
                    run_mkisofs();
                    sendHint("image ready");
                }
                sendHint("cdrecord started");
                run_cdrecord();
            }
            if (options.verify) verify();
        } catch (const Exception& e) {
            // The table of contents is reread before the failure is recorded; an error in that
            // step must not hide the one that stopped the copy.
            ignoreFailure([&] { readTOC(); });
            recordJob(copyKind, e.message());
            theLog().logError(e.message());
            throw;
        }
        recordJob(copyKind, "OK");
        if (theConfig().getActiveBoolean("ejectOnDone")) ignoreFailure([&] { eject(); });
        if (options.copies > 1) {
            int done;
            {
                MutexGuard guard(copiesLock);
                // The number is taken into a local variable under the lock, so jobs finishing
                // together log different copy numbers.
                done = ++copiesDone;
            }
            theLog().log(3, String("cdrecord success (copy ") + done + ")");
        } else {
            theLog().log(3, "cdrecord success");
        }
    }
}
