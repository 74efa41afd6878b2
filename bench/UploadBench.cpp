// Uploads into a project against plain copies over loopback, and audio tracks
// against their decoder run directly on the file: the daemon and its limit
// side by side in one run. Each pair runs a few rounds in turn and the
// fastest of each side counts, which keeps other load on the machine out.
#include "DaemonFixture.h"
#include "tests/common/RunTool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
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
using Clock = std::chrono::steady_clock;

namespace {
constexpr int64_t kGiB = 1 << 30;
// What the command-line client puts into one putFileContinue or putTrack.
constexpr size_t kPieceSize = 1 << 20;
// The buffer of a plain copy, as cat uses.
constexpr size_t kCopyBuffer = 128 * 1024;
constexpr int kStreams = 8;
// A track takes a second or two, so the pairs of tracks get more rounds
// against the noise.
constexpr int kUploadRounds = 5;
constexpr int kTrackRounds = 7;
constexpr double kAudioSeconds = 300;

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

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The limit of an upload: a receiver that writes whatever arrives on a
// loopback connection into a file, nothing else.
class CopyReceiver {
public:
    explicit CopyReceiver(std::string dir) : dir(std::move(dir)), listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, kStreams) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(address.sin_port);
    }
    ~CopyReceiver() { ::close(listener); }

    // Seconds until count streams of size bytes each are in their files.
    double copy(int count, int64_t size) {
        std::vector<std::thread> threads;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] { receive(dir + "/copy" + std::to_string(i)); });
            threads.emplace_back([&] { sendStream(size); });
        }
        for (std::thread& thread : threads) thread.join();
        double elapsed = seconds(start);
        for (int i = 0; i < count; ++i) fs::remove(dir + "/copy" + std::to_string(i));
        return elapsed;
    }

private:
    void receive(const std::string& path) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> buffer(kCopyBuffer);
        for (ssize_t n; (n = read(connection, buffer.data(), buffer.size())) > 0;)
            if (write(file, buffer.data(), static_cast<size_t>(n)) != n) throw std::runtime_error("write failed");
        ::close(file);
        ::close(connection);
    }

    void sendStream(int64_t size) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("cannot connect");
        for (int64_t sent = 0; sent < size; sent += static_cast<int64_t>(kPieceSize))
            sendAll(fd, payload().data(), static_cast<size_t>(std::min<int64_t>(size - sent, kPieceSize)));
        ::close(fd);
    }

    std::string dir;
    int listener;
    int port = 0;
};

// A connection with a project of its own, as the command-line client sends.
class Uploader {
public:
    explicit Uploader(const Daemon& daemon) : client(daemon.port()) {
        client.greeting();
        expect(client.reply("setProtocol 4"), "OK ");
        expect(client.reply("newSession"), "OK ");
    }

    void putFile(const std::string& name, int64_t size) {
        expect(client.reply("putFileStart " + name), "OK file created");
        for (int64_t sent = 0; sent < size; sent += static_cast<int64_t>(kPieceSize))
            piece("putFileContinue", payload().data(), static_cast<size_t>(std::min<int64_t>(size - sent, kPieceSize)),
                  "OK file continued");
        expect(client.reply("putFileEnd 644 1000000"), "OK file closed");
    }

    // The track is complete once its session is closed.
    void putTrack(const std::string& kind, const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size(); sent += kPieceSize) {
            piece("putTrack " + (sent == 0 ? kind : std::string("continue")), bytes.data() + sent,
                  std::min(bytes.size() - sent, kPieceSize), "OK file stored");
        }
        expect(client.reply("closeSession"), "OK ");
    }

private:
    void piece(const std::string& command, const char* data, size_t size, const std::string& answer) {
        client.send(command + " " + std::to_string(size));
        sendAll(client.fd(), data, size);
        std::vector<std::string> lines = client.greeting();
        expect(lines.empty() ? std::string() : lines.back(), answer);
    }

    static void expect(const std::string& reply, const std::string& wanted) {
        if (reply != wanted) throw std::runtime_error("got \"" + reply + "\" instead of \"" + wanted + "\"");
    }

    Client client;
};

// Waits until the daemon has deleted the projects of closed connections, so
// that no round pays for the deletion of the one before.
void waitForEmptySpool(const Daemon& daemon, const std::set<fs::path>& initial) {
    for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
        std::set<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(daemon.dir("spool"))) entries.insert(entry.path());
        if (entries == initial) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the spool keeps closed projects");
}

double uploads(const Daemon& daemon, int count, int64_t size) {
    std::vector<std::unique_ptr<Uploader>> uploaders;
    for (int i = 0; i < count; ++i) uploaders.push_back(std::make_unique<Uploader>(daemon));
    std::barrier ready(count + 1);
    std::vector<std::thread> threads;
    for (auto& uploader : uploaders)
        threads.emplace_back([&] {
            ready.arrive_and_wait();
            uploader->putFile("big.bin", size);
        });
    ready.arrive_and_wait();
    auto start = Clock::now();
    for (std::thread& thread : threads) thread.join();
    return seconds(start);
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

// The fastest of the rounds for each side, the limit first in every round.
// Every run starts settled: no closed project left to delete, and no dirty
// pages of the run before still waiting to be written back.
void compare(const char* what, int rounds, double work, const char* unit, const std::function<double()>& daemonRun,
             const std::function<double()>& limitRun, const std::function<void()>& settle) {
    double daemonBest = 1e300, limitBest = 1e300;
    for (int round = 0; round < rounds; ++round) {
        settle();
        limitBest = std::min(limitBest, limitRun());
        settle();
        daemonBest = std::min(daemonBest, daemonRun());
    }
    printf("%-34s %10.1f %-4s %10.1f %-4s %7.2fx\n", what, work / daemonBest, unit, work / limitBest, unit,
           limitBest / daemonBest);
    fflush(stdout);
}

void run(const Daemon& daemon, double scale, int64_t fileSize) {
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

    printf("%u cores, scale %g, fastest of %d rounds for uploads and %d for tracks\n", std::thread::hardware_concurrency(),
           scale, kUploadRounds, kTrackRounds);
    printf("%-34s %15s %15s %8s\n", "", "Quillon", "limit", "ratio");
    double mib = static_cast<double>(fileSize) / (1 << 20);
    compare("one upload", kUploadRounds, mib, "MB/s", [&] { return uploads(daemon, 1, fileSize); },
            [&] { return receiver.copy(1, fileSize); }, settle);
    compare("eight uploads at once, aggregate", kUploadRounds, kStreams * mib, "MB/s",
            [&] { return uploads(daemon, kStreams, fileSize); }, [&] { return receiver.copy(kStreams, fileSize); }, settle);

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
    compare("48 kHz WAV track", kTrackRounds, playing, "xRT", [&] { return trackUpload(daemon, "wav", wavBytes); },
            [&] { return decoding(sox, wav, decoded); }, settle);
    compare("MP3 track", kTrackRounds, playing, "xRT", [&] { return trackUpload(daemon, "mp3", mp3Bytes); },
            [&] { return decoding(mpg123, mp3, decoded); }, settle);
}
}  // namespace

int main(int argc, char** argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1;
    if (scale <= 0) {
        fprintf(stderr, "usage: bench_upload [scale]\n");
        return 2;
    }
    auto fileSize = static_cast<int64_t>(kGiB * scale);
    int sessionMB = static_cast<int>(fileSize >> 20) + 100;
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"},
                                             {"logLevel", "1"},
                                             {"MP3decoding", "on"},
                                             {"maxOpenSessions", std::to_string(kStreams + 1)},
                                             {"maxOpenConnections", std::to_string(kStreams + 10)},
                                             {"maxMBytesPerSession", std::to_string(sessionMB)},
                                             {"maxMBytesInSpoolDir", std::to_string(kStreams * sessionMB + 1000)},
                                             {"reservedMBytes", "100"}}});
    try {
        run(daemon, scale, fileSize);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n%s", e.what(), daemon.output().c_str());
        return 1;
    }
    return 0;
}
