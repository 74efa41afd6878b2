// The daemon the soak run loads and its directory tree, on simulated writers
// and a spool of its own; with --kill it is killed and started again.
#pragma once

#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SmallFileSystem.h"
#include "tools/soak/Soak.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace soak {

class Server {
public:
    explicit Server(const Options& options);
    ~Server();

    static std::string userName(int i) { return "soak" + std::to_string(i); }
    std::string simulator(const std::string& arguments) const { return qlntest::simulatorControl(root_ + "/qlnsim", arguments); }
    int port() const { return daemonOptions.port; }
    pid_t pid() const { return daemon->pid(); }
    const std::string& root() const { return root_; }
    const std::string& spool() const { return spool_; }

    // With warm-up the idle figures are taken again; under load they are not.
    void start(bool warm = true);
    void killAndRestart(bool warm);

    // One project burnt and fetched as an image, so that what the daemon
    // starts at its first job counts as idle.
    void warmUp();
    long lines(const std::string& record) const;

    struct Figures {
        long threads = 0, descriptors = 0, rssKB = 0;
    };
    Figures measure() const;
    Figures idle;
    bool keep = false;

private:
    static constexpr int kSpoolDeviceMB = 120;
    static constexpr int kSpoolInodes = 20000;

    std::string root_;
    qlntest::SmallFileSystem spoolDevice;  // unmounted (and emptied) after the daemon ended
    std::string spool_;
    std::string accounts;
    qlntest::DaemonOptions daemonOptions;
    std::unique_ptr<qlntest::Daemon> daemon;
};

// A control command on a drive that a tool holds waits for it a little; a
// fault that cannot be set now is left out.
bool tryControl(const Server& server, const std::string& arguments);

}  // namespace soak
