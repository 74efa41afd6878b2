#include "accounts/Pam.h"

#include "process/Process.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cerrno>
#include <poll.h>

namespace {

bool hasControlCharacter(const String& text) {
    for (char c : text.view())
        if (static_cast<unsigned char>(c) < 32) return true;
    return false;
}

// Blocks until the gate can take input; false when it cannot any more.
bool waitUntilWritable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    int result;
    do result = ::poll(&ready, 1, -1);
    while (result < 0 && errno == EINTR);
    return result > 0 && !(ready.revents & (POLLERR | POLLNVAL));
}

}  // namespace

void authenticatePAM(const String& gatePath, const String& user, const String& password, int silenceSeconds) {
    theLog().debugLog("PAM4Quillon", "<" + user + "> xxxx");
    // A line break would let the name or password pose as the gate's other input line.
    if (user.isEmpty() || hasControlCharacter(user) || hasControlCharacter(password))
        throw Exception(ErrorCode::PamRefused);

    Process gate(gatePath);
    gate.addArg(String("-pam"));
    gate.logCommand();
    gate.start();

    std::string input = (user + "\n" + password + "\n").str();
    size_t written = 0;
    bool authenticated = false;
    for (;;) {
        if (written < input.size()) {
            if (!waitUntilWritable(gate.stdinFd())) break;
            ssize_t n = gate.writeNonBlocking(input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // All said: a gate that reads to the end of its input is not kept waiting.
            if (written == input.size()) gate.closeStdin();
        }
        std::optional<String> line = gate.readLine(silenceSeconds);
        if (!line) break;
        theLog().log(3, *line);
        if (line->indexOf("authenticated") >= 0) authenticated = true;
    }
    std::fill(input.begin(), input.end(), '\0');
    if (gate.getResult() != 0 || !authenticated) throw Exception(ErrorCode::PamRefused);
}
