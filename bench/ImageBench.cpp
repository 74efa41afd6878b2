// Image throughput of a data tree (700 MB unless given in MB): createImage
// streamed to a client and a burn on the fly to a simulated writer at
// unlimited pace, each against genisoimage alone, side by side in one run.
#include "DaemonFixture.h"
#include "SimulatedDrives.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace qlntest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kFileMB = 10;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int shell(const std::string& command) { return std::system(command.c_str()); }

// The tree: files of 10 MB with a pattern that no file system folds away.
void makeTree(const std::string& dir, int megabytes) {
    fs::create_directories(dir);
    std::string block(1 << 20, 0);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
    for (int file = 0; file * kFileMB < megabytes; ++file) {
        std::ofstream out(dir + "/file" + std::to_string(file) + ".bin", std::ios::binary);
        for (int mb = 0; mb < kFileMB; ++mb) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Reads a createImage reply as a client would keep it: every 701 line is
// followed by its sector. Returns the sectors received.
long receiveImage(Client& client) {
    client.send("createImage");
    std::vector<char> buffer(1 << 20);
    size_t begin = 0, end = 0;  // the unread bytes of buffer
    long sectors = 0;
    for (;;) {
        const char* data = buffer.data() + begin;
        const char* lineEnd = static_cast<const char*>(memchr(data, '\n', end - begin));
        if (lineEnd) {
            std::string_view line(data, static_cast<size_t>(lineEnd - data));
            if (line.starts_with("OK ") || line.starts_with("ERR ")) {
                if (!line.starts_with("OK ")) throw std::runtime_error(std::string(line));
                return sectors;
            }
            size_t needed = line.size() + 1 + (line.starts_with("701 ") ? 2048 : 0);
            if (end - begin >= needed) {
                sectors += line.starts_with("701 ");
                begin += needed;
                continue;
            }
        }
        if (begin > 0) {
            memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        ssize_t n = recv(client.fd(), buffer.data() + end, buffer.size() - end, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        end += static_cast<size_t>(n);
    }
}

void report(const char* what, double daemonSeconds, double limitSeconds, int megabytes) {
    printf("%-44s %9.0f MB/s %9.0f MB/s %8.2fx\n", what, megabytes / daemonSeconds, megabytes / limitSeconds,
           limitSeconds / daemonSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    int megabytes = argc > 1 ? atoi(argv[1]) : 700;
    SimulatedDrives drives;  // at unlimited pace
    drives.control("create");
    drives.control("insert 0 CD-R --blocks " + std::to_string(megabytes * 512 + 20000));
    Daemon daemon(drives.daemonOptions({{"anonymousUse", "on"},
                                        {"logLevel", "1"},
                                        {"transferLimitMB", std::to_string(megabytes + 100)},
                                        {"maxMBytesPerSession", std::to_string(megabytes + 100)}}));
    std::string tree = daemon.dir("export") + "/tree";
    makeTree(tree, megabytes);
    // genisoimage alone, with the options the daemon gives it.
    std::string genisoimage = "cd '" + tree + "' && genisoimage -quiet -disable-deep-relocation -follow-links "
                              "-full-iso9660-filenames -rational-rock ";
    auto start = Clock::now();
    shell(genisoimage + ". >/dev/null");
    double toNull = seconds(start);
    start = Clock::now();
    shell(genisoimage + "-o '" + daemon.dir("export") + "/limit.iso' .");
    double toFile = seconds(start);
    fs::remove(daemon.dir("export") + "/limit.iso");

    Client client(daemon.port());
    client.greeting();
    auto project = [&] {
        if (client.reply("newSession bench") != "OK " || client.reply("setRockRidge") != "OK ")
            throw std::runtime_error("cannot open the project");
        for (auto& entry : fs::directory_iterator(tree)) {
            std::string name = entry.path().filename().string();
            if (client.reply("linkFile tree/" + name + " " + name) != "OK file linked")
                throw std::runtime_error("cannot link " + name);
        }
    };
    project();
    start = Clock::now();
    receiveImage(client);
    double streamed = seconds(start);

    project();
    start = Clock::now();
    std::string reply = client.reply("burnSession");
    double burnt = seconds(start);
    if (reply != "OK cdrecord success") throw std::runtime_error(reply);

    printf("%-44s %14s %14s %9s\n", "", "Quillon", "genisoimage", "ratio");
    report("createImage to a client / image to /dev/null", streamed, toNull, megabytes);
    report("burn on the fly / image to a file", burnt, toFile, megabytes);
    return 0;
}
