// The connection threads: each waits in accept on the daemon's listening
// socket and serves the connection it takes (a Quillon), which tells a web
// client from a command client and serves it until it leaves.
#pragma once

#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "web/HTTPServer.h"

#include <memory>

class Quillon : public Thread, private CommandSide {
public:
    // How long a silent peer waits before it is greeted as a command client.
    static constexpr int kDetectionMilliseconds = 10000;

    // Threads waiting in accept at the start; when an accept leaves fewer
    // than kFewestAccepting waiting, another is started, and a thread whose
    // connection has ended waits in accept again unless kMostAccepting wait.
    static constexpr int kMostAccepting = 8;
    static constexpr int kFewestAccepting = 2;

    // Starts the threads that accept on listener, which outlives them.
    static void startAccepting(ServerSocket& listener);

    explicit Quillon(std::unique_ptr<Connection> connection) : connection(std::move(connection)) {}
    void run() override;

private:
    int openConnections() const override;
    bool reloadWhenIdle() REQUIRES(theConfig().settingsLock()) override;
    void serveCommands(Connection& connection) override;
    int openCommandConnection(const String& peer) override;
    std::chrono::milliseconds countFailedLogin(const String& peer, std::chrono::milliseconds base) override;
    std::unique_ptr<LoginTurn> takeLoginTurn(const String& peer) override;

    std::unique_ptr<Connection> connection;
};
