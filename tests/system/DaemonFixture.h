// Starts the real daemon as a child process on a free loopback port with its
// own directory tree, and speaks the command protocol to it over TCP.
#pragma once

#include "tests/common/Files.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qlntest {

// The build's bin directory with the daemon and its companion programs.
std::string binDir();
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
int freePort();
// Runs the drive simulator's control command "qlnsim" with the arguments
// (words for the shell) on the state directory and returns its output;
// throws when it fails.
std::string simulatorControl(const std::string& stateDir, const std::string& arguments);

struct DaemonOptions {
    // Lines added to the settings files, as key -> value: the root settings
    // file's own keys go there, the rest into the settings file.
    std::map<std::string, std::string> settings;
    // Extra environment for the daemon (PATH for stand-in programs, QLNSIM_DIR, ...).
    std::map<std::string, std::string> environment;
    // Text of the greeting file; the daemon's own default when empty.
    std::string greeting;
    // A fixed port instead of a free one.
    int port = 0;
    // The directory tree of an earlier daemon to start on again instead of a
    // fresh one; it is left in place at the end.
    std::string root;
    // Return at once instead of waiting until the daemon listens.
    bool waitForPort = true;
    // The drives the fixture makes with the simulator's control command, one
    // "qlnsim create" argument text each, in the daemon's own simulator
    // directory; none when the environment names another QLNSIM_DIR. The
    // daemon runs in simulation mode unless the settings say otherwise.
    std::vector<std::string> drives = {"--reads CD:48 --writes CD-R:48,CD-RW:24"};
};

class Daemon {
public:
    explicit Daemon(DaemonOptions options = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& root() const { return root_; }
    // root + "/" + name: config, log, spool, projects, export, http.
    std::string dir(const std::string& name) const { return root_ + "/" + name; }
    // Runs the simulator's control command on the drives the fixture made
    // (arguments are words for the shell) and returns its output; throws when
    // it fails.
    std::string simulator(const std::string& arguments) const { return simulatorControl(dir("qlnsim"), arguments); }
    // What the daemon wrote to its standard output (its log with --stdout).
    std::string output() const;
    // Waits until the output holds the text; false after the time-out.
    bool waitForOutput(const std::string& text, int timeoutMilliseconds = 5000) const;
    // Waits until the daemon listens; throws when it ends or takes too long.
    void waitUntilListening() const;
    // Stops the daemon with SIGTERM and returns its exit status.
    int stop();
    // Waits until the daemon ends by itself and returns its exit status.
    int waitForExit();

private:
    std::string root_;
    bool ownsRoot = true;
    int port_ = 0;
    mutable pid_t pid_ = -1;
    std::string readyText;
};

// Runs a password tool (Qlnuseradd or Qlnpasswd) on the daemon's accounts
// file as an administrator does, with the password on a pipe.
void runPasswordTool(const Daemon& daemon, const std::string& tool, const std::string& user, const std::string& password);
void addAccount(const Daemon& daemon, const std::string& user, const std::string& password);

class Client {
public:
    // Connects; with qlnp the "QlnP" request skips the ten-second protocol detection.
    explicit Client(int port, bool qlnp = true);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Lines up to and including the final OK/ERR line of the greeting.
    std::vector<std::string> greeting();
    // One line without its line end; nothing at end of input or after the time-out.
    std::optional<std::string> readLine(int timeoutMilliseconds = 10000);
    // Exactly count raw bytes, such as the data that follows a line; nothing
    // at end of input or after the time-out.
    std::optional<std::string> readBytes(size_t count, int timeoutMilliseconds = 10000);
    void send(const std::string& line);
    void sendRaw(const std::string& bytes);
    // Sends a command and returns every line up to and including its final reply.
    std::vector<std::string> command(const std::string& line);
    // The final reply line of a command.
    std::string reply(const std::string& line);
    // True when the server has closed the connection (end of input within the time-out).
    bool closedByServer(int timeoutMilliseconds = 5000);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string pending;
};

bool isFinal(const std::string& line);

}  // namespace qlntest
