// Many writers at their real pace at once: 20 simulated CD writers at 48x and
// 8 DVD writers at 16x burn projects on the fly while 20 clients upload, and
// each writer's lowest drive buffer fill and burn time are set against its
// ideal: the image's size at the drive's speed, plus the grace time before
// writing and the fixation. A daemon holds at most 20 drives, so the CD and
// the DVD writers have a daemon each, on one machine; the uploads are shared
// out between them. The projects hold files of zeros, so that the discs stay
// holes on the disk; every byte still crosses the pipes.
#include "Compare.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace qlntest;
using bench::Clock;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kUploaders = 20;
constexpr int kUploadBytes = 5 << 20;
constexpr int kFileMB = 10;
constexpr double kCdSpeedBytes = 150 * 1024.0;
constexpr double kDvdSpeedBytes = 1385 * 1024.0;

struct Kind {
    const char* name;
    const char* medium;
    int writers, speed, megabytes;
    double speedBytes;
};

struct WriteFigures {
    int minBuffer = -1, minFifo = -1, underruns = -1;
    long long bytes = 0;
    double seconds = 0;
};

WriteFigures parseLastWrite(const std::string& text) {
    WriteFigures figures;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "minBuffer") in >> figures.minBuffer;
        else if (key == "minFifo") in >> figures.minFifo;
        else if (key == "underruns") in >> figures.underruns;
        else if (key == "bytes") in >> figures.bytes;
        else if (key == "seconds") in >> figures.seconds;
    }
    return figures;
}

// One daemon with its writers of one kind and a tree of zeros to burn.
class Site {
public:
    Site(const Kind& kind, double scale) : kind(kind) {
        drives.control("pace 1");
        for (int i = 0; i < kind.writers; ++i) drives.control("create --writes CD-R:48,DVD+R:16");
        std::map<std::string, std::string> settings = {{"anonymousUse", "on"},
                                                       {"logLevel", "1"},
                                                       {"maxOpenConnections", "64"},
                                                       {"maxOpenSessions", "64"},
                                                       {"maxMBytesInSpoolDir", "100000"},
                                                       {"maxMBytesPerSession", "100000"},
                                                       {"transferLimitMB", "100000"}};
        // The highest CD-R speed of the drives is the daemon's maxSpeed, which caps every burn.
        for (int i = 1; i <= kind.writers; ++i) {
            std::string key = "device.QLNSIMDVDRWSIM-1-" + std::to_string(i);
            settings[key + ".CD-R"] = "48";
            settings[key + ".DVD+R"] = "16";
        }
        daemon = std::make_unique<Daemon>(drives.daemonOptions(settings));
        megabytes = std::max(kFileMB, static_cast<int>(kind.megabytes * scale) / kFileMB * kFileMB);
        std::string tree = daemon->dir("export") + "/tree";
        fs::create_directories(tree);
        for (int i = 0; i < megabytes / kFileMB; ++i) {
            char name[16];
            snprintf(name, sizeof name, "f%03d", i);
            files.push_back(name);
            std::ofstream(fs::path(tree) / name).close();
            fs::resize_file(fs::path(tree) / name, static_cast<uintmax_t>(kFileMB) << 20);
        }
        for (int i = 0; i < kind.writers; ++i) drives.control("insert " + std::to_string(i) + " " + kind.medium);
    }

    // A project of the first files of the tree (all without a count),
    // burnt on the first free writer: the seconds from burnSession to its
    // reply, and the writer the daemon took (numbered from 0).
    std::pair<double, int> burn(size_t count = SIZE_MAX) const {
        Client client(daemon->port());
        client.greeting();
        for (std::string command : {"newSession", "setRockRidge", "setJoliet"})
            if (client.reply(command) != "OK ") throw std::runtime_error(command + " refused");
        if (client.reply(std::string("setMedium ") + kind.medium) != "OK " || client.reply("setSpeed " + std::to_string(kind.speed)) != "OK ")
            throw std::runtime_error("burn options refused");
        for (size_t i = 0; i < std::min(count, files.size()); ++i)
            if (client.reply("linkFile tree/" + files[i] + " " + files[i]) != "OK file linked") throw std::runtime_error("cannot link " + files[i]);
        auto start = Clock::now();
        client.send("burnSession");
        int writer = -1;
        while (std::optional<std::string> line = client.readLine(600000)) {
            // "HINT writer N: ..." names the writer as users count them.
            if (line->starts_with("HINT writer ") && writer < 0) writer = std::atoi(line->c_str() + 12) - 1;
            if (*line == "OK cdrecord success") return {seconds(start), writer};
            if (isFinal(*line)) throw std::runtime_error(std::string(kind.name) + " burn: " + *line);
        }
        throw std::runtime_error("no reply to burnSession");
    }

    // What a burn takes besides writing its data at the drive's speed (the
    // daemon's start, the tool's grace time, the fixation), from one burn of
    // a single file alone before the load; the writer gets a new disc.
    double fixedSeconds() const {
        auto [burnt, writer] = burn(1);
        WriteFigures figures = parseLastWrite(lastWrite(writer));
        drives.control("insert " + std::to_string(writer) + " " + kind.medium);
        return burnt - figures.bytes / (kind.speed * kind.speedBytes);
    }

    // "minBuffer P minFifo P underruns N bytes B seconds S" of a writer's last write.
    std::string lastWrite(int writer) const { return drives.show(writer, "last write"); }

    const Kind& kind;
    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
    int megabytes = 0;
    std::vector<std::string> files;
};

// Replaces one file of 5 MB in its own project again and again until told to stop.
void upload(int port, const std::atomic<bool>& stop, std::atomic<long long>& bytes, std::atomic<int>& refused) {
    Client client(port);
    client.greeting();
    if (client.reply("newSession") != "OK ") throw std::runtime_error("uploader: newSession refused");
    std::string packet = "putFile upload.bin " + std::to_string(kUploadBytes) + " 644 1000000\n";
    packet.resize(packet.size() + kUploadBytes, 'u');
    while (!stop) {
        for (size_t sent = 0; sent < packet.size();) {
            ssize_t n = ::send(client.fd(), packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("uploader: send failed");
            sent += static_cast<size_t>(n);
        }
        // The daemon holds uploads back while a writer's fifo is not full.
        std::optional<std::string> line;
        while ((line = client.readLine(600000)) && !isFinal(*line)) {
        }
        // A disk that other work fills refuses an upload now and then; the uploader goes on.
        if (line == "ERR out of disk space")
            ++refused;
        else if (line != "OK file stored")
            throw std::runtime_error("uploader: putFile: " + line.value_or("no reply"));
        else
            bytes += kUploadBytes;
    }
}

struct Burn {
    double seconds = 0;
    int writer = -1;
    std::string error;
};

int run(double scale) {
    const Kind cd{"CD", "CD-R", 20, 48, 650, kCdSpeedBytes};
    const Kind dvd{"DVD", "DVD+R", 8, 16, 4000, kDvdSpeedBytes};
    std::vector<std::unique_ptr<Site>> sites;
    sites.push_back(std::make_unique<Site>(cd, scale));
    sites.push_back(std::make_unique<Site>(dvd, scale));
    std::vector<double> fixed;
    for (const auto& site : sites) fixed.push_back(site->fixedSeconds());
    if (std::system("sync") != 0) throw std::runtime_error("sync failed");

    std::atomic<bool> stop = false;
    std::atomic<long long> uploaded = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(kUploaders);
    for (int i = 0; i < kUploaders; ++i) {
        int port = sites[static_cast<size_t>(i % 2)]->daemon->port();
        std::string& error = errors[static_cast<size_t>(i)];
        threads.emplace_back([&stop, &uploaded, &refused, &error, port] {
            try {
                upload(port, stop, uploaded, refused);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
    }
    std::vector<std::vector<Burn>> burns(sites.size());
    std::vector<std::thread> burners;
    auto start = Clock::now();
    for (size_t s = 0; s < sites.size(); ++s) {
        burns[s].resize(static_cast<size_t>(sites[s]->kind.writers));
        for (Burn& burn : burns[s]) {
            const Site& site = *sites[s];
            burners.emplace_back([&burn, &site] {
                try {
                    std::tie(burn.seconds, burn.writer) = site.burn();
                } catch (const std::exception& e) {
                    burn.error = e.what();
                }
            });
        }
    }
    for (std::thread& burner : burners) burner.join();
    double wall = seconds(start);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    bool uploadsFailed = false;
    for (const std::string& error : errors)
        if (!error.empty()) {
            fprintf(stderr, "bench_writers: %s\n", error.c_str());
            uploadsFailed = true;
        }

    double loads[3] = {0, 0, 0};
    getloadavg(loads, 3);
    printf("%d CD writers at 48x and %d DVD writers at 16x, pace 1, %d clients uploading (%.0f MB/s meanwhile, "
           "%d uploads refused for want of disk space); load average %.0f %.0f %.0f\n",
           cd.writers, dvd.writers, kUploaders, uploaded / 1048576.0 / wall, refused.load(), loads[0], loads[1], loads[2]);
    printf("fixed part of a burn, from one burn of one file alone before the load: CD %.2f s, DVD %.2f s\n", fixed[0], fixed[1]);
    printf("%-8s %8s %9s %9s %10s %11s %10s %7s %10s %10s %7s\n", "writer", "MB", "min buf", "min fifo", "underruns",
           "writing s", "ideal s", "ratio", "burn s", "ideal s", "ratio");
    bool met = true;
    int failures = 0;
    for (size_t s = 0; s < sites.size(); ++s) {
        const Site& site = *sites[s];
        for (const Burn& burn : burns[s]) {
            if (!burn.error.empty() || burn.writer < 0) {
                fprintf(stderr, "bench_writers: %s\n", burn.error.empty() ? "a burn named no writer" : burn.error.c_str());
                ++failures;
                continue;
            }
            WriteFigures figures = parseLastWrite(site.lastWrite(burn.writer));
            double idealWriting = figures.bytes / (site.kind.speed * site.kind.speedBytes);
            double idealBurn = idealWriting + fixed[s];
            double writingRatio = figures.seconds / idealWriting;
            double burnRatio = burn.seconds / idealBurn;
            met = met && figures.minBuffer >= 50 && writingRatio <= 1.05 && burnRatio <= 1.05;
            printf("%-3s %-4d %8.0f %8d%% %8d%% %10d %11.2f %10.2f %6.3fx %10.2f %10.2f %6.3fx\n", site.kind.name,
                   burn.writer + 1, figures.bytes / 1048576.0, figures.minBuffer, figures.minFifo, figures.underruns,
                   figures.seconds, idealWriting, writingRatio, burn.seconds, idealBurn, burnRatio);
        }
    }
    printf("target: every drive buffer at 50%% or more throughout, every burn within 5%% of its ideal: %s\n",
           met && failures == 0 ? "met" : "not met");
    return failures == 0 && !uploadsFailed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = bench::scaleArgument(argc, argv, 1, 1, "usage: bench_writers [scale]");
    // Caught here, so that the daemons and the drives are taken down on the way out.
    try {
        return run(scale);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_writers: %s\n", e.what());
        return 1;
    }
}
