// A Blu-ray burn of a project with a film of 4.5 GiB (a sparse file) beside a
// few small files, on the fly at unlimited pace, in interleaved rounds against
// the image tool alone: growisofs runs xorrisofs, which the file needs, and
// reads its image through a pipe of 1 MiB in pieces of 1 MiB; the limit is
// xorrisofs with the daemon's words into such a pipe, read alike and thrown
// away. The film's zeros take no room on the simulated disc, so both sides do
// the same work: xorrisofs reads the file and the image crosses one pipe.
#include "Compare.h"
#include "Workload.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace qlntest;
using bench::shell;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long long kFilmBytes = 4500ULL << 20;

int run(int rounds) {
    SimulatedDrives drives;  // at unlimited pace
    drives.control("create --writes CD-R:24,DVD+R:16,BD-R:12,BD-RE:2");
    Daemon daemon(drives.daemonOptions({{"anonymousUse", "on"}, {"logLevel", "1"}, {"maxMBytesPerSession", "6000"}}));
    std::string tree = daemon.dir("export") + "/tree";
    fs::create_directories(tree + "/docs");
    std::ofstream(tree + "/film.mkv").close();
    fs::resize_file(tree + "/film.mkv", kFilmBytes);
    for (int i = 0; i < 10; ++i) std::ofstream(tree + "/docs/note" + std::to_string(i) + ".txt") << std::string(4096, 'a' + i);
    std::vector<std::string> limit = bench::xorrisofs(tree);

    Client client(daemon.port());
    client.greeting();
    auto burn = [&] {
        drives.control("remove 0 2>/dev/null; true");
        drives.control("insert 0 BD-R");
        for (const char* line : {"newSession bd", "setRockRidge", "setJoliet", "setMedium BD-R"})
            if (client.reply(line) != "OK ") throw std::runtime_error(std::string("refused: ") + line);
        for (const char* name : {"film.mkv", "docs"})
            if (client.reply(std::string("linkFile tree/") + name + " " + name) != "OK file linked")
                throw std::runtime_error(std::string("cannot link ") + name);
        return bench::timed([&] {
            std::string reply = client.reply("burnSession");
            if (reply != "OK cdrecord success") throw std::runtime_error(reply);
        });
    };
    bench::PairResult result =
        bench::measurePair(
            rounds, burn, [&] { return bench::timed([&] { bench::intoWidePipe(limit); }); }, [] { shell("sync"); });
    bench::printHead("xorrisofs|1MiB");
    bench::printRow("BD-R burn on the fly, 4.5 GiB film", kFilmBytes / 1048576.0, "MB/s", result);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here, so that the daemon and the drives are taken down on the way out.
    try {
        return run(static_cast<int>(bench::scaleArgument(argc, argv, 1, bench::kRounds, "bench_bluray [rounds]")));
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_bluray: %s\n", e.what());
        return 1;
    }
}
