#include "DaemonFixture.h"
#include "config/Config.h"
#include "tests/common/ChildProgram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qlntest {

std::string binDir() { return QLN_TEST_BIN_DIR; }

void writeFile(const std::string& path, const std::string& content, int mode) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

// A port that is free now is no promise: any outgoing connection on the
// machine may take a port of the ephemeral range before the daemon binds it.
// The ports handed out lie below that range, and each stays claimed by a lock
// file for the rest of the test process, so that parallel test processes
// (of this checkout or another) never share one.
int freePort() {
    constexpr int kFirst = 20000, kCount = 12000;
    static std::vector<int> claims;  // the lock files' descriptors, held until the process ends
    std::string dir = "/tmp/qln-test-ports";
    mkdir(dir.c_str(), 01777);
    int offset = getpid() % kCount;
    for (int i = 0; i < kCount; ++i) {
        int port = kFirst + (offset + i) % kCount;
        int lock = open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) continue;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        // Something outside the tests may listen there.
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (!bound) {
            ::close(lock);
            continue;
        }
        claims.push_back(lock);
        return port;
    }
    throw std::runtime_error("no free port for a test daemon");
}

std::string simulatorControl(const std::string& stateDir, const std::string& arguments) {
    std::string command = "QLNSIM_DIR='" + stateDir + "' '" + binDir() + "/qlnsim' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run qlnsim");
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("qlnsim " + arguments + ": " + output);
    return output;
}

namespace {
int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends what arrives on fd before the deadline to pending; false at end of
// input or after the time-out.
bool receive(int fd, std::string& pending, std::chrono::steady_clock::time_point deadline) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, left) <= 0) return false;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, n);
    return true;
}
}  // namespace

Daemon::Daemon(DaemonOptions options)
    : root_(options.root.empty() ? makeTempDir("qln-daemon") : options.root),
      ownsRoot(options.root.empty()),
      port_(options.port ? options.port : freePort()) {
    for (const char* name : {"config", "log", "spool", "projects", "export", "http"})
        std::filesystem::create_directories(dir(name));
    // Detailed logging, so that tests can watch what the daemon does. The
    // programs of the build are named outright, so that a test may point
    // BINDIR elsewhere; the simulator has no -dummy dvd+rw-mediainfo.
    std::map<std::string, std::string> settings = {{"portNo", std::to_string(port_)},
                                                   {"logLevel", "5"},
                                                   // Failed logins answer at once unless a test asks for the wait.
                                                   {"loginFailureDelay", "0"},
                                                   {"simulation", "on"},
                                                   {"cdrdaoSimulationPath", binDir() + "/cdrdao-dummy"},
                                                   {"cdrecordSimulationPath", binDir() + "/cdrecord-dummy"},
                                                   {"dvd+rw-formatSimulationPath", binDir() + "/dvd+rw-format-dummy"},
                                                   {"dvd+rw-mediainfoPath", binDir() + "/sim/dvd+rw-mediainfo"},
                                                   {"growisofsSimulationPath", binDir() + "/growisofs-dummy"},
                                                   {"rootGatePath", binDir() + "/QlnrootGate"},
                                                   {"setSchedulerPath", binDir() + "/setScheduler"},
                                                   {"verifySimulationPath", binDir() + "/Qlnverify-dummy"}};
    for (const auto& [key, value] : options.settings) settings[key] = value;
    // The daemon drops to the user and group of whoever runs the tests.
    std::string config;
    std::string rootConfig = "user=" + std::string(getpwuid(getuid())->pw_name) + "\ngroup=" +
                             std::string(getgrgid(getgid())->gr_name) + "\n";
    for (const auto& [key, value] : settings) (isRootSetting(key) ? rootConfig : config) += key + "=" + value + "\n";
    readyText = std::stoi(settings["logLevel"]) >= 5 ? "waiting for request..." : "uid = ";
    writeFile(dir("config") + "/config", config);
    writeFile(dir("config") + "/config-root", rootConfig);
    if (!options.greeting.empty()) writeFile(dir("config") + "/greeting", options.greeting);
    // An installation comes with an accounts file, empty at first.
    if (!std::filesystem::exists(dir("config") + "/accounts")) writeFile(dir("config") + "/accounts", "", 0600);

    // The simulated drives' tools stand in for the internal copies of the real ones.
    std::map<std::string, std::string> environment = {
        {"CONFIGDIR", dir("config")},     {"LOGDIR", dir("log")},         {"SPOOLDIR", dir("spool")},
        {"PROJECTSDIR", dir("projects")}, {"EXPORTDIR", dir("export")},   {"HTTPDIR", dir("http")},
        {"BINDIR", binDir()},             {"TOOLSDIR", binDir() + "/sim"}, {"pidFile", root_ + "/Quillon.pid"},
    };
    if (!options.environment.contains("QLNSIM_DIR")) {
        environment["QLNSIM_DIR"] = dir("qlnsim");
        simulator("pace 0");
        for (const std::string& drive : options.drives) simulator("create " + drive);
    }
    for (const auto& [key, value] : options.environment) environment[key] = value;
    std::string outputPath = root_ + "/output";
    ChildProgram program({binDir() + "/Quillon", "--fg", "--stdout", "--config=" + dir("config") + "/config"}, environment,
                         [](const std::string& name) { return name == "QuillonConfig"; });
    // An earlier daemon's output on the same tree must not pass for this one's.
    std::filesystem::remove(outputPath);
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        program.exec();
    }
    if (!options.waitForPort) return;
    try {
        waitUntilListening();
    } catch (...) {
        // No destructor runs for a constructor that throws: a daemon still
        // trying to start would outlive the test.
        stop();
        if (ownsRoot) removeTree(root_);
        throw;
    }
}

namespace {
// Whether the daemon's signals are set up: after its start-up facts it
// installs its handlers and then blocks SIGTERM (and SIGHUP) in its main
// thread, whose mask the status file shows, for its signal thread to read.
bool blocksTerm(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}
}  // namespace

void Daemon::waitUntilListening() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The accept loop announces itself at log level 5; at lower levels the
        // start-up facts come just before the signals are set up.
        // Probing the port instead would take up a connection the tests do not expect.
        if (output().find(readyText) != std::string::npos && (readyText != "uid = " || blocksTerm(pid_))) return;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("daemon ended at start-up: " + output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("daemon did not start: " + output());
}

Daemon::~Daemon() {
    stop();
    if (ownsRoot) removeTree(root_);
}

int Daemon::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

int Daemon::waitForExit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

std::string Daemon::output() const { return readFile(root_ + "/output"); }

bool Daemon::waitForOutput(const std::string& text, int timeoutMilliseconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    do {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Client::Client(int port, bool qlnp) : fd_(connectTo(port)) {
    if (fd_ < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    if (qlnp) sendRaw("QlnP / HTTP/1.0\r\n\r\n");
}

Client::~Client() { close(); }

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Client::sendRaw(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += n;
    }
}

void Client::send(const std::string& line) { sendRaw(line + "\n"); }

std::optional<std::string> Client::readLine(int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (!receive(fd_, pending, deadline)) return std::nullopt;
    }
}

std::optional<std::string> Client::readBytes(size_t count, int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (pending.size() < count)
        if (!receive(fd_, pending, deadline)) return std::nullopt;
    std::string bytes = pending.substr(0, count);
    pending.erase(0, count);
    return bytes;
}

void runPasswordTool(const Daemon& daemon, const std::string& tool, const std::string& user, const std::string& password) {
    std::string command = "CONFIGDIR='" + daemon.dir("config") + "' '" + binDir() + "/" + tool + "' '" + user + "' >/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) throw std::runtime_error("cannot run " + tool);
    fputs((password + "\n").c_str(), pipe);
    if (pclose(pipe) != 0) throw std::runtime_error(tool + " " + user + " failed");
}

void addAccount(const Daemon& daemon, const std::string& user, const std::string& password) {
    runPasswordTool(daemon, "Qlnuseradd", user, password);
}

bool isFinal(const std::string& line) { return line.starts_with("OK ") || line.starts_with("ERR "); }

std::vector<std::string> Client::greeting() {
    std::vector<std::string> lines;
    while (auto line = readLine()) {
        lines.push_back(*line);
        if (isFinal(*line)) break;
    }
    return lines;
}

std::vector<std::string> Client::command(const std::string& line) {
    send(line);
    return greeting();
}

std::string Client::reply(const std::string& line) {
    std::vector<std::string> lines = command(line);
    return lines.empty() ? std::string() : lines.back();
}

bool Client::closedByServer(int timeoutMilliseconds) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

}  // namespace qlntest
