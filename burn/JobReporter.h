// What a job at a writer tells its client and hears from it, and where its
// end is recorded. The connection's own job reports to its command server;
// the further jobs of an order get a LogReporter, which never touches the
// socket and leaves its notices for the own job's thread to send.
#pragma once

#include "foundation/String.h"

#include <optional>

class WriterJob;

class JobReporter {
public:
    // An intermediate line: HINT, INFO, CDRECORD, MKISOFS or Qlnverify.
    virtual void sendTagged(const char* tag, const String& text) = 0;
    void sendHint(const String& text) { sendTagged("HINT", text); }
    // A numbered status line of the job at writer (none while it waits in
    // line); logged at logLevel unless that is 10 or more.
    virtual void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) = 0;
    // The writer status lines, once a second while the job waits in line.
    virtual void sendWriterStatus() = 0;
    // The own job has its writer: the client hears "burning offline" as the
    // command's reply when offline, else the hint "writer reserved".
    virtual void writerReserved(bool offline) = 0;
    // A line that the client hears from every job of an order, the further
    // ones too: a writer's reservation message and the result of each disc.
    virtual void sendNotice(const char* tag, const String& text) = 0;

    // Offline: the client is no longer answered, its input no longer read.
    virtual bool isQuiet() const = 0;
    virtual void goOffline() = 0;
    // Whether the job reads the client's input itself; the other jobs of an
    // order only get lines the client addresses to their writer.
    virtual bool readsClient() const = 0;
    // Waits up to the time-out for the client's input, or until wakeFd (when
    // not -1) is readable: whether input arrived.
    virtual bool waitForInput(int milliseconds, int wakeFd) = 0;
    // The client's next line, kept as the command to run after the job
    // unless dropLine is called; none when the client is gone.
    virtual std::optional<String> readLine() = 0;
    virtual void dropLine() = 0;
    // During a long step: true when the client sent "cancel"; any other
    // line stays pending.
    virtual bool isCommandCancelled() = 0;

protected:
    ~JobReporter() = default;
};

// Writes the records of a finished job (its record lines, the history, the
// error mail); called from the thread of each job, one job at a time.
class JobRecorder {
public:
    virtual void recordJob(const WriterJob& job, const String& kind, const String& result) = 0;

protected:
    ~JobRecorder() = default;
};

// Where the further jobs of an order leave their notices; the order's own
// thread sends them to the client. Called from any job's thread.
class NoticeBoard {
public:
    virtual void post(const char* tag, const String& text) = 0;

protected:
    ~NoticeBoard() = default;
};

// The reporter of a worker job: numbered lines go to the log, notices to
// the board when there is one, other lines nowhere; the offline state is the
// connection's, kept by its own reporter.
class LogReporter final : public JobReporter {
public:
    explicit LogReporter(JobReporter& connection, NoticeBoard* notices = nullptr) : connection(connection), notices(notices) {}

    void sendTagged(const char*, const String&) override {}
    void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) override;
    void sendWriterStatus() override {}
    void writerReserved(bool) override {}
    void sendNotice(const char* tag, const String& text) override {
        if (notices) notices->post(tag, text);
    }
    bool isQuiet() const override { return connection.isQuiet(); }
    void goOffline() override { connection.goOffline(); }
    bool readsClient() const override { return false; }
    bool waitForInput(int milliseconds, int wakeFd) override;
    std::optional<String> readLine() override { return std::nullopt; }
    void dropLine() override {}
    bool isCommandCancelled() override { return false; }

private:
    JobReporter& connection;  // the own job's reporter; outlives the order
    NoticeBoard* notices;     // the order's, or none; outlives the reporter
};
