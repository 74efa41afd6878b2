// What a long command sees of its client's input, on the connection's own
// thread: the wait for a line, the cancel test of a long step, and the
// lines a waiting client sends, which burn/InputPolling interprets, and
// the writer status it sees meanwhile.
#include "daemon/CommandServer.h"

#include "burn/InputPolling.h"
#include "daemon/BurnCommands.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

namespace {

String cutAtLineEnd(const String& text) {
    std::string_view view = text.view();
    return String(view.substr(0, view.find_first_of(std::string_view("\0\n\r", 3))));
}

}  // namespace

bool CommandServer::waitForInput(int milliseconds, int wakeFd) {
    if (context_.in.buffered() > 0) return true;
    pollfd ready[2] = {{context_.connection.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    return waitForDescriptors(ready, 2, milliseconds) > 0 && ready[0].revents != 0;
}

bool CommandServer::isCommandCancelled() {
    CommandContext& c = context_;
    // A line read earlier is still to be run; reading on would lose it.
    if (c.pendingLine) return false;
    if (c.in.buffered() == 0 && waitForDescriptor(c.connection.fd(), POLLIN, 0) <= 0) return false;
    std::optional<String> read = c.in.readLine(CommandLine::kLineMax);
    if (!read) return false;
    String& line = c.command.line;
    line = cutAtLineEnd(*read);
    String test = line;
    if (line.length() < 7)
        theLog().log(5, "* isCommandCancelled: <" + line + ">");
    else
        test = line.substring(0, 6);
    if (test.equalsIgnoreCase("cancel")) return true;
    c.pendingLine = true;
    return false;
}

std::optional<String> CommandServer::readLine() {
    CommandContext& c = context_;
    std::optional<String> read = c.in.readLine(CommandLine::kLineMax);
    if (!read) return std::nullopt;
    c.command.line = cutAtLineEnd(*read);
    c.pendingLine = true;
    return c.command.line;
}

// A client waiting for a session slot holds no writer: its answers are
// options of its next order.
bool CommandServer::filterCancel(bool poll) {
    OrderState answers(context_.options);
    bool cancelled = filterClientLine(*this, poll, answers, nullptr, context_.connectionNo);
    answers.acceptance().applyTo(context_.options);
    return cancelled;
}

void CommandServer::writerReserved(bool offline) {
    if (offline)
        context_.replies.sendOK(Done::BurningOffline);
    else
        sendHint("writer reserved");
    context_.replies.setQuiet(offline);
}

void CommandServer::sendWriterStatus() { ::sendWriterStatus(context_); }
