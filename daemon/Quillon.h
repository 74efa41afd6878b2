// The thread of one accepted connection: tells a web client from a command
// client and serves it until it leaves.
#pragma once

#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "web/HTTPServer.h"

#include <memory>

class Quillon : public Thread, private CommandSide {
public:
    // How long a silent peer waits before it is greeted as a command client.
    static constexpr int kDetectionMilliseconds = 10000;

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
