#include "burn/BurnOrder.h"

#include "burn/BlankVerify.h"
#include "burn/CDWriting.h"
#include "burn/DvdTools.h"
#include "burn/DVDJob.h"
#include "burn/ImageCreation.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

void ignoreFailure(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception&) {
    }
}

// The further jobs of an order, each on a thread of its own. The destructor
// waits until every one has finished, so no worker outlives the order it
// works for, whatever ended the calling thread's job.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return running == 0; });
    }

    void start(int jobId, std::function<void()> body) {
        {
            std::lock_guard guard(mutex);
            ++running;
        }
        // A worker that cannot be started is deleted at once and never finishes.
        if (Thread::start(std::make_unique<Worker>(*this, jobId, std::move(body))) != 0) finished();
    }

private:
    class Worker : public Thread {
    public:
        Worker(Workers& group, int jobId, std::function<void()> body) : group(group), jobId(jobId), body(std::move(body)) {}

        void run() override {
            try {
                body();
            } catch (const Exception& e) {
                theLog().log(5, String("worker ") + jobId + ": " + e.message());
            } catch (const std::exception& e) {
                // A failure of the library ends this job only, as the system's own failures do.
                theLog().log(1, String("worker ") + jobId + ": " + e.what());
            }
            group.finished();
            theLog().log(5, String("worker ") + jobId + " ready");
        }

    private:
        Workers& group;  // waits in its destructor until this worker has finished
        int jobId;
        std::function<void()> body;
    };

    void finished() {
        std::lock_guard guard(mutex);
        --running;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;  // guarded by mutex
};

void copyLoop(WriterJob& job) {
    const JobSetup& setup = job.setup();
    const BurnOptions& options = job.options();
    JobReporter& reporter = job.reporter();
    WriterSlot& slot = job.slot();
    const String& first = setup.dataDirectory();
    bool dataSession = setup.isDataSession();
    String kind = dataSession ? "S" : first.endsWith(".wav") ? "A" : "I";
    while (job.order().takeCopy()) {
        waitForMedium(job);
        String copyKind = kind;
        try {
            if (writtenWithGrowisofs(slot.medium.mediumType)) {
                copyKind = kind + "D";
                if (!setup.writesDVD) throw Exception("This version of Quillon has no " + slot.medium.mediumType + " support!");
                writeDVD(job);
            } else {
                if (options.blankTOC) {
                    reporter.sendHint("blanking TOC");
                    try {
                        blankDisc(job, "fast");
                    } catch (const Exception&) {
                        if (slot.medium.erasable) throw;
                    }
                }
                if (dataSession) {
                    reporter.sendHint("making image");
                    runMkisofs(job);
                    reporter.sendHint("image ready");
                }
                reporter.sendHint("cdrecord started");
                writeCD(job);
            }
            if (options.verify) verifyDisc(job);
        } catch (const Exception& e) {
            ignoreFailure([&] { readTOC(job); });
            setup.recorder->recordJob(job, copyKind, e.message());
            theLog().logError(e.message());
            throw;
        }
        setup.recorder->recordJob(job, copyKind, "OK");
        if (theConfig().getActiveBoolean("ejectOnDone")) ignoreFailure([&] { eject(job); });
        if (options.copies > 1)
            theLog().log(3, String("cdrecord success (copy ") + job.order().copyDone() + ")");
        else
            theLog().log(3, "cdrecord success");
    }
}

// The end of a job at its writer, however its copies ended.
void leaveWriter(const WriterJob& job) {
    ejectLeftDisc(job);
    freeImageFile(job);
}

}  // namespace

void runBurnJob(WriterJob& job) {
    WriterLines lines(job);
    WriterHold hold(job, reserveWriter(job));
    job.slot().jobStart = time(nullptr);
    try {
        copyLoop(job);
    } catch (const Exception&) {
        leaveWriter(job);
        throw;
    }
    leaveWriter(job);
}

void BurnOrder::run(JobReporter& own) {
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    int writers = queues ? queues->countQualifying(state_.acceptance().medium, setup_.options.speed) : 0;
    int jobs = std::max(1, std::min({kMaxJobsPerOrder, writers, setup_.options.copies}));
    int firstId = setup_.connectionNo * 100;
    // Declared before the workers, so that they stay until every worker has finished.
    LogReporter workerReporter(own);
    Workers workers;
    for (int k = 1; k < jobs; ++k) {
        workers.start(firstId + k, [this, &workerReporter, id = firstId + k] {
            WriterJob job(id, setup_, state_, workerReporter);
            runBurnJob(job);
        });
    }
    WriterJob job(firstId, setup_, state_, own);
    runBurnJob(job);
}
