// The command server of one client connection: greeting, the command loop
// and the bookkeeping of the daemon's open connections. The command words
// are in the command table (CommandTable.h), their handlers in the command
// groups. Its own burn job reports to it and it records the job's end.
#pragma once

#include "burn/JobReporter.h"
#include "config/Config.h"
#include "daemon/CommandContext.h"
#include "foundation/Socket.h"
#include "storage/Store.h"

class CommandServer final : public SessionOwner, public JobReporter, public JobRecorder {
public:
    explicit CommandServer(Connection& connection);
    // A connection of a web page's session, whose client is at peer.
    CommandServer(Connection& connection, const String& peer);
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    // Greeting, then commands until quit or the end of input.
    void run();
    // Reads and executes one command line.
    void handleLine();

    // The connection's state, as the commands leave it.
    CommandContext& context() { return context_; }

    int connectionNo() const override { return context_.connectionNo; }
    // Another client waits for a session slot: one held by a client silent
    // past idleTimeout is freed.
    void waitsForSlot() override;

    // Waiting in a line (for a session slot, or as the own burn job): hints,
    // writer status, and a look at the client's input that tells whether the
    // wait is to be cancelled.
    void sendHint(const String& text) override { context_.replies.sendHint(text); }
    bool isQuiet() const override { return context_.replies.quiet(); }
    void sendWriterStatus() override;
    bool waitForInput(int milliseconds, int wakeFd) override;
    bool filterCancel(bool poll) override;

    // The reporter of the own burn job.
    void sendTagged(const char* tag, const String& text) override { context_.replies.sendTagged(tag, text); }
    void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) override {
        context_.replies.sendNumbered(code, text, logLevel, writer);
    }
    void writerReserved(bool offline) override;
    void sendNotice(const char* tag, const String& text) override { sendTagged(tag, text); }
    void goOffline() override { context_.replies.setQuiet(true); }
    bool readsClient() const override { return true; }
    std::optional<String> readLine() override;
    void dropLine() override { context_.pendingLine = false; }
    bool isCommandCancelled() override;
    // The records of a finished job of this connection's orders.
    void recordJob(const WriterJob& job, const String& kind, const String& result) override;

    // Process-wide: applies the settings now, or when the last command server
    // ends; true when now.
    static bool reloadWhenIdle() REQUIRES(theConfig().settingsLock());
    static int openConnections();

private:
    void greet();
    // Waits for the next command line; false when the client, silent past
    // idleTimeout, had to make room for another or stayed silent too long.
    bool awaitLine();
    void dispatch();
    // Stores the current line for diagnosis below logDir/lineStr.
    void saveLineStr();
    void runAfterReply();

    CommandContext context_;
    int wakeFd = -1;  // ends the wait of awaitLine for another client
    bool dismissedWhileIdle = false;
};
