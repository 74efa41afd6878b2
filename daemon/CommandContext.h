// What the commands of one client connection work on: the connection and
// its replies, the command line being run, the client's identity, its burn
// options and its open session. The command server owns one for its
// connection and hands it to the handlers of the command groups.
#pragma once

#include "burn/BurnOptions.h"
#include "burn/JobReporter.h"
#include "burn/WriterJob.h"
#include "config/Settings.h"
#include "daemon/ClientIdentity.h"
#include "daemon/CommandLine.h"
#include "daemon/LocalUpload.h"
#include "daemon/ProjectRecording.h"
#include "daemon/Replies.h"
#include "foundation/Socket.h"
#include "storage/Session.h"
#include "storage/Store.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct CommandContext {
    // owner, reporter and recorder: the connection's command server, which
    // owns the context.
    CommandContext(Connection& connection, int connectionNo, SessionOwner& owner, JobReporter& reporter,
                   JobRecorder& recorder);
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    // Taken anew as each command begins, so that a command reads one set of
    // settings from its first line to its final reply; never null.
    const Settings& settings() const { return *settingsSnapshot; }
    // Throws "no open session" without one.
    Session& requireSession();
    // Throws "Not logged in." unless a login has succeeded.
    void requireLogin() const;
    // Whether the client logged in under a name of adminUsers.
    bool isAdministrator() const;
    // Throws "Not logged in." without a login, "administrators only" for
    // a name that adminUsers does not list.
    void requireAdministrator() const;
    // Closes the open session; an upload that was never ended leaves the
    // name as it was.
    void endSession();

    Connection& connection;  // owned by the connection thread
    InStream& in;            // the connection's command stream
    const int connectionNo;
    const time_t startTime;
    std::shared_ptr<const Settings> settingsSnapshot;
    BurnOptions options;
    Replies replies{connection, options.protocol};
    CommandLine command;
    // A line read while a command ran, to be run next.
    bool pendingLine = false;
    bool quit = false;
    ClientIdentity identity;
    unsigned bytesReceived = 0;

    std::unique_ptr<Session> session;
    time_t sessionOpened = 0;
    // A session opened without an id or a login: deleted again when the
    // connection ends or opens a session of another name.
    struct TemporarySession {
        String name;
        SessionOwnerRecord owner;
    };
    std::optional<TemporarySession> temporarySession;
    LocalUpload localUpload;
    // While open, the project lines are recorded instead of executed.
    std::unique_ptr<ProjectRecording> projectFile;

    // What a command leaves for after its final reply (the records of its
    // own burn jobs): done before the next line is read, so a client that
    // sends one more command finds it done.
    std::vector<std::function<void()>> afterReply;
    // The jobs of an order name their logs from several threads.
    ToolLogNames logNames{identity.user, startTime};

    SessionOwner& sessionOwner;
    JobReporter& reporter;
    JobRecorder& recorder;
};
