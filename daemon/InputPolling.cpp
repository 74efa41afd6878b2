// What a waiting command sees of its client's input: a line read while the
// command waits either cancels the wait or adjusts the waiting job, and
// stays pending as the next command unless it was consumed.
#include "daemon/Server.h"

#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"
#include "foundation/Thread.h"
#include "foundation/Wait.h"

bool Server::waitForInput(int milliseconds) {
    return in.buffered() > 0 || waitForDescriptor(connection.fd(), POLLIN, milliseconds) > 0;
}

// A thread that holds no writer (a client waiting for a session slot) has no
// pending command to take: it reads its own socket only.
bool Server::filterCancel(bool poll) {
    if (!poll || Thread::current() != thread) return false;
    std::optional<String> read = in.readLine(kLineMax);
    if (!read) return true;  // the client is gone
    std::string_view text = read->view();
    line = String(text.substr(0, text.find_first_of(std::string_view("\0\n\r", 3))));
    pendingLine = true;

    StringTokenizer words(line.view(), " \t\n");
    if (!words.hasMoreTokens()) return true;
    String command = words.nextToken();
    if (command.startsWith("W")) {
        if (!words.hasMoreTokens()) return true;
        command = words.nextToken();
    }
    String argument = words.hasMoreTokens() ? words.nextToken() : String();
    if (command.equalsIgnoreCase("setBurnOffline")) {
        quiet = true;
        options.burnOffline = true;
        theLog().log(3, "Server::filterCancel: setBurnOffline");
        return false;
    }
    if (command.equalsIgnoreCase("setAcceptEmptyCD")) {
        options.rejectEmptyCD = false;
    } else if (command.equalsIgnoreCase("setAcceptKey") || command.equalsIgnoreCase("setAcceptKey2")) {
        String key = argument.isEmpty() ? String("default") : argument;
        options.acceptKey = key.substring(0, std::min(key.length(), BurnOptions::kKeyMax));
        theLog().log(3, "Server::filterCancel: " + command + " <" + options.acceptKey + ">");
        pendingLine = false;
        return false;
    } else if (command.equalsIgnoreCase("setAcceptWithoutUserID")) {
        options.rejectWithoutUserID = false;
    } else if (!command.equalsIgnoreCase("setAcceptMedium")) {
        return true;
    }
    pendingLine = false;
    theLog().log(3, "Server::filterCancel: " + command);
    return false;
}
