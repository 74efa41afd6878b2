#include "web/PasswordPost.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "web/FormGuard.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>

namespace {

// A form of these pages is a few kilobytes.
constexpr int64_t kFormMax = 256 * 1024;

// The body of a form post, read within the time a head has; a body larger
// than any form of these pages is refused rather than held.
String readFormBody(InStream& in, const HTTPRequest& request, int headMilliseconds) {
    if (request.contentLength < 0 || request.contentLength > kFormMax) throw Exception("form too large");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(headMilliseconds);
    std::string body;
    while (static_cast<int64_t>(body.size()) < request.contentLength) {
        if (in.buffered() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{in.fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                throw Exception("form not sent in time");
        }
        char block[4096];
        int want = static_cast<int>(std::min<int64_t>(request.contentLength - static_cast<int64_t>(body.size()), sizeof block));
        int n = in.read(block, 0, want);
        if (n <= 0) throw Exception("form cut short");
        body.append(block, static_cast<size_t>(n));
    }
    return String(std::move(body));
}

}  // namespace

void PasswordPost::loginFailed(const String& reason) {
    delay = commands.countFailedLogin(peer, base);
    theLog().log(1, String(names.login) + " login failed from " + peer + ": " + reason + "; answer delayed " +
                        static_cast<long long>(delay.count()) + " ms");
}

void answerPasswordPost(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, std::chrono::milliseconds loginFailureDelay, PostNames names,
                        const std::function<HTTPResponse(PasswordPost&)>& handle) {
    theLog().log(2, "POST " + request.uri);
    const String& peer = connection.getPeerAddress();
    PasswordPost post(commands, peer, loginFailureDelay, names);
    std::optional<HTTPResponse> response;
    std::unique_ptr<CommandSide::LoginTurn> turn;
    try {
        // Read before any lock, so that a slow sender holds up no other post.
        post.body = readFormBody(connection.in(), request, headMilliseconds);
        if (!comesFromThisServer(request.authority, request.origin, request.referer)) {
            theLog().log(1, String(names.post) + " post from " + peer + " refused: sent from another site's page (" +
                                (request.origin.isEmpty() ? request.referer : request.origin) + ")");
            response = HTTPResponse::forbidden();
        } else {
            post.tokenValid = takeFormToken(post.body);
            // Posts of one address sent at once are checked one after another.
            turn = commands.takeLoginTurn(peer);
            response = handle(post);
        }
    } catch (const Exception&) {
        // The form could not be read or its page not built: answered with 501.
    }
    // So that a guesser holds up no other post.
    std::this_thread::sleep_for(post.delay);
    turn.reset();
    if (!response) response = HTTPResponse::notImplemented();
    sendAndLog(*response, request, writer, peer);
}
