// DVD writing and disc copies at unlimited pace, each beside its limit in
// interleaved rounds: an on-the-fly DVD burn of a tree (4000 MB unless given
// in MB) against genisoimage writing the same image to a file, and a copy of
// a master CD with cdrecord against dd of the master's device file.
#include "Compare.h"
#include "Workload.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace qlntest;
using bench::Clock;
using bench::seconds;
using bench::shell;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kMasterMB = 650;

struct Best {
    double daemon = 1e30, limit = 1e30;
};

void report(const char* what, const Best& best, int megabytes) {
    printf("%-40s %9.0f MB/s %9.0f MB/s %8.2fx\n", what, megabytes / best.daemon, megabytes / best.limit,
           best.limit / best.daemon);
}

// The copy order up to the server's request for the master, which is then
// pushed back into the reader it has just opened. The copy's own time runs
// from "cdrecord started" to the reply, without the wait for the master.
double copyOrder(Client& client, const SimulatedDrives& drives) {
    client.send("burnCopy");
    std::optional<Clock::time_point> started;
    while (std::optional<std::string> line = client.readLine(600000)) {
        if (line->starts_with("INFO Please insert the master CD")) drives.control("close 0");
        if (*line == "HINT cdrecord started") started = Clock::now();
        if (line->starts_with("OK cdrecord success") && started) return seconds(*started);
        if (isFinal(*line)) throw std::runtime_error(*line);
    }
    throw std::runtime_error("no reply to burnCopy");
}

int run(int megabytes) {
    SimulatedDrives drives;  // at unlimited pace
    drives.control("create");
    drives.control("create");
    Daemon daemon(drives.daemonOptions({{"anonymousUse", "on"},
                                        {"logLevel", "1"},
                                        {"transferLimitMB", std::to_string(megabytes + 100)},
                                        {"maxMBytesPerSession", std::to_string(megabytes + 100)}}));
    std::string tree = daemon.dir("export") + "/tree";
    bench::makeTree(tree, megabytes);
    std::string limitImage = daemon.dir("export") + "/limit.iso";
    // genisoimage alone.
    std::string genisoimage = bench::shellWords(bench::genisoimage(tree, limitImage)) + "2>/dev/null";

    Client client(daemon.port());
    client.greeting();
    Best dvd;
    for (int round = 0; round < kRounds; ++round) {
        shell("sync");
        auto start = Clock::now();
        shell(genisoimage);
        dvd.limit = std::min(dvd.limit, seconds(start));
        fs::remove(limitImage);

        // The first free drive takes the order.
        drives.control("remove 0 2>/dev/null; true");
        drives.control("insert 0 DVD+R");
        if (client.reply("newSession dvd") != "OK " || client.reply("setRockRidge") != "OK " || client.reply("setJoliet") != "OK " ||
            client.reply("setMedium DVD+R") != "OK ")
            throw std::runtime_error("cannot open the project");
        for (auto& entry : fs::directory_iterator(tree)) {
            std::string name = entry.path().filename().string();
            if (client.reply("linkFile tree/" + name + " " + name) != "OK file linked")
                throw std::runtime_error("cannot link " + name);
        }
        shell("sync");
        start = Clock::now();
        std::string reply = client.reply("burnSession");
        dvd.daemon = std::min(dvd.daemon, seconds(start));
        if (reply != "OK cdrecord success") throw std::runtime_error(reply);
    }
    fs::remove_all(tree);

    // The master: one data session of a CD's size.
    std::string masterTree = daemon.dir("export") + "/master";
    bench::makeTree(masterTree, kMasterMB);
    std::string masterImage = daemon.dir("export") + "/master.iso";
    shell("genisoimage -quiet -R -o '" + masterImage + "' '" + masterTree + "'");
    fs::remove_all(masterTree);
    drives.control("remove 0 2>/dev/null; true");
    drives.control("insert 0 CD-R --image '" + masterImage + "'");
    // The reader is the first free drive, the writer the other.
    std::string masterDevice = drives.dir() + "/drive0-0-0.dev";
    std::string copied = daemon.dir("export") + "/copied.bin";
    if (client.reply("setMedium CD-R") != "OK ") throw std::runtime_error("setMedium CD-R refused");
    Best copy;
    for (int round = 0; round < kRounds; ++round) {
        shell("sync");
        auto start = Clock::now();
        shell("dd if='" + masterDevice + "' of='" + copied + "' bs=1M status=none");
        copy.limit = std::min(copy.limit, seconds(start));
        fs::remove(copied);

        drives.control("remove 1 2>/dev/null; true");
        drives.control("insert 1 CD-R");
        shell("sync");
        copy.daemon = std::min(copy.daemon, copyOrder(client, drives));
    }

    printf("%-40s %14s %14s %9s\n", "", "Quillon", "limit", "ratio");
    report("DVD burn on the fly / image to a file", dvd, megabytes);
    report("disc copy / dd of the master", copy, static_cast<int>(fs::file_size(masterImage) >> 20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here, so that the daemon and the drives are taken down on the way out.
    try {
        return run(argc > 1 ? atoi(argv[1]) : 4000);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_dvd: %s\n", e.what());
        return 1;
    }
}
