/*
 * Sets up the state of one connection and holds the checks that handlers call before they act; a
 * failed check throws, which ends the command.
 */
#include "daemon/CommandContext.h"

#include "config/Config.h"
#include "foundation/Exception.h"

CommandContext::CommandContext(Connection& connection, int connectionNo, SessionOwner& owner, JobReporter& reporter,
                               JobRecorder& recorder)
    : connection(connection),
      in(connection.in()),
      connectionNo(connectionNo),
      startTime(time(nullptr)),
      settingsSnapshot(theConfig().settings()),
      sessionOwner(owner),
      reporter(reporter),
      recorder(recorder) {
    options.reset();
}

Session& CommandContext::requireSession() {
    if (!session) throw Exception(ErrorCode::NoOpenSession);
    return *session;
}

void CommandContext::requireLogin() const {
    if (!identity.loggedIn()) throw Exception(ErrorCode::NotLoggedIn);
}

bool CommandContext::isAdministrator() const {
    // The login test is needed because user can also hold a name formed from the client's own
    // reports.
    return identity.loggedIn() && settings().accounts.isAdministrator(identity.user);
}

void CommandContext::requireAdministrator() const {
    // Comes first so that a client without a login is told that.
    requireLogin();
    if (!isAdministrator()) throw Exception(ErrorCode::AdministratorsOnly);
}

void CommandContext::endSession() {
    localUpload.abandon();
    session.reset();
}
