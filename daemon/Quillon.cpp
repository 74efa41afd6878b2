#include "daemon/Quillon.h"

#include "config/Config.h"
#include "daemon/LoginFailures.h"
#include "daemon/CommandServer.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A failed accept is retried after this pause, never in a busy loop.
constexpr useconds_t kAcceptRetryPause = 200000;

// The number of the next accepted connection, in the order of their accepts.
std::atomic<int> acceptCount{1};
// The connection threads waiting in accept or on their way to it.
std::atomic<int> accepting{0};

std::unique_ptr<Connection> acceptNext(ServerSocket& listener) {
    for (;;) {
        theLog().log(5, "waiting for request...");
        try {
            std::unique_ptr<Connection> connection = listener.accept();
            theLog().log(4, String("Connection ") + acceptCount++ + " accepted");
            return connection;
        } catch (const Exception& e) {
            theLog().log(1, e.message() + ": " + strerror(errno));
            usleep(kAcceptRetryPause);
        }
    }
}

// A connection thread: the client that connects is taken by a thread that
// waits for it, without a hand-over from another thread. Each connection is
// served by a Quillon of its own, whose id its log lines carry.
class Acceptor : public Thread {
public:
    explicit Acceptor(ServerSocket& listener) : listener(listener) {}
    // Counted as accepting from the moment it is started.
    static bool start(ServerSocket& listener) {
        ++accepting;
        if (Thread::start(std::make_unique<Acceptor>(listener)) == 0) return true;
        --accepting;
        return false;
    }
    void run() override {
        for (;;) {
            std::unique_ptr<Connection> connection = acceptNext(listener);
            if (--accepting < Quillon::kFewestAccepting) start(listener);
            Thread::runHere(std::make_unique<Quillon>(std::move(connection)));
            if (accepting >= Quillon::kMostAccepting) return;
            ++accepting;
        }
    }

private:
    ServerSocket& listener;
};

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

void Quillon::startAccepting(ServerSocket& listener) {
    int started = 0;
    for (int i = 0; i < kMostAccepting; ++i)
        if (Acceptor::start(listener)) ++started;
    if (started == 0) throw Exception("cannot start the connection threads");
}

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
