// One job of a burn order: it waits in the writer lines, holds one writer,
// inspects and writes its discs. Everything it works with is handed to it:
// the order's setup and shared state, its reporter and, once reserved, its
// writer slot. The steps (Reservation.h, MediumInspection.h, ...) take it.
#pragma once

#include "burn/BurnOptions.h"
#include "burn/JobReporter.h"
#include "burn/Queue.h"
#include "burn/WriterStatus.h"
#include "config/Devices.h"
#include "config/Settings.h"
#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

// The names of a connection's tool output logs: logDir/user/start.NNN, the
// number counted over all jobs of the connection.
class ToolLogNames {
public:
    ToolLogNames(const String& user, time_t connectionStart) : user(user), connectionStart(connectionStart) {}
    // The caller adds the ending.
    String next(const String& logDir);

private:
    const String& user;  // the connection's login name; changes only between commands
    time_t connectionStart;
    std::atomic<int> count{0};
};

// What an order gives each of its jobs; fixed while the order runs.
struct JobSetup {
    BurnOptions options;           // taken when the order starts
    std::shared_ptr<const Settings> settings;  // taken with the options; never null
    std::vector<String> tracks;    // the session's track files, in order
    String sessionName;
    int connectionNo = 0;
    int jobNumber = 0;             // the order's number for its client and the records
    String holder;                 // "user@address" of the connection, for the status
    String user;
    time_t connectionStart = 0;
    time_t orderTime = 0;
    time_t sessionOpened = 0;      // of the order's project; 0 without one (a copy)
    String preparer;               // the ISO preparer text
    // The first file of 4 GiB or more in the data tree: xorrisofs makes the
    // image, and no CD takes it.
    std::optional<String> largeFile;
    ToolLogNames* logNames = nullptr;  // the connection's; outlives the order
    JobRecorder* recorder = nullptr;   // the connection's; outlives the order

    // The first track: the data tree of a data session. Throws "empty session".
    const String& dataDirectory() const;
    // Whether that first track is a directory tree (not audio or an image).
    bool isDataSession() const;
};

// What the jobs of one order change together.
class OrderState {
public:
    explicit OrderState(const BurnOptions& options) : answers(Acceptance::of(options)), copiesLeft(options.copies) {}

    // The number of a copy for the calling job, counted from 1; none when all are taken.
    std::optional<int> takeCopy();
    // True once no job can take another copy.
    bool allCopiesTaken() const;
    // The number of copies made, this one counted.
    int copyDone();
    Acceptance acceptance() const;
    template <typename Change> void changeAcceptance(Change change) {
        MutexGuard guard(lock);
        change(answers);
    }

private:
    mutable Mutex lock;
    Acceptance answers GUARDED_BY(lock);
    int copiesLeft GUARDED_BY(lock);
    int copiesTaken GUARDED_BY(lock) = 0;
    int copiesDone GUARDED_BY(lock) = 0;
};

class WriterJob : public ServiceClient {
public:
    // id: the job's number in the writer lines.
    WriterJob(int id, const JobSetup& setup, OrderState& order, JobReporter& reporter)
        : id_(id), setup_(setup), order_(order), reporter_(reporter) {}
    WriterJob(const WriterJob&) = delete;
    WriterJob& operator=(const WriterJob&) = delete;

    int id() const { return id_; }
    const JobSetup& setup() const { return setup_; }
    const BurnOptions& options() const { return setup_.options; }
    const Settings& settings() const { return *setup_.settings; }
    OrderState& order() { return order_; }
    const OrderState& order() const { return order_; }
    JobReporter& reporter() { return reporter_; }
    const JobReporter& reporter() const { return reporter_; }
    String nextLogName() { return setup_.logNames->next(settings().log.logDir); }

    // The writer the job holds: slot n of the device table, whose status
    // the job writes into slot. Throws "Internal error: Has no writer".
    void attach(int n, WriterSlot& slot);
    void detach();
    bool hasWriter() const { return writer_.has_value(); }
    std::optional<int> writer() const { return writer_; }
    WriterSlot& slot() const;
    const Device& device() const;

    // Waiting in a line (ServiceClient): the reporter's, and the job's own
    // look at the client's input and at a cancel from elsewhere.
    void sendHint(const String& text) override { reporter_.sendHint(text); }
    bool isQuiet() const override { return reporter_.isQuiet(); }
    void sendWriterStatus() override { reporter_.sendWriterStatus(); }
    bool waitForInput(int milliseconds, int wakeFd) override { return reporter_.waitForInput(milliseconds, wakeFd); }
    bool filterCancel(bool poll) override;
    // Whether the job was cancelled from another connection; the descriptor
    // that is readable once it was, for the job's waits (-1 for a job without
    // a number).
    bool cancelRequested() const;
    int cancelFd() const;

    // A numbered line of this job's writer.
    void sendNumbered(int code, const String& text, int logLevel) { reporter_.sendNumbered(code, text, logLevel, writer_); }

private:
    int id_;
    const JobSetup& setup_;  // the order's; outlives the job
    OrderState& order_;      // the order's; outlives the job
    JobReporter& reporter_;  // outlives the job
    std::optional<int> writer_;
    WriterSlot* slot_ = nullptr;  // not owned: the writer table's, or a test's
};

// Holds a reserved writer for a job and gives it back to the writer table
// when the scope ends, whatever was thrown.
class WriterHold {
public:
    WriterHold(WriterJob& job, int n);
    ~WriterHold();
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

private:
    WriterJob& job;
    int n;
};
