#include "daemon/Quillon.h"

#include "config/Config.h"
#include "daemon/LoginFailures.h"
#include "daemon/CommandServer.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {
// Serves the server end of a web session's command connection.
class WebCommandThread : public Thread {
public:
    WebCommandThread(int fd, String peer) : connection(fd, 0), peer(std::move(peer)) {}
    void run() override {
        try {
            CommandServer server(connection, peer);
            server.run();
        } catch (const Exception& e) {
            theLog().log(1, "Exception: " + e.message());
        }
    }

private:
    Connection connection;
    String peer;
};
}  // namespace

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

int Quillon::openCommandConnection(const String& peer) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw Exception("socketpair() failed");
    if (Thread::start(std::make_unique<WebCommandThread>(ends[1], peer)) != 0) {
        close(ends[0]);
        throw Exception("cannot start a command connection");
    }
    return ends[0];
}

void Quillon::serveCommands(Connection& connection) {
    {
        CommandServer server(connection);
        server.run();
    }
    theLog().log(5, "command connection closed");
}
