/*
 * Turns replies and status lines into single text lines and passes them to writeLine, which
 * collects them in a batch, holds them or writes them directly. openCommands counts the final
 * replies still owed, so a reply too many is logged and not sent.
 */
#include "daemon/Replies.h"

#include "foundation/Log.h"

#include <cstring>

namespace {
// Held replies leave at the latest at this size.
constexpr size_t kHeldRepliesMax = 16384;

String cutAtLineFeed(std::string_view text) { return String(text.substr(0, text.find('\n'))); }

}  // namespace

void Replies::writeLine(const String& text, bool reply) {
    if (batch) {
        batch->append(text.view());
        return;
    }
    // Written directly only when nothing is held, since a line must not overtake replies held
    // before it.
    if (heldReplies.empty() && !(reply && holdReplies)) {
        connection.write(text.cString(), text.length());
        return;
    }
    heldReplies.append(text.view());
    // Any line that may not wait takes the held replies with it, in order.
    if (!reply || !holdReplies || heldReplies.size() >= kHeldRepliesMax) flush();
}

void Replies::flush() {
    if (heldReplies.empty()) return;
    std::string lines = std::move(heldReplies);
    heldReplies.clear();
    connection.write(lines.data(), static_cast<int>(lines.size()));
}

void Replies::sendBatch() {
    std::string lines = std::move(*batch);
    batch.reset();
    connection.write(lines.data(), static_cast<int>(lines.size()));
}

void Replies::writeReply(std::string_view prefix, const String& text) {
    if (quiet_) return;
    if (openCommands == 0) {
        theLog().log(3, String("error: openCommands = ") + openCommands);
        return;
    }
    // The length limit applies before the cut at the line feed.
    writeLine(String(prefix) + cutAtLineFeed(text.view().substr(0, kReplyMax)) + "\n", true);
    --openCommands;
}

void Replies::sendOK(const String& text) { writeReply("OK ", text); }

void Replies::sendERR(const String& text) { writeReply("ERR ", text); }

void Replies::endWithoutReply() {
    // The count stops at zero.
    if (openCommands >= 1) --openCommands;
}

void Replies::sendTagged(const char* tag, const String& text) {
    if (quiet_) return;
    if ((strcmp(tag, "CDRECORD") == 0 && !showCdrecord) || (strcmp(tag, "MKISOFS") == 0 && !showMkisofs)) return;
    std::string_view body = text.view().substr(0, kReplyMax);
    writeLine(String(tag) + " " + cutAtLineFeed(body) + "\n");
}

void Replies::sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) {
    if (quiet_) return;
    // Code 300 for writer 2 starts "300 W2 " from protocol 5 on, and "300 " below it.
    String prefix = writer && protocol >= 5 ? String::tmp + "W" + *writer + " " : String();
    String numbered = String::tmp + code + " " + prefix + cutAtLineFeed(text.view());
    writeLine(numbered + "\n");
    if (logLevel < 10) theLog().log(logLevel, numbered);
}
