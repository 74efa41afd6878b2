// Image throughput of a data tree (700 MB unless given in MB), in interleaved
// rounds: createImage streamed to a client against genisoimage into a pipe
// read by cat and against genisoimage writing straight into a loopback
// socket (the true limit of this path), and a burn on the fly to a simulated
// writer at unlimited pace against genisoimage through a pipe into dd writing
// a file. Then the reply
// timeline of a one-file createImage and a one-file burn: how long the final
// line comes after the last data.
#include "Compare.h"
#include "Loopback.h"
#include "Workload.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qlntest;
using bench::Clock;
using bench::genisoimage;
using bench::shell;
using bench::shellWords;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr size_t kReceiveSize = 1 << 20;

// genisoimage with its standard output on a loopback TCP connection whose
// receiver reads 1 MB at a time and drops it: no pipe and no copy of our own.
double genisoimageIntoSocket(const std::vector<std::string>& words) {
    bench::Listener listening = bench::listenOnLoopback(1);
    int listener = listening.fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listening.port));
    auto start = Clock::now();
    int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("cannot connect");
    int receiver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    std::thread drain([receiver] {
        std::vector<char> buffer(kReceiveSize);
        while (read(receiver, buffer.data(), buffer.size()) > 0) {
        }
    });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sender, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(sender);
    int status = 0;
    if (failed == 0) waitpid(pid, &status, 0);
    drain.join();
    close(receiver);
    if (failed != 0 || status != 0) throw std::runtime_error("genisoimage into a socket failed");
    return bench::seconds(start);
}

// Reads a createImage reply as a client would keep it: every 701 line is
// followed by its sector. Returns the seconds from the end of the last
// sector to the end of the final line.
double receiveImage(Client& client) {
    client.send("createImage");
    std::vector<char> buffer(kReceiveSize);
    size_t begin = 0, end = 0;  // the unread bytes of buffer
    Clock::time_point lastData = Clock::now();
    for (;;) {
        const char* data = buffer.data() + begin;
        const char* lineEnd = static_cast<const char*>(memchr(data, '\n', end - begin));
        if (lineEnd) {
            std::string_view line(data, static_cast<size_t>(lineEnd - data));
            if (line.starts_with("OK ") || line.starts_with("ERR ")) {
                if (!line.starts_with("OK ")) throw std::runtime_error(std::string(line));
                return bench::seconds(lastData);
            }
            bool sector = line.starts_with("701 ");
            size_t needed = line.size() + 1 + (sector ? 2048 : 0);
            if (end - begin >= needed) {
                if (sector) lastData = Clock::now();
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

// A burn's reply: the seconds from the last line before the final one to the final one.
double receiveBurn(Client& client) {
    client.send("burnSession");
    Clock::time_point last = Clock::now();
    for (;;) {
        std::optional<std::string> line = client.readLine(600000);
        if (!line) throw std::runtime_error("the burn did not end");
        if (isFinal(*line)) {
            if (*line != "OK cdrecord success") throw std::runtime_error(*line);
            return bench::seconds(last);
        }
        last = Clock::now();
    }
}

class Project {
public:
    Project(const Daemon& daemon, std::string tree) : client(daemon.port()), tree(std::move(tree)) { client.greeting(); }

    // A new project of links to every file of the tree.
    void open() {
        if (client.reply("newSession bench") != "OK " || client.reply("setRockRidge") != "OK " ||
            client.reply("setJoliet") != "OK ")
            throw std::runtime_error("cannot open the project");
        for (const auto& entry : fs::directory_iterator(tree)) {
            std::string name = entry.path().filename().string();
            std::string relative = fs::relative(entry.path(), fs::path(tree).parent_path()).string();
            if (client.reply("linkFile " + relative + " " + name) != "OK file linked") throw std::runtime_error("cannot link " + name);
        }
    }

    Client client;

private:
    std::string tree;
};

void printGaps(const char* what, const std::vector<double>& gaps) {
    printf("%-46s %8.2f ms median %8.2f ms max\n", what, bench::median(gaps) * 1000,
           *std::max_element(gaps.begin(), gaps.end()) * 1000);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int megabytes = static_cast<int>(bench::scaleArgument(argc, argv, 1, 700, "bench_image [MB]"));
    SimulatedDrives drives;  // at unlimited pace
    drives.control("create");
    auto blankDisc = [&] {
        try {
            drives.control("remove 0");
        } catch (const std::exception&) {
        }
        drives.control("insert 0 CD-R --blocks " + std::to_string(megabytes * 512 + 20000));
    };
    Daemon daemon(drives.daemonOptions({{"anonymousUse", "on"},
                                        {"logLevel", "1"},
                                        {"transferLimitMB", std::to_string(megabytes + 100)},
                                        {"maxMBytesPerSession", std::to_string(megabytes + 100)}}));
    std::string tree = daemon.dir("export") + "/tree", small = daemon.dir("export") + "/small";
    bench::makeTree(tree, megabytes);
    fs::create_directories(small);
    writeFile(small + "/one.txt", "one file\n");
    std::vector<std::string> iso = genisoimage(tree);
    std::string limitImage = daemon.dir("export") + "/limit.iso";

    Project project(daemon, tree);
    printf("%d MB in files of %d MB, median of %d interleaved rounds\n", megabytes, bench::kFileMB, bench::kRounds);
    bench::printHead("limit");
    auto createImage = [&] {
        project.open();
        return bench::timed([&] { receiveImage(project.client); });
    };
    bench::printRow("createImage / genisoimage | cat >/dev/null", megabytes, "MB/s",
                    bench::measurePair(bench::kRounds, createImage,
                                       [&] { return bench::timed([&] { shell(shellWords(iso) + "2>/dev/null | cat >/dev/null"); }); }));
    bench::printRow("createImage / genisoimage into a socket", megabytes, "MB/s",
                    bench::measurePair(bench::kRounds, createImage, [&] { return genisoimageIntoSocket(iso); }));
    // The burn's image goes through a pipe to a writer on another core, so
    // its limit does too: genisoimage writing the file itself was slower.
    bench::printRow("burn on the fly / genisoimage | dd to a file", megabytes, "MB/s",
                    bench::measurePair(
                        bench::kRounds,
                        [&] {
                            project.open();
                            blankDisc();
                            return bench::timed([&] { receiveBurn(project.client); });
                        },
                        [&] {
                            double elapsed = bench::timed([&] {
                                shell(shellWords(iso) + "2>/dev/null | dd bs=1M status=none of='" + limitImage + "'");
                            });
                            fs::remove(limitImage);
                            return elapsed;
                        }));

    Project one(daemon, small);
    std::vector<double> imageGaps, burnGaps;
    for (int round = 0; round < bench::kRounds; ++round) {
        one.open();
        imageGaps.push_back(receiveImage(one.client));
        one.open();
        blankDisc();
        burnGaps.push_back(receiveBurn(one.client));
    }
    printf("\nfinal line after the last data, one-file project\n");
    printGaps("createImage: last sector to OK", imageGaps);
    printGaps("burn at pace 0: last line to OK", burnGaps);
    return 0;
}
