// DVD writing and disc copies at unlimited pace, each beside its limit in
// interleaved rounds. Each limit is the simulated writing tool's own byte work
// done the plainest way, into a new disc file in the simulator's directory:
// an on-the-fly DVD burn of a tree (4000 MB unless given in MB) against
// genisoimage's image through a 1 MiB pipe, and a copy of a master CD with
// cdrecord against dd of the master's device file in 1 MiB pieces.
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

constexpr int kMasterMB = 650;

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

// A blank disc in the drive; the disc it held goes to the simulator's shelf,
// and from there away, so that written discs do not fill the disk.
void freshDisc(const SimulatedDrives& drives, int drive, const std::string& type) {
    drives.control("remove " + std::to_string(drive) + " 2>/dev/null; true");
    fs::remove_all(drives.dir() + "/shelf");
    drives.control("insert " + std::to_string(drive) + " " + type);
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
    // The simulated growisofs's byte work: the image through a pipe of 1 MiB
    // into a new disc file, in pieces of up to 1 MiB.
    std::vector<std::string> genisoimage = bench::genisoimage(tree);
    std::string limitDisc = drives.dir() + "/limit.dev";

    Client client(daemon.port());
    client.greeting();
    auto burn = [&] {
        // The first free drive takes the order.
        freshDisc(drives, 0, "DVD+R");
        for (const char* line : {"newSession dvd", "setRockRidge", "setJoliet", "setMedium DVD+R"})
            if (client.reply(line) != "OK ") throw std::runtime_error(std::string("refused: ") + line);
        for (auto& entry : fs::directory_iterator(tree)) {
            std::string name = entry.path().filename().string();
            if (client.reply("linkFile tree/" + name + " " + name) != "OK file linked")
                throw std::runtime_error("cannot link " + name);
        }
        shell("sync");
        return bench::timed([&] {
            std::string reply = client.reply("burnSession");
            if (reply != "OK cdrecord success") throw std::runtime_error(reply);
        });
    };
    auto imageToDisc = [&] {
        fs::remove(limitDisc);
        shell("sync");
        return bench::timed([&] { bench::intoWidePipe(genisoimage, limitDisc); });
    };
    bench::PairResult dvd = bench::measurePair(bench::kRounds, burn, imageToDisc);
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
    if (client.reply("setMedium CD-R") != "OK ") throw std::runtime_error("setMedium CD-R refused");
    auto copy = [&] {
        freshDisc(drives, 1, "CD-R");
        shell("sync");
        return copyOrder(client, drives);
    };
    auto ddCopy = [&] {
        fs::remove(limitDisc);
        shell("sync");
        return bench::timed([&] { shell("dd if='" + masterDevice + "' of='" + limitDisc + "' bs=1M status=none"); });
    };
    bench::PairResult copies = bench::measurePair(bench::kRounds, copy, ddCopy);
    fs::remove(limitDisc);

    bench::printHead("limit");
    bench::printRow("DVD burn on the fly / image into a disc file", megabytes, "MB/s", dvd);
    bench::printRow("disc copy / dd into a disc file", static_cast<double>(fs::file_size(masterImage) >> 20), "MB/s",
                    copies);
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
