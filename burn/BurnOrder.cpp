#include "burn/BurnOrder.h"

#include "burn/BlankVerify.h"
#include "burn/BurnMetrics.h"
#include "burn/CDWriting.h"
#include "burn/DvdTools.h"
#include "burn/DVDJob.h"
#include "burn/ImageCreation.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterQueues.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "foundation/Thread.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Swallows Exception only; a failure of another type still leaves the step. Meant for steps whose
// failure must not hide the job's real result.
void ignoreFailure(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception&) {
    }
}

// The further jobs of an order, each on a thread of its own, their reporter
// and the notices they leave for the client. The destructor waits until
// every one has finished, so no worker outlives the order it works for,
// whatever ended the calling thread's job.
class Workers final : public NoticeBoard {
public:
    explicit Workers(JobReporter& connection) : reporter_(connection, this) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        MutexGuard guard(mutex);
        while (running != 0) changed.wait(mutex);
    }

    void start(int jobId, std::function<void()> body) {
        {
            MutexGuard guard(mutex);
            ++running;
        }
        // A worker that cannot be started is deleted at once and never finishes.
        if (Thread::start(std::make_unique<Worker>(*this, jobId, std::move(body))) != 0) finished();
    }

    void post(const char* tag, const String& text) override {
        MutexGuard guard(mutex);
        notices.emplace_back(tag, text);
        changed.notifyAll();
    }

    // What the workers report to: the log, and this board.
    JobReporter& reporter() { return reporter_; }

    // Sends the notices left so far to the client, outside the lock.
    void sendNotices(JobReporter& own) {
        for (const auto& [tag, text] : takeNotices()) own.sendNotice(tag, text);
    }

    // Waits until every worker has finished, sending their notices as they come.
    void finish(JobReporter& own) {
        for (;;) {
            bool done;
            {
                MutexGuard guard(mutex);
                while (running != 0 && notices.empty()) changed.wait(mutex);
                done = running == 0;
            }
            sendNotices(own);
            if (done) return;
        }
    }

private:
    class Worker : public Thread {
    public:
        Worker(Workers& group, int jobId, std::function<void()> body) : group(group), jobId(jobId), body(std::move(body)) {}

        void run() override {
            // The destructor waits for the count to drop, so failures are caught here and finished
            // is still reached after them.
            try {
                body();
            } catch (const Exception& e) {
                theLog().log(5, String("worker ") + jobId + ": " + e.message());
            } catch (const std::exception& e) {
                // A failure of the library ends this job only, as the system's own failures do.
                theLog().log(1, String("worker ") + jobId + ": " + e.what());
            }
            // From here on the group may be destroyed; the line after it uses only the worker's
            // own jobId.
            group.finished();
            theLog().log(5, String("worker ") + jobId + " ready");
        }

    private:
        Workers& group;  // waits in its destructor until this worker has finished
        int jobId;
        std::function<void()> body;
    };

    std::vector<std::pair<const char*, String>> takeNotices() {
        MutexGuard guard(mutex);
        return std::exchange(notices, {});
    }

    void finished() {
        MutexGuard guard(mutex);
        --running;
        changed.notifyAll();
    }

    Mutex mutex;
    Condition changed;
    int running GUARDED_BY(mutex) = 0;
    std::vector<std::pair<const char*, String>> notices GUARDED_BY(mutex);  // the tags are literals
    LogReporter reporter_;  // a member, so that it stays until every worker has finished
};

// The reporter of the order's own job: the connection's, which first sends
// what the workers left, so that the client hears of every writer in the
// order things happened.
class OwnJobReporter final : public JobReporter {
public:
    OwnJobReporter(JobReporter& connection, Workers& workers) : connection(connection), workers(workers) {}

    void sendTagged(const char* tag, const String& text) override {
        workers.sendNotices(connection);
        connection.sendTagged(tag, text);
    }
    void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) override {
        workers.sendNotices(connection);
        connection.sendNumbered(code, text, logLevel, writer);
    }
    void sendWriterStatus() override {
        workers.sendNotices(connection);
        connection.sendWriterStatus();
    }
    void writerReserved(bool offline) override {
        workers.sendNotices(connection);
        connection.writerReserved(offline);
    }
    void sendNotice(const char* tag, const String& text) override {
        workers.sendNotices(connection);
        connection.sendNotice(tag, text);
    }
    bool isQuiet() const override { return connection.isQuiet(); }
    void goOffline() override { connection.goOffline(); }
    bool readsClient() const override { return connection.readsClient(); }
    bool waitForInput(int milliseconds, int wakeFd) override { return connection.waitForInput(milliseconds, wakeFd); }
    std::optional<String> readLine() override { return connection.readLine(); }
    void dropLine() override { connection.dropLine(); }
    bool isCommandCancelled() override { return connection.isCommandCancelled(); }

private:
    JobReporter& connection;  // the command server's; outlives the order
    Workers& workers;         // the order's; outlives this reporter
};

// One copy at the job's writer: a usable disc, the image, the write and the
// verification; the job's record whatever the end.
Verification writeCopy(WriterJob& job, const String& kind, bool dataSession) {
    const JobSetup& setup = job.setup();
    const BurnOptions& options = job.options();
    JobReporter& reporter = job.reporter();
    WriterSlot& slot = job.slot();
    waitForMedium(job);
    String copyKind = kind;
    Verification verification = Verification::NotMade;
    try {
        if (writtenWithGrowisofs(slot.medium.mediumType)) {
            copyKind = kind + "D";
            auto start = std::chrono::steady_clock::now();
            writeDVD(job);
            discWriteSeconds.observeSince(start);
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
            auto start = std::chrono::steady_clock::now();
            writeCD(job);
            discWriteSeconds.observeSince(start);
        }
        if (options.verify) verification = verifyDisc(job);
    } catch (const Exception& e) {
        countDisc(job, DiscResult::Failed);
        ignoreFailure([&] { readTOC(job); });
        setup.recorder->recordJob(job, copyKind, e.message());
        theLog().logError(e.message());
        throw;
    }
    countDisc(job, DiscResult::Written);
    setup.recorder->recordJob(job, copyKind, "OK");
    return verification;
}

// What the client is told of a disc written: "verified" only when the
// comparison ran to its end, not when it was cancelled or could not be made.
const char* writtenNotice(Verification verification) {
    switch (verification) {
    case Verification::Passed: return " written, verified";
    case Verification::Cancelled: return " written, verify cancelled";
    case Verification::NotMade: break;
    }
    return " written";
}

// The copies a job takes from its order, each told to the client with its
// writer and number, as the copies of an order run on several writers.
void copyLoop(WriterJob& job) {
    const JobSetup& setup = job.setup();
    JobReporter& reporter = job.reporter();
    const String& first = setup.dataDirectory();
    bool dataSession = setup.isDataSession();
    String kind = dataSession ? "S" : first.endsWith(".wav") ? "A" : "I";
    while (std::optional<int> disc = job.order().takeCopy()) {
        const String writer = String("writer ") + (*job.writer() + 1) + ": ";
        reporter.sendNotice("HINT", writer + "waiting for disc " + *disc);
        Verification verification;
        try {
            verification = writeCopy(job, kind, dataSession);
        } catch (const Exception& e) {
            reporter.sendNotice("HINT", writer + "disc " + *disc + " failed: " + e.message());
            throw;
        }
        reporter.sendNotice("HINT", writer + "disc " + *disc + writtenNotice(verification));
        if (job.settings().burn.ejectOnDone) ignoreFailure([&] { eject(job); });
        if (job.options().copies > 1)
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
        // Called while the hold still exists, so the eject and the release of the image file
        // happen before another job can get the writer.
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
    Workers workers(own);
    OwnJobReporter ownReporter(own, workers);
    for (int k = 1; k < jobs; ++k) {
        workers.start(firstId + k, [this, &workers, id = firstId + k] {
            WriterJob job(id, setup_, state_, workers.reporter());
            runBurnJob(job);
        });
    }
    // The client hears of the further discs before the order's one reply, however the own job ended.
    try {
        WriterJob job(firstId, setup_, state_, ownReporter);
        runBurnJob(job);
    } catch (const Exception&) {
        workers.finish(own);
        throw;
    }
    workers.finish(own);
}
