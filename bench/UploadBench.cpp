// Uploads into a project against plain copies over loopback, many small
// files with qlnburn against tar through nc, audio tracks against their
// decoder run directly on the file, and the latency of small uploads while
// another project is deleted: the daemon and its limit in interleaved rounds.
#include "Compare.h"
#include "Loopback.h"
#include "Workload.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <barrier>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qlntest;
namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds;

namespace {
constexpr int64_t kGiB = 1 << 30;
// What the command-line client puts into one putFileContinue or putTrack.
constexpr size_t kPieceSize = 1 << 20;
// The receiver of a plain copy reads and writes this much at a time: the
// daemon's own upload block, whose copies stay in the processor's cache (a
// receiver reading 1 MB at a time was slower than the daemon).
constexpr size_t kCopyBuffer = 256 * 1024;
// Pieces sent ahead of their replies, as qlnburn does (its 4 MB window).
constexpr size_t kPiecesAhead = 4;
constexpr int kStreams = 8;
// Many clients at once, each with a small upload of its own. One wave of
// them takes a fraction of a second, so a round is several waves of each
// side (this many times the scale), and there are more rounds.
constexpr int kManyClients[] = {50, 200};
constexpr int kManyClientRounds = 9;
constexpr int kManyClientWaves = 20;
constexpr int64_t kManyClientBytes = 5 << 20;
// A track takes a second or two, so the pairs of tracks get more rounds
// against the noise.
constexpr int kTrackRounds = 7;
constexpr double kAudioSeconds = 300;
constexpr int kSmallFiles = 10000;
constexpr size_t kSmallFileSize = 1024;
// The cost per file is compared with a tree this many times larger; each of
// its rounds waits for the deletion of a large tree, so it gets fewer.
constexpr int kManyFilesFactor = 10;
constexpr int kManyFileRounds = 3;
constexpr int kRemovedFiles = 30000;

// Incompressible bytes, the same for every sender.
const std::string& payload() {
    static const std::string bytes = [] {
        std::string text(kPieceSize, '\0');
        std::mt19937 random(4);
        for (char& c : text) c = static_cast<char>(random());
        return text;
    }();
    return bytes;
}

void sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Staggered streams: each one starts once the one before has sent step bytes
// (with a step of 0 all start at once), so that streams end (and their
// projects are deleted) while others still run.
class Stagger {
public:
    Stagger(int streams, int64_t step) : step(step), sent(static_cast<size_t>(streams)) {}
    void waitForTurn(int stream) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stream == 0 || sent[stream - 1] >= step; });
    }
    void progress(int stream, int64_t bytes) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            sent[stream] = bytes;
        }
        changed.notify_all();
    }

private:
    int64_t step;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> sent;
};

// The limit of an upload: a receiver that writes whatever arrives on a
// loopback connection into a file, nothing else. As the daemon deletes a
// project when its connection ends, the receiver then deletes its file,
// while the others still receive.
class CopyReceiver {
public:
    explicit CopyReceiver(std::string dir) : dir(std::move(dir)) {
        bench::Listener listening = bench::listenOnLoopback(512);
        listener = listening.fd;
        port = listening.port;
    }
    ~CopyReceiver() { ::close(listener); }

    // Seconds until count streams of size bytes each are in their files,
    // each started once the one before has sent step bytes. The connections
    // and threads are made before the clock starts, as the uploads' are; the
    // deletion of the last file, like the daemon's of the last project, is
    // not counted.
    double copy(int count, int64_t size, int64_t step) {
        std::vector<int> senders, receivers;
        for (int i = 0; i < count; ++i) {
            senders.push_back(connectToReceiver());
            receivers.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
        Stagger stagger(count, step);
        std::barrier ready(2 * count + 1);
        std::vector<Clock::time_point> stored(static_cast<size_t>(count));
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                std::string path = dir + "/copy" + std::to_string(i);
                receive(receivers[i], path);
                stored[i] = Clock::now();
                fs::remove(path);
            });
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                stagger.waitForTurn(i);
                sendStream(senders[i], size, [&](int64_t sent) { stagger.progress(i, sent); });
            });
        }
        ready.arrive_and_wait();
        auto start = Clock::now();
        for (std::thread& thread : threads) thread.join();
        return std::chrono::duration<double>(*std::max_element(stored.begin(), stored.end()) - start).count();
    }

private:
    // Whole blocks, as the daemon writes them, so that the page cache keeps
    // the file in large pages; the last block is what is left.
    static void receive(int connection, const std::string& path) {
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> buffer(kCopyBuffer);
        for (bool end = false; !end;) {
            size_t filled = 0;
            for (ssize_t n; filled < buffer.size(); filled += static_cast<size_t>(n))
                if ((n = read(connection, buffer.data() + filled, buffer.size() - filled)) <= 0) {
                    end = true;
                    break;
                }
            if (write(file, buffer.data(), filled) != static_cast<ssize_t>(filled)) throw std::runtime_error("write failed");
        }
        ::close(file);
        ::close(connection);
    }

    int connectToReceiver() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("cannot connect");
        return fd;
    }

    static void sendStream(int fd, int64_t size, const std::function<void(int64_t)>& progress) {
        for (int64_t sent = 0; sent < size; sent += static_cast<int64_t>(kPieceSize)) {
            sendAll(fd, payload().data(), static_cast<size_t>(std::min<int64_t>(size - sent, kPieceSize)));
            progress(sent + static_cast<int64_t>(kPieceSize));
        }
        ::close(fd);
    }

    std::string dir;
    int listener;
    int port;
};

// A connection with a project of its own, as the command-line client sends.
class Uploader {
public:
    // With a login line the project is the user's named one ("newSession id").
    explicit Uploader(const Daemon& daemon, const std::string& login = "", const std::string& id = "") : client(daemon.port()) {
        client.greeting();
        expect(client.reply("setProtocol 4"), "OK ");
        if (!login.empty()) expect(client.reply(login), "OK LOGIN completed");
        expect(client.reply(id.empty() ? "newSession" : "newSession " + id), "OK ");
    }

    void putFile(const std::string& name, int64_t size, const std::function<void(int64_t)>& progress = {}) {
        expect(client.reply("putFileStart " + name), "OK file created");
        size_t due = 0;
        for (int64_t sent = 0; sent < size; sent += static_cast<int64_t>(kPieceSize)) {
            if (due == kPiecesAhead) {
                expect(finalReply(), "OK file continued");
                --due;
            }
            size_t length = static_cast<size_t>(std::min<int64_t>(size - sent, kPieceSize));
            client.send("putFileContinue " + std::to_string(length));
            sendAll(client.fd(), payload().data(), length);
            ++due;
            if (progress) progress(sent + static_cast<int64_t>(length));
        }
        for (; due > 0; --due) expect(finalReply(), "OK file continued");
        expect(client.reply("putFileEnd 644 1000000"), "OK file closed");
    }

    // One small file in one command; the seconds until its reply.
    double putSmallFile(const std::string& name) {
        auto start = Clock::now();
        // One write, as qlnburn sends a small file: line and data never wait for each other's ACK.
        std::string packet = "putFile " + name + " " + std::to_string(kSmallFileSize) + " 644 1000000\n";
        packet.append(payload().data(), kSmallFileSize);
        sendAll(client.fd(), packet.data(), packet.size());
        expect(finalReply(), "OK file stored");
        return seconds(start);
    }

    std::string reply(const std::string& line) { return client.reply(line); }

    // The track is complete once its session is closed.
    void putTrack(const std::string& kind, const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size(); sent += kPieceSize) {
            piece("putTrack " + (sent == 0 ? kind : std::string("continue")), bytes.data() + sent,
                  std::min(bytes.size() - sent, kPieceSize), "OK file stored");
        }
        expect(client.reply("closeSession"), "OK ");
    }

private:
    std::string finalReply() {
        std::vector<std::string> lines = client.greeting();
        return lines.empty() ? std::string() : lines.back();
    }

    void piece(const std::string& command, const char* data, size_t size, const std::string& answer) {
        client.send(command + " " + std::to_string(size));
        sendAll(client.fd(), data, size);
        expect(finalReply(), answer);
    }

public:
    static void expect(const std::string& reply, const std::string& wanted) {
        if (reply != wanted) throw std::runtime_error("got \"" + reply + "\" instead of \"" + wanted + "\"");
    }

    Client client;
};

// Waits until the daemon has deleted the projects of closed connections, so
// that no round pays for the deletion of the one before.
void waitForEmptySpool(const Daemon& daemon, const std::set<fs::path>& initial) {
    // A deletion of many files on a busy disk may take minutes.
    for (auto deadline = Clock::now() + std::chrono::seconds(600); Clock::now() < deadline;) {
        std::set<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(daemon.dir("spool"))) entries.insert(entry.path());
        if (entries == initial) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the spool keeps closed projects");
}

// Uploads, each started once the one before has sent step bytes; each
// connection closes when its file is stored, so its project is deleted while
// the later ones still upload.
double uploads(const Daemon& daemon, int count, int64_t size, int64_t step) {
    std::vector<std::unique_ptr<Uploader>> uploaders;
    for (int i = 0; i < count; ++i) uploaders.push_back(std::make_unique<Uploader>(daemon));
    std::barrier ready(count + 1);
    Stagger stagger(count, step);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            stagger.waitForTurn(i);
            uploaders[i]->putFile("big.bin", size, [&](int64_t sent) { stagger.progress(i, sent); });
            uploaders[i].reset();
        });
    ready.arrive_and_wait();
    auto start = Clock::now();
    for (std::thread& thread : threads) thread.join();
    return seconds(start);
}

// Rounds of many clients, each of waves of the limit and of the daemon in
// turn, so that the machine's load, which moves within seconds, falls on both
// alike; between waves (uncounted) the spool loses the projects of the wave
// before. A round's seconds are each side's sum over its waves.
bench::PairResult inAlternatingWaves(int waves, const std::function<double()>& daemonWave, const std::function<double()>& limitWave,
                                     const std::function<void()>& settle, const std::function<void()>& betweenWaves) {
    bench::PairResult result;
    for (int round = 0; round < kManyClientRounds; ++round) {
        settle();
        bench::PairResult inRound = bench::measurePair(waves, daemonWave, limitWave, betweenWaves);
        auto sum = [](const std::vector<double>& seconds) { return std::accumulate(seconds.begin(), seconds.end(), 0.0); };
        result.daemon.push_back(sum(inRound.daemon));
        result.limit.push_back(sum(inRound.limit));
    }
    return result;
}

void make(const std::vector<std::string>& words) {
    if (!runTool(words)) throw std::runtime_error("cannot make the test audio with " + words[0]);
}

double decoding(const std::vector<std::string>& decoder, const std::string& input, const std::string& output) {
    auto start = Clock::now();
    if (!runTool(decoder, input, output)) throw std::runtime_error(decoder[0] + " failed");
    double elapsed = seconds(start);
    fs::remove(output);
    return elapsed;
}

double trackUpload(const Daemon& daemon, const std::string& kind, const std::string& bytes) {
    Uploader uploader(daemon);
    auto start = Clock::now();
    uploader.putTrack(kind, bytes);
    return seconds(start);
}

// The percentile p (0 to 1) of the values.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// The files of a small-file tree, kept by count as one directory of 100 each.
void makeSmallTree(const std::string& dir, int count, size_t size) {
    for (int i = 0; i < count; ++i) {
        std::string sub = dir + "/d" + std::to_string(i / 100);
        if (i % 100 == 0) fs::create_directories(sub);
        std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary).write(payload().data(), static_cast<std::streamsize>(size));
    }
}

// The seconds qlnburn takes from its start to the line that shows the whole
// tree uploaded, or with whole to its end, the image it then receives counted.
double qlnburnImage(const Daemon& daemon, const std::string& tree, bool whole) {
    std::string command = "exec '" + binDir() + "/qlnburn' --port " + std::to_string(daemon.port()) + " --plain image '" +
                          tree + "' -o /dev/null 2>&1";
    auto start = Clock::now();
    FILE* out = popen(command.c_str(), "r");
    double elapsed = -1;
    char line[4096];
    while (fgets(line, sizeof line, out))
        if (elapsed < 0 && strstr(line, "uploading 100%")) elapsed = seconds(start);
    if (pclose(out) != 0 || elapsed < 0) throw std::runtime_error("qlnburn failed on " + tree);
    return whole ? seconds(start) : elapsed;
}

// Whether something listens on the loopback port (from the kernel's table, without connecting).
bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X", port);
    for (std::string line; std::getline(table, line);)
        if (line.find(std::string(hex) + " 00000000:0000 0A") != std::string::npos) return true;
    return false;
}

// tar through nc into nc and tar on the same machine: the seconds until the
// receiving tar has written the whole tree, and then has done with it (when given).
double tarThroughNc(const std::string& tree, const std::string& target, const std::function<void()>& then = {}) {
    fs::create_directories(target);
    int port = freePort();
    std::string receive = "nc -l 127.0.0.1 " + std::to_string(port) + " | tar xf - -C '" + target + "'";
    FILE* receiver = popen(receive.c_str(), "r");
    for (auto deadline = Clock::now() + std::chrono::seconds(10); !listening(port);) {
        if (Clock::now() > deadline) throw std::runtime_error("nc does not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto start = Clock::now();
    std::string send = "tar cf - -C '" + tree + "' . | nc -N 127.0.0.1 " + std::to_string(port);
    if (std::system(send.c_str()) != 0 || pclose(receiver) != 0) throw std::runtime_error("tar through nc failed");
    if (then) then();
    double elapsed = seconds(start);
    fs::remove_all(target);
    return elapsed;
}

// The reply times of one-file putFiles from one connection while another
// takes nothing (removing = false) or replaces a project of many files, which
// deletes the old one; the putFiles run until that has ended, at least count.
std::vector<double> putFileLatencies(const Daemon& daemon, const std::string& project, int files, bool removing, int count) {
    const std::string login = "login bench pw";
    std::string dir = daemon.dir("spool") + "/bench-big";
    if (removing)
        for (int i = 0; i < files; ++i) {
            std::string sub = dir + "/d" + std::to_string(i / 1000);
            if (i % 1000 == 0) fs::create_directories(sub);
            std::ofstream(sub + "/f" + std::to_string(i)).write("x", 1);
        }
    sync();
    Uploader measured(daemon);
    std::vector<double> latencies;
    std::atomic<bool> replaced{false};
    std::thread replacer;
    if (removing) {
        replacer = std::thread([&] {
            // Replacing the project deletes the old one first, which on a busy disk takes long.
            Client replacing(daemon.port());
            replacing.greeting();
            Uploader::expect(replacing.reply("setProtocol 4"), "OK ");
            Uploader::expect(replacing.reply(login), "OK LOGIN completed");
            replacing.send("newSession big");
            Uploader::expect(replacing.readLine(600000).value_or(""), "OK ");
            replaced = true;
        });
    }
    for (int i = 0; (removing && !replaced) || i < count; ++i) latencies.push_back(measured.putSmallFile(project + std::to_string(i)));
    if (replacer.joinable()) replacer.join();
    return latencies;
}

void printLatencies(const char* what, const std::vector<std::vector<double>>& rounds) {
    std::vector<double> p50, p99, worst;
    size_t count = 0;
    for (const auto& round : rounds) {
        p50.push_back(percentile(round, 0.5));
        p99.push_back(percentile(round, 0.99));
        worst.push_back(percentile(round, 1.0));
        count += round.size();
    }
    printf("%-46s %7.2f ms p50 %7.2f ms p99 %7.2f ms max (%zu putFiles)\n", what, bench::median(p50) * 1000,
           bench::median(p99) * 1000, bench::median(worst) * 1000, count);
    fflush(stdout);
}

// Whether the group of rows is to run: all of them when none was named.
bool wanted(const std::set<std::string>& groups, const char* group) { return groups.empty() || groups.contains(group); }

void run(const Daemon& daemon, double scale, int64_t fileSize, const std::set<std::string>& groups) {
    {
        // The user's named project stays in the spool between the rounds.
        Uploader owner(daemon, "login bench pw", "big");
    }
    std::set<fs::path> initialSpool;
    for (const auto& entry : fs::directory_iterator(daemon.dir("spool"))) initialSpool.insert(entry.path());
    // The plain copies land beside the spool, on the same file system.
    std::string work = daemon.root() + "/bench";
    fs::create_directories(work);
    CopyReceiver receiver(work);
    auto settle = [&] {
        waitForEmptySpool(daemon, initialSpool);
        sync();
    };

    int waves = std::max(1, static_cast<int>(std::lround(kManyClientWaves * scale)));
    printf("%u cores, scale %g, median of %d interleaved rounds (%d for tracks, %d of %d waves for many clients)\n",
           std::thread::hardware_concurrency(), scale, bench::kRounds, kTrackRounds, kManyClientRounds, waves);
    bench::printHead("limit");
    double mib = static_cast<double>(fileSize) / (1 << 20);
    if (wanted(groups, "streams")) {
        bench::printRow("one upload / copy in 256 KB blocks", mib, "MB/s",
                        bench::measurePair(bench::kRounds, [&] { return uploads(daemon, 1, fileSize, 0); },
                                           [&] { return receiver.copy(1, fileSize, 0); }, settle));
        int64_t step = fileSize / kStreams;
        bench::printRow("eight staggered uploads / copies, aggregate", kStreams * mib, "MB/s",
                        bench::measurePair(bench::kRounds, [&] { return uploads(daemon, kStreams, fileSize, step); },
                                           [&] { return receiver.copy(kStreams, fileSize, step); }, settle));
    }
    for (int clients : kManyClients) {
        if (!wanted(groups, "clients")) break;
        char what[80];
        snprintf(what, sizeof what, "%d clients x 5 MB at once / copies, aggregate", clients);
        bench::printRow(what, waves * clients * static_cast<double>(kManyClientBytes) / (1 << 20), "MB/s",
                        inAlternatingWaves(
                            waves, [&] { return uploads(daemon, clients, kManyClientBytes, 0); },
                            [&] { return receiver.copy(clients, kManyClientBytes, 0); }, settle,
                            [&] { waitForEmptySpool(daemon, initialSpool); }));
    }

    if (wanted(groups, "small")) {
        int smallFiles = std::max(1, static_cast<int>(kSmallFiles * scale));
        std::string smallTree = work + "/small";
        makeSmallTree(smallTree, smallFiles, kSmallFileSize);
        char smallName[80];
        snprintf(smallName, sizeof smallName, "%d files of 1 KB: qlnburn / tar | nc", smallFiles);
        std::string untarred = work + "/untarred";
        bench::PairResult small = bench::measurePair(bench::kRounds, [&] { return qlnburnImage(daemon, smallTree, false); },
                                                     [&] { return tarThroughNc(smallTree, untarred); }, settle);
        bench::printRow(smallName, smallFiles, "/s", small);
        bench::printRow("  the whole qlnburn image / tar | nc, genisoimage", smallFiles, "/s",
                        bench::measurePair(
                            bench::kRounds, [&] { return qlnburnImage(daemon, smallTree, true); },
                            [&] {
                                return tarThroughNc(smallTree, untarred, [&] {
                                    bench::shell(bench::shellWords(bench::genisoimage(untarred)) + "2>/dev/null >/dev/null");
                                });
                            },
                            settle));
        fs::remove_all(smallTree);
        // Linear: the same work per file in a tree ten times larger.
        int manyFiles = smallFiles * kManyFilesFactor;
        std::string manyTree = work + "/many";
        makeSmallTree(manyTree, manyFiles, kSmallFileSize);
        bench::PairResult many = bench::measurePair(kManyFileRounds, [&] { return qlnburnImage(daemon, manyTree, false); },
                                                    [&] { return tarThroughNc(manyTree, untarred); }, settle);
        snprintf(smallName, sizeof smallName, "%d files of 1 KB: qlnburn / tar | nc", manyFiles);
        bench::printRow(smallName, manyFiles, "/s", many);
        auto growth = [&](const std::vector<double>& few, const std::vector<double>& more) {
            return bench::median(more) / manyFiles / (bench::median(few) / smallFiles);
        };
        printf("  cost per file at %d files / at %d: qlnburn %.2fx, tar | nc %.2fx\n", manyFiles, smallFiles,
               growth(small.daemon, many.daemon), growth(small.limit, many.limit));
        fflush(stdout);
        fs::remove_all(manyTree);
    }

    if (wanted(groups, "tracks")) {
        std::string length = std::to_string(kAudioSeconds * scale);
        std::string wav = work + "/track48k.wav", cdWav = work + "/track44k.wav", mp3 = work + "/track.mp3";
        make({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", length, "pinknoise", "sine", "440"});
        make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", cdWav, "synth", length, "pinknoise", "sine", "440"});
        make({"lame", "--quiet", "-b", "192", cdWav, mp3});
        // The decoders with the words the daemon gives them.
        std::vector<std::string> sox = {"sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100",
                                        "-b", "16", "-e", "signed-integer", "-c", "2", "-"};
        std::vector<std::string> mpg123 = {"mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"};
        std::string decoded = work + "/decoded.raw";
        double playing = kAudioSeconds * scale;
        std::string wavBytes = readFile(wav), mp3Bytes = readFile(mp3);
        bench::printRow("48 kHz WAV track / sox on the file", playing, "xRT",
                        bench::measurePair(kTrackRounds, [&] { return trackUpload(daemon, "wav", wavBytes); },
                                           [&] { return decoding(sox, wav, decoded); }, settle));
        bench::printRow("MP3 track / mpg123 on the file", playing, "xRT",
                        bench::measurePair(kTrackRounds, [&] { return trackUpload(daemon, "mp3", mp3Bytes); },
                                           [&] { return decoding(mpg123, mp3, decoded); }, settle));
    }
    if (!wanted(groups, "latency")) return;

    int removedFiles = std::max(1, static_cast<int>(kRemovedFiles * scale));
    std::vector<std::vector<double>> quiet, removing;
    for (int round = 0; round < bench::kRounds; ++round) {
        settle();
        quiet.push_back(putFileLatencies(daemon, "q", removedFiles, false, 1000));
        settle();
        removing.push_back(putFileLatencies(daemon, "r", removedFiles, true, 1));
    }
    printf("\nputFile of 1 KB, reply time\n");
    printLatencies("alone", quiet);
    char removal[80];
    snprintf(removal, sizeof removal, "while a project of %d files is deleted", removedFiles);
    printLatencies(removal, removing);
}
}  // namespace

int main(int argc, char** argv) {
    const char* usage = "bench_upload [scale [streams|clients|small|tracks|latency]...]";
    double scale = bench::scaleArgument(argc, argv, 1, 1, usage);
    std::set<std::string> groups(argv + std::min(argc, 2), argv + argc);
    for (const std::string& group : groups)
        if (!std::set<std::string>{"streams", "clients", "small", "tracks", "latency"}.contains(group)) {
            fprintf(stderr, "usage: %s\n", usage);
            return 2;
        }
    auto fileSize = static_cast<int64_t>(kGiB * scale);
    int sessionMB = static_cast<int>(fileSize >> 20) + 100;
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"},
                                             {"logLevel", "1"},
                                             {"MP3decoding", "on"},
                                             {"maxOpenSessions", std::to_string(kManyClients[1] + 3)},
                                             {"maxOpenConnections", std::to_string(kManyClients[1] + 10)},
                                             {"maxMBytesPerSession", std::to_string(sessionMB)},
                                             {"maxMBytesInSpoolDir", std::to_string(kStreams * sessionMB + 1000)},
                                             {"reservedMBytes", "100"}}});
    addAccount(daemon, "bench", "pw");
    try {
        run(daemon, scale, fileSize, groups);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n%s", e.what(), daemon.output().c_str());
        return 1;
    }
    return 0;
}
