#include "accounts/PasswordTools.h"

#include "accounts/Accounts.h"
#include "accounts/Passwords.h"
#include "config/Config.h"
#include "foundation/Exception.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The terminal's settings while echo is off, for the signal handler.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

void restoreEchoAndExit(int) {
    if (echoIsOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    _exit(1);
}

// Switches terminal echo off while a password is typed on a terminal.
class EchoOff {
public:
    EchoOff() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(signal, restoreEchoAndExit);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~ECHO;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) echoIsOff = 1;
    }
    ~EchoOff() {
        if (!echoIsOff) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
        putchar('\n');  // the typed line end was not echoed
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// Prompts and reads the whole typed line without its line end: the stored
// form keeps every character. Echo goes off before the prompt shows, so
// nothing typed after it appears.
String readPassword(const char* prompt, const char* user) {
    EchoOff echoOff;
    printf(prompt, user);
    fflush(stdout);
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&buffer, &capacity, stdin);
    if (length < 0) {
        free(buffer);
        throw Exception("No password given.");
    }
    if (length > 0 && buffer[length - 1] == '\n') --length;
    String password(std::string_view(buffer, length));
    explicit_bzero(buffer, capacity);
    free(buffer);
    return password;
}

// Prompts for the password of argv[1] and hands its stored form to change.
// No user name starts with "-": such a word asks for the usage.
template <typename Change>
int runTool(int argc, char** argv, const char* prompt, Change change) {
    if (argc < 2 || argv[1][0] == '-') {
        printf("Usage: %s <userid>\n", argv[0]);
        bool asked = argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        return asked ? 0 : 1;
    }
    try {
        String stored = hashPassword(readPassword(prompt, argv[1]));
        Accounts accounts(theConfig().accountsFile());
        change(accounts, String(argv[1]), stored);
        return 0;
    } catch (const Exception& e) {
        // The detail names the file a write failed on.
        puts((e.detail().isEmpty() ? e.message() : e.message() + " (" + e.detail() + ")").cString());
        return 1;
    }
}
}  // namespace

int runQlnpasswd(int argc, char** argv) {
    return runTool(argc, argv, "Enter new password for %s: ",
                   [](Accounts& accounts, const String& user, const String& stored) { accounts.changePassword(user, stored); });
}

int runQlnuseradd(int argc, char** argv) {
    return runTool(argc, argv, "Enter password for %s: ", [](Accounts& accounts, const String& user, const String& stored) {
        accounts.addAccount(user, stored, String());
    });
}
