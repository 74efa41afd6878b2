#include "web/SettingsForm.h"

#include "config/Config.h"
#include "config/SettingsEditor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "web/FormGuard.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>

namespace {

// What a decoded line end becomes: ASCII's substitute character.
constexpr char kDecodedLineEnd = '\x1A';
// A settings form is a few kilobytes.
constexpr int64_t kFormMax = 256 * 1024;

// Every setting's editor value back to the value read, every note gone: what
// a post did not apply is forgotten.
void discardEdits(Config& config) {
    for (int i = 0; i < config.itemCount(); ++i) {
        ConfigItem& item = config.item(i);
        item.editorValue = item.loadedValue;
        item.editorNote = String();
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

String decodeForm(std::string_view body) {
    String text;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '&') {
            text.append('\n');
        } else if (c == '+') {
            text.append(' ');
        } else if (c == '%' && i + 2 < body.size() && hexDigit(body[i + 1]) >= 0 && hexDigit(body[i + 2]) >= 0) {
            int byte = hexDigit(body[i + 1]) * 16 + hexDigit(body[i + 2]);
            // A decoded line end must not start a line of its own, which
            // would set another field; as SUB it stays in its value, which
            // the editor then refuses as invalid text.
            if (byte == '\n' || byte == '\r') byte = kDecodedLineEnd;
            text.append(byte >= 128 ? '_' : static_cast<char>(byte));
            i += 2;
        } else if (c == '\r') {
            text.append('\n');
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            text.append(c);
        }
    }
    return text;
}

void answerSettingsForm(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, std::shared_ptr<const Settings>& snapshot,
                        const std::function<HTTPResponse(const SaveReport*)>& pageFor) {
    theLog().log(2, "POST " + request.uri);
    const String& peer = connection.getPeerAddress();
    Config& config = theConfig();
    std::optional<HTTPResponse> response;
    std::chrono::milliseconds delay(0);
    std::unique_ptr<CommandSide::LoginTurn> turn;
    try {
        // Read before the lock, so that a slow sender holds up no other post.
        String body = readFormBody(connection.in(), request, headMilliseconds);
        if (!comesFromThisServer(request.authority, request.origin, request.referer)) {
            theLog().log(1, "settings post from " + peer + " refused: sent from another site's page (" +
                                (request.origin.isEmpty() ? request.referer : request.origin) + ")");
            response = HTTPResponse::forbidden();
        } else {
            bool tokenValid = takeFormToken(body);
            // Posts of one address sent at once are checked one after another.
            turn = commands.takeLoginTurn(peer);
            MutexGuard guard(config.settingsLock());
            // On every way out, what the post did not apply is forgotten before the lock goes.
            struct Discard {
                Config& config;
                ~Discard() { discardEdits(config); }
            } discard{config};
            std::optional<SaveReport> saved;
            try {
                // A page of an earlier run carries another token; its new copy has this one.
                if (!tokenValid) {
                    config.item(config.getIndex("password")).editorNote =
                        "The form was out of date: enter the password and save again";
                    throw Exception("form without this server's token");
                }
                SavedSettings settings = applySettingsForm(config, decodeForm(body.view()));
                // The password entered stays for the page built after the reload.
                ConfigItem& password = config.item(config.getIndex("password"));
                ConfigValue entered = password.editorValue;
                int clients = commands.openConnections();
                bool inForce = commands.reloadWhenIdle();
                // The page after the post shows the settings it put in force.
                if (inForce) snapshot = theConfig().settings();
                password.editorValue = entered;
                saved = SaveReport{std::move(settings), inForce, clients, theLog().takeRecent()};
            } catch (const InvalidEditorPassword& e) {
                delay = commands.countFailedLogin(peer, std::chrono::milliseconds(snapshot->accounts.loginFailureDelay));
                theLog().log(1, "settings editor login failed from " + peer + ": " + e.message() + "; answer delayed " +
                                    static_cast<long long>(delay.count()) + " ms");
            } catch (const Exception& e) {
                theLog().log(5, "settings form not taken: " + e.message());
            }
            // Built while the editor's notes are still in place.
            response = pageFor(saved ? &*saved : nullptr);
        }
    } catch (const Exception&) {
        // The form could not be read or its page not built: answered with 501.
    }
    // The wait and the page come after the lock is released, so that a
    // guesser holds up no other post.
    std::this_thread::sleep_for(delay);
    turn.reset();
    if (!response) response = HTTPResponse::notImplemented();
    sendAndLog(*response, request, writer, peer);
}
