// The lines a command connection sends its client: one final reply per
// command ("OK " or "ERR "), tagged and numbered lines before it. The final
// replies of quick upload commands may wait for one another and leave in one
// write; the greeting leaves in one write too.
#pragma once

#include "foundation/ReplyTexts.h"
#include "foundation/Socket.h"
#include "foundation/String.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

class Replies {
public:
    static constexpr int kReplyMax = 8190;

    // protocol: the connection's protocol level, which decides the writer
    // prefix of numbered lines; both outlive the replies.
    Replies(Connection& connection, const int& protocol) : connection(connection), protocol(protocol) {}

    // A command (or the greeting) begins and owes one final reply.
    void commandBegins() { ++openCommands; }
    // The command's one final reply; texts are cut at the first line feed.
    void sendOK(const String& text = String());
    void sendOK(Done done) { sendOK(String(doneText(done))); }
    void sendERR(const String& text);
    // Closes a command that owes no reply (cancel outside a job, for one).
    void endWithoutReply();
    // An intermediate line "TAG text"; CDRECORD and MKISOFS lines only when
    // the client asked for them.
    void sendTagged(const char* tag, const String& text);
    void sendHint(const String& text) { sendTagged("HINT", text); }
    // A status line that starts with a code instead of a tag; clients of
    // protocol 5 and above see the writer as "W" + n.
    void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer = std::nullopt);

    void showCdrecordLines() { showCdrecord = true; }
    void showMkisofsLines() { showMkisofs = true; }
    // Offline: nothing more reaches the client. A worker job of an order may
    // set it from its own thread.
    bool quiet() const { return quiet_; }
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // Whether the final reply of the running command may wait for those of
    // the commands after it.
    void holdFinalReply(bool hold) { holdReplies = hold; }
    // Sends every held reply.
    void flush();
    // Collects every line until sendBatch, which writes them at once.
    void startBatch() { batch.emplace(); }
    void sendBatch();

private:
    void writeReply(std::string_view prefix, const String& text);
    // reply: a final reply, which an upload command may hold back.
    void writeLine(const String& text, bool reply = false);

    Connection& connection;  // owned by the connection thread
    const int& protocol;     // the connection's burn options'
    int openCommands = 0;
    std::atomic<bool> quiet_{false};
    bool showCdrecord = false, showMkisofs = false;
    std::optional<std::string> batch;
    bool holdReplies = false;
    std::string heldReplies;
};
