#include "tools/soak/Server.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace qlntest;
namespace fs = std::filesystem;

namespace soak {

Server::Server(const Options& options)
    : root_(makeTempDir("qln-soak")), spoolDevice("qln-soak-spool", kSpoolDeviceMB, kSpoolInodes) {
    fs::create_directories(root_ + "/qlnsim");
    simulator("pace 0.02");
    for (int i = 0; i < options.writers; ++i) {
        simulator("create --writes CD-R:48,CD-RW:24");
        simulator("autoload " + std::to_string(i) + " CD-R");
    }
    daemonOptions.root = root_;
    daemonOptions.port = options.port ? options.port : freePort();
    daemonOptions.drives.clear();
    daemonOptions.environment["QLNSIM_DIR"] = root_ + "/qlnsim";
    // Hundreds of connection threads would each get an allocator arena
    // that keeps its freed pages: with two, the resident size after the
    // run shows what the daemon still holds, not what the arenas kept.
    daemonOptions.environment["MALLOC_ARENA_MAX"] = "2";
    daemonOptions.settings = {{"logLevel", "2"},
                              {"audioCDSupport", "on"},
                              {"maxOpenSessions", "50"},
                              // A few clients more than the daemon serves at once.
                              {"maxOpenConnections", std::to_string(options.clients * 9 / 10 + 1)},
                              // A spool that runs full: old projects are evicted, uploads refused.
                              {"maxMBytesInSpoolDir", "150"},
                              {"maxMBytesPerSession", "40"},
                              {"maxCopies", "3"},
                              {"waitForCD", "2"},
                              {"anonymousUse", "on"}};
    // On a device of its own smaller than the quota, the spool also runs
    // out of blocks and inodes, not only of quota.
    if (spoolDevice.mounted()) {
        spool_ = spoolDevice.dir();
        daemonOptions.settings["spoolDir"] = spool_;
        daemonOptions.settings["reservedMBytes"] = "4";
    } else {
        spool_ = root_ + "/spool";
        printf("soak: %s; the spool stays on the file system of %s\n", spoolDevice.failure().c_str(), root_.c_str());
    }
    start();
}

Server::~Server() {
    daemon.reset();
    if (keep && spoolDevice.mounted())
        fs::copy(spool_, root_ + "/spool", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (!keep) removeTree(root_);
}

void Server::start(bool warm) {
    std::string pidFile = root_ + "/Quillon.pid";
    fs::remove(pidFile);
    try {
        daemon = std::make_unique<Daemon>(daemonOptions);
    } catch (...) {
        // A daemon that never became ready is not left running.
        std::string pid = readFile(pidFile);
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
        throw;
    }
    if (!warm) return;
    warmUp();
    idle = measure();
}

void Server::killAndRestart(bool warm) {
    ::kill(daemon->pid(), SIGKILL);
    daemon->waitForExit();
    daemon.reset();
    start(warm);
}

void Server::warmUp() {
    if (accounts.empty()) {
        for (int i = 0; i < kUsers; ++i) addAccount(*daemon, userName(i), kPassword);
        accounts = "made";
    }
    long before = lines("connects");
    {
        Client client(port());
        client.greeting();
        auto require = [&](const std::string& line, const std::string& wanted) {
            std::string reply = client.reply(line);
            if (reply != wanted) throw std::runtime_error("warm-up: " + line + ": " + reply);
        };
        require("setProtocol 4", "OK ");
        require("login " + userName(0) + " " + kPassword, "OK LOGIN completed");
        require("newSession warmup", "OK ");
        client.sendRaw("putFile warm.txt 5 644 1000000\nwarm\n");
        if (client.greeting().back() != "OK file stored") throw std::runtime_error("warm-up: putFile");
        require("setCopies 2", "OK ");
        client.send("burnSession");
        while (std::optional<std::string> line = client.readLine(kReplyTimeoutMs))
            if (isFinal(*line)) break;
    }
    // Idle once the connection has left its record.
    while (lines("connects") == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

long Server::lines(const std::string& record) const {
    long count = 0;
    std::istringstream in(readFile(root_ + "/log/" + record));
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

Server::Figures Server::measure() const {
    Figures figures;
    std::string proc = "/proc/" + std::to_string(pid());
    std::error_code error;
    for (auto it = fs::directory_iterator(proc + "/task", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++figures.threads;
    for (auto it = fs::directory_iterator(proc + "/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++figures.descriptors;
    std::istringstream status(readFile(proc + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) figures.rssKB = std::stol(line.substr(6));
    return figures;
}

bool tryControl(const Server& server, const std::string& arguments) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            server.simulator(arguments);
            return true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

}  // namespace soak
