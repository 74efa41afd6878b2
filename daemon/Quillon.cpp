#include "daemon/Quillon.h"

#include "config/Config.h"
#include "daemon/LoginFailures.h"
#include "daemon/CommandServer.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

void Quillon::run() {
    try {
        if (connection->byteStream().available(kDetectionMilliseconds))
            HTTPServer(*connection, *this, theConfig().settings()).run();
        else
            serveCommands(*connection);
    } catch (const HeadLimit& e) {
        // A peer that keeps sending or never finishes is owed nothing.
        theLog().log(3, e.message());
        connection->drop();
    } catch (const Exception& e) {
        theLog().log(1, "Exception: " + e.message());
    }
    theLog().debugLog("threads", "terminated");
}

int Quillon::openConnections() const { return CommandServer::openConnections(); }

bool Quillon::reloadWhenIdle() { return CommandServer::reloadWhenIdle(); }

std::chrono::milliseconds Quillon::countFailedLogin(const String& peer, std::chrono::milliseconds base) {
    return countLoginFailure(peer, base);
}

std::unique_ptr<CommandSide::LoginTurn> Quillon::takeLoginTurn(const String& peer) {
    struct Held : LoginTurn {
        explicit Held(const String& peer) : turn(theLoginFailures(), peer) {}
        LoginFailures::Turn turn;
    };
    return std::make_unique<Held>(peer);
}

void Quillon::serveCommands(Connection& connection) {
    {
        CommandServer server(connection);
        server.run();
    }
    theLog().log(5, "command connection closed");
}
