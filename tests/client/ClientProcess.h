// Runs the built qlnburn as a child process, with standard input from
// /dev/null (as in a script) or from a terminal of its own, and collects
// what it writes and how it ends.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qlntest {

struct ClientResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

class ClientProcess {
public:
    // Variables of environment replace or add to the tests' own; QLNBURN_* are not inherited.
    // With a terminal, the three standard streams are its slave side and everything lands in out.
    ClientProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
                  bool terminal = false);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Waits until standard output or error holds text; false after the time-out.
    bool waitForOutput(const std::string& text, int timeoutMilliseconds = 20000);
    // Types into the terminal.
    void type(const std::string& text);
    void signal(int number);
    // Waits for the end (killing the client after the time-out) and collects the rest.
    ClientResult wait(int timeoutMilliseconds = 120000);

private:
    // Reads what is there; false when nothing came within the time-out.
    bool collect(int timeoutMilliseconds);

    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    ClientResult result;
};

ClientResult runClient(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace qlntest
