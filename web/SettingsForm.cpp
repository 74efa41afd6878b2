#include "web/SettingsForm.h"

#include "config/Config.h"
#include "config/SettingsEditor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "web/PasswordPost.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace {

// What a decoded line end becomes: ASCII's substitute character.
constexpr char kDecodedLineEnd = '\x1A';

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Applies the post and builds its page while the editor's notes are still in place.
HTTPResponse applyPost(PasswordPost& post, CommandSide& commands, std::shared_ptr<const Settings>& snapshot,
                       const std::function<HTTPResponse(const SaveReport*)>& pageFor) REQUIRES(theConfig().settingsLock()) {
    std::optional<SaveReport> saved;
    try {
        // A page of an earlier run carries another token; its new copy has this one.
        if (!post.tokenValid) {
            theConfig().editorNote(theConfig().getIndex("password")) = "The form was out of date: enter the password and save again";
            throw Exception("form without this server's token");
        }
        SavedSettings settings = applySettingsForm(theConfig(), decodeForm(post.body.view()));
        // The password entered stays for the page built after the reload.
        ConfigValue entered = theConfig().editorValue(theConfig().getIndex("password"));
        int clients = commands.openConnections();
        bool inForce = commands.reloadWhenIdle();
        // The page after the post shows the settings it put in force.
        if (inForce) snapshot = theConfig().settings();
        // Looked up again: the reload may have added drives' items before it.
        theConfig().editorValue(theConfig().getIndex("password")) = entered;
        saved = SaveReport{std::move(settings), inForce, clients, theLog().takeRecent()};
    } catch (const InvalidEditorPassword& e) {
        post.loginFailed(e.message());
    } catch (const Exception& e) {
        theLog().log(5, "settings form not taken: " + e.message());
    }
    return pageFor(saved ? &*saved : nullptr);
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
    std::chrono::milliseconds base(snapshot->accounts.loginFailureDelay);
    answerPasswordPost(connection, request, writer, commands, headMilliseconds, base, {"settings", "settings editor"},
                       [&](PasswordPost& post) {
        MutexGuard guard(theConfig().settingsLock());
        // On every way out, what the post did not apply is forgotten before the lock goes.
        try {
            HTTPResponse response = applyPost(post, commands, snapshot, pageFor);
            theConfig().discardEdits();
            return response;
        } catch (...) {
            theConfig().discardEdits();
            throw;
        }
    });
}
