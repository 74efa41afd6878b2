// What every form post that asks for the editor password goes through before
// and after its own work: the body read within its limits, a post sent from
// another site's page refused with 403, this run's form token taken out, the
// posts of one address checked one after another, and the wait after a wrong
// password, which comes after every lock is let go and before the answer.
// The settings editor's post and the status page's steering post use it.
#pragma once

#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

#include <chrono>
#include <functional>

// The names the log gives a kind of post: "settings" logs "settings post
// from ..." and "settings editor login failed from ...".
struct PostNames {
    const char* post;
    const char* login;
};

class PasswordPost {
public:
    String body;              // as sent, without the token's field
    bool tokenValid = false;  // it carried this run's form token

    // A wrong password: counted with the peer's failed logins, command
    // logins among them, and logged; the answer waits for it.
    void loginFailed(const String& reason);

private:
    friend void answerPasswordPost(Connection&, const HTTPRequest&, PrintWriter&, CommandSide&, int, std::chrono::milliseconds,
                                   PostNames, const std::function<HTTPResponse(PasswordPost&)>&);
    PasswordPost(CommandSide& commands, const String& peer, std::chrono::milliseconds base, PostNames names)
        : commands(commands), peer(peer), base(base), names(names) {}

    CommandSide& commands;
    const String& peer;
    std::chrono::milliseconds base;
    PostNames names;
    std::chrono::milliseconds delay{0};
};

// Reads and checks the post, then handle answers it; what handle throws, and
// a body that cannot be read, is answered with 501. loginFailureDelay is the
// wait after the peer's first failure.
void answerPasswordPost(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, std::chrono::milliseconds loginFailureDelay, PostNames names,
                        const std::function<HTTPResponse(PasswordPost&)>& handle);
