/*
 * Takes the password from the first source given, in the order file, environment, terminal. The
 * terminal prompt changes the echo setting and puts it back before it reports a cancellation or
 * returns.
 */
#include "client/Password.h"

#include "client/Failure.h"
#include "client/Interrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <termios.h>
#include <unistd.h>

namespace qlnburn {

std::string readPassword(const std::string& passwordFile, const char* environmentValue, const std::string& prompt) {
    if (!passwordFile.empty()) {
        std::ifstream file(passwordFile);
        std::string line;
        // An empty file is an error, while an empty first line is an empty password.
        if (!file || !std::getline(file, line)) throw Failure("cannot read a password from " + passwordFile);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    // A variable that is set but empty counts as a password, so no prompt follows.
    if (environmentValue) return environmentValue;
    return promptSecret(prompt);
}

std::string promptSecret(const std::string& prompt) {
    // The controlling terminal is reachable even when standard input and output are redirected.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) throw Failure("no password: use --password-file FILE, set QLNBURN_PASSWORD or run on a terminal");
    termios saved{};
    bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~(ECHO | ECHONL);
        // In canonical mode the terminal handles erasing and hands over whole lines.
        quiet.c_lflag |= ICANON;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t shown = write(tty, prompt.data(), prompt.size());
    std::string secret;
    bool cancelled = false;
    for (;;) {
        char c;
        ssize_t count = read(tty, &c, 1);
        // A signal other than the user's interrupt only restarts the read.
        if (count < 0 && errno == EINTR && !interrupt::pending()) continue;
        if (count < 0 && errno == EINTR) cancelled = true;
        // The count is tested first because c holds nothing after end of file or an error.
        if (count <= 0 || c == '\n') break;
        secret += c;
    }
    if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
    [[maybe_unused]] ssize_t newline = write(tty, "\n", 1);
    close(tty);
    if (cancelled) throw Failure("cancelled", kExitCancelled);
    return secret;
}

}  // namespace qlnburn
