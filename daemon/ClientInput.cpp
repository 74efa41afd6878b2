// What a long command sees of its client's input, on the connection's own
// thread: the wait for a line, the cancel test of a long step, and the
// lines a waiting client sends, which burn/InputPolling interprets.
#include "daemon/Server.h"

#include "burn/InputPolling.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

namespace {

String cutAtLineEnd(const String& text) {
    std::string_view view = text.view();
    return String(view.substr(0, view.find_first_of(std::string_view("\0\n\r", 3))));
}

}  // namespace

bool Server::waitForInput(int milliseconds, int wakeFd) {
    if (in.buffered() > 0) return true;
    pollfd ready[2] = {{connection.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    return waitForDescriptors(ready, 2, milliseconds) > 0 && ready[0].revents != 0;
}

bool Server::isCommandCancelled() {
    // A line read earlier is still to be run; reading on would lose it.
    if (pendingLine) return false;
    if (in.buffered() == 0 && waitForDescriptor(connection.fd(), POLLIN, 0) <= 0) return false;
    std::optional<String> read = in.readLine(kLineMax);
    if (!read) return false;
    line = cutAtLineEnd(*read);
    String test = line;
    if (line.length() < 7)
        theLog().log(5, "* isCommandCancelled: <" + line + ">");
    else
        test = line.substring(0, 6);
    if (test.equalsIgnoreCase("cancel")) return true;
    pendingLine = true;
    return false;
}

std::optional<String> Server::readLine() {
    std::optional<String> read = in.readLine(kLineMax);
    if (!read) return std::nullopt;
    line = cutAtLineEnd(*read);
    pendingLine = true;
    return line;
}

// A client waiting for a session slot holds no writer: its answers are
// options of its next order.
bool Server::filterCancel(bool poll) {
    OrderState answers(options);
    bool cancelled = filterClientLine(*this, poll, answers, nullptr, connectionNo_);
    answers.acceptance().applyTo(options);
    return cancelled;
}

void Server::writerReserved(bool offline) {
    if (offline)
        sendOK("burning offline");
    else
        sendHint("writer reserved");
    quiet = offline;
}
