// What a long command sees of its client's input: a line read while a job
// waits either cancels the wait, adjusts the waiting job or goes on to
// another job of the same order, and stays pending as the next command
// unless it was consumed.
#include "daemon/Server.h"

#include "burn/WriterStatus.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"
#include "foundation/Thread.h"
#include "foundation/Wait.h"

#include <unistd.h>

namespace {

// The slot number of a "W" + n word; none unless n is a slot's number.
std::optional<int> slotNumber(const String& word) {
    std::string_view digits = word.view().substr(1);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int n = parseInt(digits);
    if (n >= WriterStatus::kSlots) return std::nullopt;
    return n;
}

String cutAtLineEnd(const String& text) {
    std::string_view view = text.view();
    return String(view.substr(0, view.find_first_of(std::string_view("\0\n\r", 3))));
}

}  // namespace

bool Server::waitForInput(int milliseconds, int wakeFd) {
    // Only the connection's own thread reads the client; a worker job just waits.
    if (Thread::current() != thread) {
        if (wakeFd >= 0)
            waitForDescriptor(wakeFd, POLLIN, milliseconds);
        else
            usleep(static_cast<useconds_t>(milliseconds) * 1000);
        return false;
    }
    if (in.buffered() > 0) return true;
    pollfd ready[2] = {{connection.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    return waitForDescriptors(ready, 2, milliseconds) > 0 && ready[0].revents != 0;
}

bool Server::isCommandCancelled() {
    // A line read earlier is still to be run; reading on would lose it.
    if (Thread::current() != thread || pendingLine) return false;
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

// A thread that holds no writer (waiting for a writer or for a session slot)
// has no pending command to take: it reads its own socket only.
bool Server::filterCancel(bool poll) {
    std::optional<int> own = theWriterStatus().findOwnSlot();
    std::optional<String> input;
    if (own) input = theWriterStatus().takePendingCommand(*own);
    bool fromClient = !input;
    if (fromClient) {
        if (!poll || Thread::current() != thread) return false;
        std::optional<String> read = in.readLine(kLineMax);
        if (!read) return true;  // the client is gone
        line = cutAtLineEnd(*read);
        pendingLine = true;
        input = line;
    }

    StringTokenizer words(input->view(), " \t\n");
    String command = words.hasMoreTokens() ? words.nextToken() : String();
    if (command.startsWith("W")) {
        std::optional<int> writer = slotNumber(command);
        if (writer && writer != own) {
            // Another writer's job may only be steered by its own order: a
            // client must not cancel or accept media for other users' burns.
            if (fromClient) pendingLine = false;
            if (!theWriterStatus().passCommand(*writer, connectionNo_, *input))
                theLog().log(2, String("Server::filterCancel: dropped <") + *input + "> for writer " + *writer);
            return false;
        }
        command = words.hasMoreTokens() ? words.nextToken() : String();
    }
    String argument = words.hasMoreTokens() ? words.nextToken() : String();

    if (command.equalsIgnoreCase("setBurnOffline")) {
        quiet = true;
        MutexGuard guard(acceptanceLock);
        options.burnOffline = true;
        theLog().log(3, "Server::filterCancel: setBurnOffline");
        return false;
    }
    String logLine = "Server::filterCancel: " + command;
    {
        MutexGuard guard(acceptanceLock);
        if (command.equalsIgnoreCase("setAcceptEmptyCD")) {
            options.rejectEmptyCD = false;
        } else if (command.equalsIgnoreCase("setAcceptKey") || command.equalsIgnoreCase("setAcceptKey2")) {
            String key = argument.isEmpty() ? String("default") : argument;
            options.acceptKey = BurnOptions::cutKey(key);
            logLine.append(" <").append(options.acceptKey).append(">");
        } else if (command.equalsIgnoreCase("setAcceptMedium")) {
            // Without a writer there is no medium to accept yet.
            if (own) options.medium = theWriterStatus().slot(*own).medium.mediumType;
        } else if (command.equalsIgnoreCase("setAcceptWithoutUserID")) {
            options.rejectWithoutUserID = false;
        } else {
            return true;
        }
    }
    if (fromClient) pendingLine = false;
    theLog().log(3, logLine);
    // Closing the tray makes the waiting job inspect the disc again.
    if (own) load();
    return false;
}
