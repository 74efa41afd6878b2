// What the page server needs of the command side, which lives above the web
// layer: the daemon's command server implements it.
#pragma once

#include "config/Config.h"
#include "foundation/Socket.h"
#include "foundation/String.h"

#include <chrono>
#include <memory>

class CommandSide {
public:
    virtual int openConnections() const = 0;
    // Applies the settings now, or once the last command server has ended;
    // true when now.
    virtual bool reloadWhenIdle() REQUIRES(theConfig().settingsLock()) = 0;
    // Serves the connection as a command connection until the client leaves.
    virtual void serveCommands(Connection& connection) = 0;
    // A command connection of a web page's session, served on a thread of
    // its own as a client at peer is: the descriptor of its client end,
    // which the caller owns. Throws when no socket pair can be made.
    virtual int openCommandConnection(const String& peer) = 0;
    // Counts a failed login of the peer together with its failed command
    // logins and returns how long the answer waits.
    virtual std::chrono::milliseconds countFailedLogin(const String& peer, std::chrono::milliseconds base) = 0;
    // Held while a password of the peer is checked and the answer to its
    // failure waits: the peer's next check waits until it is let go.
    class LoginTurn {
    public:
        virtual ~LoginTurn() = default;
    };
    virtual std::unique_ptr<LoginTurn> takeLoginTurn(const String& peer) = 0;

protected:
    ~CommandSide() = default;
};
