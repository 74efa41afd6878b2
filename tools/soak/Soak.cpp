// A bounded load and fault run against the real daemon on simulated
// writers: many clients at once make projects, upload files and audio
// tracks, close and reopen them (logged in and anonymous), save and load
// project descriptions under shared names, re-upload files on a full spool,
// burn, fetch images, cancel and vanish, while the drives fail and the spool
// runs full (and, with --kill, the daemon is killed and started again). At
// the end every acknowledged upload is compared with the spool or the
// written disc, the record files are parsed, and the daemon's threads,
// descriptors and memory must be back near their idle values.
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SmallFileSystem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qlntest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    double minutes = 2;
    int clients = 200;
    int writers = 4;
    int port = 0;
    bool kill = false;
    unsigned seed = 0;
    bool keep = false;
};

constexpr int kUsers = 20;
constexpr const char* kPassword = "soak-pass";
// A reply slower than this means the daemon hangs.
constexpr int kReplyTimeoutMs = 300000;

std::string md5Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 2 * length);
}

std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        int result = pclose(pipe);
        if (status) *status = result;
    }
    return output;
}

std::string shellWord(const std::string& word) {
    std::string result = "'";
    for (char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// One acknowledged upload: where it lies in the spool and what it holds.
struct Stored {
    std::string sessionDir;  // the session's directory name in the spool
    std::string path;        // below the session directory
    std::string md5;
    size_t size = 0;
    bool pcm = false;        // an audio track: md5 and size are of its samples
};

// A burn the daemon reported as written: its volume ID and data files.
struct Burnt {
    std::string volumeId;
    std::vector<Stored> files;
};

struct Totals {
    std::mutex lock;
    std::vector<Stored> stored;
    // Projects the spool evicted between their closing and reopening, which
    // the reopening made anew and empty.
    std::set<std::string> remade;
    std::vector<Burnt> burnt;
    std::vector<std::string> problems;
    long files = 0, tracks = 0, bytes = 0, connections = 0, images = 0, burns = 0, burnFailures = 0,
         cancels = 0, vanishes = 0, refusals = 0, refused = 0, reopened = 0, evictedBeforeReopening = 0,
         reopenedAnonymous = 0, evictedBeforeReopeningAnonymous = 0, saves = 0, reuploads = 0, failedReuploads = 0;

    void count(long Totals::*counter, long by = 1) {
        std::lock_guard guard(lock);
        this->*counter += by;
    }

    void problem(const std::string& text) {
        std::lock_guard guard(lock);
        if (problems.size() < 50) fprintf(stderr, "soak: %s\n", text.c_str());
        problems.push_back(text);
    }
};

// The daemon and its directory tree; with --kill it is killed and started again.
class Server {
public:
    explicit Server(const Options& options)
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
    ~Server() {
        daemon.reset();
        if (keep && spoolDevice.mounted())
            fs::copy(spool_, root_ + "/spool", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (!keep) removeTree(root_);
    }

    static std::string userName(int i) { return "soak" + std::to_string(i); }
    std::string simulator(const std::string& arguments) const { return simulatorControl(root_ + "/qlnsim", arguments); }
    int port() const { return daemonOptions.port; }
    pid_t pid() const { return daemon->pid(); }
    const std::string& root() const { return root_; }
    const std::string& spool() const { return spool_; }

    // With warm-up the idle figures are taken again; under load they are not.
    void start(bool warm = true) {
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
    void killAndRestart(bool warm) {
        ::kill(daemon->pid(), SIGKILL);
        daemon->waitForExit();
        daemon.reset();
        start(warm);
    }

    // One project burnt and fetched as an image, so that what the daemon
    // starts at its first job counts as idle.
    void warmUp() {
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
    long lines(const std::string& record) const {
        long count = 0;
        std::istringstream in(readFile(root_ + "/log/" + record));
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

    struct Figures {
        long threads = 0, descriptors = 0, rssKB = 0;
    };
    Figures measure() const {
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
    Figures idle;
    bool keep = false;

private:
    static constexpr int kSpoolDeviceMB = 120;
    static constexpr int kSpoolInodes = 20000;

    std::string root_;
    SmallFileSystem spoolDevice;  // unmounted (and emptied) after the daemon ended
    std::string spool_;
    std::string accounts;
    DaemonOptions daemonOptions;
    std::unique_ptr<Daemon> daemon;
};

// Reads lines up to the final reply; nothing when the connection ends or the daemon hangs.
std::optional<std::string> finalReply(Client& client, std::vector<std::string>* lines = nullptr) {
    while (std::optional<std::string> line = client.readLine(kReplyTimeoutMs)) {
        if (lines) lines->push_back(*line);
        if (isFinal(*line)) return line;
    }
    return std::nullopt;
}

// A random WAV file of CD audio: its bytes and its samples.
std::pair<std::string, std::string> randomWav(std::mt19937_64& random, size_t frames) {
    std::string samples(frames * 4, '\0');
    for (char& byte : samples) byte = static_cast<char>(random());
    auto le = [](uint32_t value, int width) {
        std::string bytes;
        for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    };
    std::string wav = "RIFF" + le(36 + samples.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                      le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(samples.size(), 4);
    return {wav + samples, samples};
}

// The samples of a stored WAV file: the bytes of its "data" chunk.
std::string samplesOf(const std::string& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 4 + i])) << (8 * i);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

bool matches(const std::string& content, const Stored& stored) {
    return content.size() == stored.size && md5Of(content) == stored.md5;
}

class SoakClient {
public:
    SoakClient(int number, const Options& options, Server& server, Totals& totals, Clock::time_point end)
        : number(number), options(options), server(server), totals(totals), end(end),
          random(options.seed * 1000003ULL + number) {}

    void run() {
        for (int round = 0; Clock::now() < end; ++round) {
            try {
                switch (number % 10) {
                    case 7: reuploadOnAFullSpool(round); break;
                    case 8: saveAndLoad(round); break;
                    case 9: anonymousProject(); break;
                    default: oneProject(round);
                }
            } catch (const std::exception& error) {
                // Only a killed daemon may end a connection under a client.
                if (!options.kill) totals.problem("client " + std::to_string(number) + ": " + error.what());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

private:
    size_t pick(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); }
    std::string randomBytes(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t word = random();
            memcpy(&bytes[i], &word, 8);
        }
        for (size_t i = size & ~size_t(7); i < size; ++i) bytes[i] = static_cast<char>(random());
        return bytes;
    }

    // A reply the daemon gave to a command that must succeed; a lost
    // connection or a hang throws.
    std::string expect(Client& client, const std::string& line, const std::string& wanted) {
        client.send(line);
        std::optional<std::string> reply = finalReply(client);
        if (!reply) throw std::runtime_error("no reply to " + line);
        if (*reply != wanted) throw std::runtime_error(line + ": " + *reply);
        return *reply;
    }

    // Logged in as the client's user, as the given one, or not at all.
    std::unique_ptr<Client> connect(std::optional<int> user = std::nullopt, bool login = true) {
        std::unique_ptr<Client> client;
        for (;;) {
            try {
                client = std::make_unique<Client>(server.port());
                break;
            } catch (const std::exception&) {
                // Refused while a killed daemon starts again.
                if (!options.kill || Clock::now() > end + std::chrono::seconds(60)) throw;
                std::lock_guard guard(totals.lock);
                ++totals.refused;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        {
            std::lock_guard guard(totals.lock);
            ++totals.connections;
        }
        std::optional<std::string> greeting = finalReply(*client);
        if (!greeting) throw std::runtime_error("no greeting");
        if (greeting->starts_with("ERR ")) {
            // As many users as the daemon takes are connected.
            std::lock_guard guard(totals.lock);
            ++totals.refused;
            return nullptr;
        }
        expect(*client, "setProtocol 4", "OK ");
        if (login) expect(*client, "login " + Server::userName(user.value_or(number % kUsers)) + " " + kPassword, "OK LOGIN completed");
        return client;
    }

    // Uploads a file and, when it was acknowledged, returns where it lies.
    std::optional<Stored> putFile(Client& client, const std::string& sessionDir, const std::string& track,
                                  const std::string& name, const std::string& bytes) {
        std::string line = "putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000";
        client.sendRaw(line + "\n" + bytes);
        std::optional<std::string> reply = finalReply(client);
        if (!reply) throw std::runtime_error("no reply to " + line);
        if (reply->starts_with("OK") && *reply != "OK file stored") throw std::runtime_error(line + ": " + *reply);
        if (*reply != "OK file stored") {
            totals.count(&Totals::refusals);
            return std::nullopt;
        }
        totals.count(&Totals::files);
        totals.count(&Totals::bytes, static_cast<long>(bytes.size()));
        return Stored{sessionDir, track + "/" + name, md5Of(bytes), bytes.size(), false};
    }

    // What the spool holds of an acknowledged file right now.
    void checkNow(const Stored& stored, const std::string& when) {
        if (!matches(readFile(server.spool() + "/" + stored.sessionDir + "/" + stored.path), stored))
            totals.problem(when + ": lost " + stored.sessionDir + "/" + stored.path);
    }

    // Closes the project and opens it again: the counters and every
    // acknowledged file are still there, and a further file lands in the
    // next data track. A project the spool evicted meanwhile to make room
    // comes back empty in a new directory; that is counted, not a loss.
    void closeAndReopen(Client& client, const std::string& id, const std::string& sessionDir, std::vector<Stored>& files,
                        int& dataTracks) {
        std::string dir = server.spool() + "/" + sessionDir;
        struct stat before {};
        if (stat(dir.c_str(), &before) != 0) throw std::runtime_error("an open project is not in the spool: " + sessionDir);
        expect(client, "closeSession", "OK ");
        client.send("openSession" + (id.empty() ? std::string() : " " + id));
        std::vector<std::string> lines;
        std::optional<std::string> reply = finalReply(client, &lines);
        if (!reply) throw std::runtime_error("no reply to openSession");
        if (*reply != "OK ") {
            totals.count(&Totals::refusals);
            return;
        }
        bool anonymous = id.empty();
        totals.count(anonymous ? &Totals::reopenedAnonymous : &Totals::reopened);
        struct stat after {};
        if (stat(dir.c_str(), &after) != 0 || after.st_ino != before.st_ino) {
            if (!contains(lines, "HINT files 0")) totals.problem("reopened " + sessionDir + " in a new directory, not empty");
            totals.count(anonymous ? &Totals::evictedBeforeReopeningAnonymous : &Totals::evictedBeforeReopening);
            {
                std::lock_guard guard(totals.lock);
                totals.remade.insert(sessionDir);
            }
            files.clear();
            dataTracks = 0;
            return;
        }
        if (!contains(lines, "HINT files " + std::to_string(files.size())))
            totals.problem("reopened " + sessionDir + " without files " + std::to_string(files.size()));
        for (const Stored& file : files) checkNow(file, "reopened");
        char track[24];
        snprintf(track, sizeof track, "track%03d", ++dataTracks);
        if (std::optional<Stored> added = putFile(client, sessionDir, track, "after.bin", randomBytes(pick(0, 50000)))) {
            checkNow(*added, "after reopening");
            files.push_back(*added);
        }
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A project of a client that is not logged in: its connection's own,
    // deleted when the connection ends, and back whole each time it reopens it.
    void anonymousProject() {
        std::unique_ptr<Client> client = connect(std::nullopt, false);
        if (!client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        client->send("newSession");
        std::optional<std::string> opened = finalReply(*client);
        if (!opened) throw std::runtime_error("no reply to newSession");
        if (*opened != "OK ") {
            totals.count(&Totals::refusals);
            return;
        }
        std::vector<std::string> lines;
        client->send("listSessions");
        if (finalReply(*client, &lines) != "OK " || lines.size() != 2 || !lines[0].starts_with("HINT "))
            throw std::runtime_error("an anonymous client lists not just its own session");
        std::string sessionDir = ":unknown-" + lines[0].substr(5);
        std::vector<Stored> files;
        for (int i = 0, count = static_cast<int>(pick(1, 4)); i < count; ++i)
            if (std::optional<Stored> stored = putFile(*client, sessionDir, "track001", "a" + std::to_string(i), randomBytes(pick(0, 100000))))
                files.push_back(*stored);
        if (files.empty()) return;
        int dataTracks = 1;
        for (int again = 0, times = static_cast<int>(pick(1, 2)); again < times && !files.empty(); ++again)
            closeAndReopen(*client, "", sessionDir, files, dataTracks);
        expect(*client, "closeSession", "OK ");
    }

    // Several connections of one account save descriptions under a few
    // shared names at once: each load gives one of the saves whole.
    void saveAndLoad(int round) {
        std::unique_ptr<Client> client = connect(0);
        if (!client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        for (int save = 0; save < 5 && Clock::now() < end; ++save) {
            std::string name = "shared" + std::to_string(pick(0, 2));
            std::string tag = "c" + std::to_string(number) + "r" + std::to_string(round) + "s" + std::to_string(save);
            size_t count = pick(1, 400);
            expect(*client, "saveProject " + name, "OK ");
            for (size_t i = 0; i < count; ++i) expect(*client, "add /" + tag + "/" + std::to_string(i) + " " + std::to_string(count), "OK ");
            expect(*client, "noop", "OK ");
            totals.count(&Totals::saves);
            std::vector<std::string> lines;
            client->send("loadProject " + name);
            std::optional<std::string> reply = finalReply(*client, &lines);
            if (reply != "OK ") throw std::runtime_error("loadProject " + name + ": " + reply.value_or("no reply"));
            lines.pop_back();
            if (!isWholeSave(lines)) totals.problem("loadProject " + name + " gave " + std::to_string(lines.size()) + " lines of no one save");
        }
    }

    // Lines "HINT add /TAG/I N" for I from 0 to N - 1, all of one TAG.
    static bool isWholeSave(const std::vector<std::string>& lines) {
        if (lines.empty()) return false;
        std::smatch first;
        static const std::regex form(R"(HINT add /(\S+)/(\d+) (\d+))");
        if (!std::regex_match(lines[0], first, form) || std::stoul(first[3]) != lines.size()) return false;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] != "HINT add /" + first[1].str() + "/" + std::to_string(i) + " " + first[3].str()) return false;
        return true;
    }

    // Replaces one file again and again with larger ones while the spool is
    // full: a refused re-upload leaves the acknowledged file as it was.
    void reuploadOnAFullSpool(int round) {
        std::unique_ptr<Client> client = connect();
        if (!client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        std::string id = "c" + std::to_string(number) + "r" + std::to_string(round);
        std::string sessionDir = Server::userName(number % kUsers) + "-" + id;
        client->send("newSession " + id);
        std::optional<std::string> opened = finalReply(*client);
        if (!opened) throw std::runtime_error("no reply to newSession");
        if (*opened != "OK ") {
            totals.count(&Totals::refusals);
            return;
        }
        std::optional<Stored> current = putFile(*client, sessionDir, "track001", "g", randomBytes(pick(1, 65536)));
        if (!current) return;
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::optional<Stored> replaced = putFile(*client, sessionDir, "track001", "g", randomBytes(pick(1 << 20, 12 << 20)));
            totals.count(replaced ? &Totals::reuploads : &Totals::failedReuploads);
            if (replaced) current = replaced;
            checkNow(*current, "re-upload");
        }
        expect(*client, "closeSession", "OK ");
        std::lock_guard guard(totals.lock);
        totals.stored.push_back(*current);
    }

    void oneProject(int round) {
        std::unique_ptr<Client> client = connect();
        if (!client) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        std::string id = "c" + std::to_string(number) + "r" + std::to_string(round);
        std::string sessionDir = Server::userName(number % kUsers) + "-" + id;
        client->send("newSession " + id);
        std::optional<std::string> opened = finalReply(*client);
        if (!opened) throw std::runtime_error("no reply to newSession");
        if (*opened != "OK ") {
            // Every slot taken for long, or the spool full of open projects.
            std::lock_guard guard(totals.lock);
            ++totals.refusals;
            return;
        }
        expect(*client, "setRockRidge", "OK ");

        size_t what = pick(0, 99);
        bool audio = what < 10;
        std::vector<Stored> acknowledged;
        int count = static_cast<int>(pick(1, 6));
        for (int i = 0; i < count; ++i) {
            Stored stored;
            stored.sessionDir = sessionDir;
            std::string bytes, line;
            if (audio) {
                auto [wav, samples] = randomWav(random, pick(588, 588 * 300));
                bytes = wav;
                stored.pcm = true;
                stored.md5 = md5Of(samples);
                stored.size = samples.size();
                char name[32];
                snprintf(name, sizeof name, "track%03d.wav", i + 1);
                stored.path = name;
                line = "putTrack wav " + std::to_string(bytes.size());
            } else {
                bytes = randomBytes(pick(0, 9) == 0 ? pick(1 << 20, 4 << 20) : pick(0, 200000));
                stored.md5 = md5Of(bytes);
                stored.size = bytes.size();
                std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
                stored.path = "track001/" + name;
                line = "putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000";
            }
            // Vanishing in the middle of an upload.
            if (what >= 90 && i == count - 1 && bytes.size() > 1) {
                client->sendRaw(line + "\n" + bytes.substr(0, bytes.size() / 2));
                std::lock_guard guard(totals.lock);
                ++totals.vanishes;
                return;
            }
            client->sendRaw(line + "\n" + bytes);
            std::optional<std::string> reply = finalReply(*client);
            if (!reply) throw std::runtime_error("no reply to " + line);
            if (*reply == "OK file stored") {
                acknowledged.push_back(stored);
                std::lock_guard guard(totals.lock);
                (audio ? totals.tracks : totals.files) += 1;
                totals.bytes += bytes.size();
                totals.stored.push_back(stored);
            } else if (reply->starts_with("OK")) {
                throw std::runtime_error(line + ": " + *reply);
            } else {
                std::lock_guard guard(totals.lock);
                ++totals.refusals;
            }
        }
        if (acknowledged.empty()) return;

        if (what < 40) {
            // Reopened with its counters and files, unless the project is audio.
            if (what < 20 && !audio) {
                std::vector<Stored> files = acknowledged;
                int dataTracks = 1;
                closeAndReopen(*client, id, sessionDir, files, dataTracks);
                if (files.size() > acknowledged.size()) {
                    std::lock_guard guard(totals.lock);
                    totals.stored.push_back(files.back());
                }
            }
            expect(*client, "closeSession", "OK ");
        } else if (what < 65) {
            burn(*client, id, acknowledged, audio);
        } else if (what < 75 && !audio) {
            image(*client, acknowledged);
        } else if (what < 85) {
            // Cancelled at once: while it waits for a writer or a disc the
            // job stops; once writing, the line is read after the job.
            client->send("burnSession");
            client->send("cancel");
            std::optional<std::string> reply = finalReply(*client);
            if (!reply) throw std::runtime_error("no reply to a cancelled burnSession");
            std::lock_guard guard(totals.lock);
            ++totals.cancels;
        } else {
            // Gone while the job runs.
            client->send("burnSession");
            client->readLine(kReplyTimeoutMs);
            std::lock_guard guard(totals.lock);
            ++totals.vanishes;
        }
        return;
    }

    void burn(Client& client, const std::string& id, const std::vector<Stored>& files, bool audio) {
        expect(client, "setCopies " + std::to_string(pick(1, 3)), "OK ");
        client.send("burnSession");
        std::vector<std::string> lines;
        std::optional<std::string> reply = finalReply(client, &lines);
        if (!reply) throw std::runtime_error("no reply to burnSession");
        std::lock_guard guard(totals.lock);
        if (*reply == "OK cdrecord success") {
            ++totals.burns;
            if (!audio) totals.burnt.push_back({id, files});
        } else {
            ++totals.burnFailures;
        }
    }

    void image(Client& client, const std::vector<Stored>& files) {
        client.send("createImage");
        std::string bytes;
        std::optional<std::string> reply;
        while (std::optional<std::string> line = client.readLine(kReplyTimeoutMs)) {
            if (line->starts_with("701 sector ")) {
                std::optional<std::string> sector = client.readBytes(2048, kReplyTimeoutMs);
                if (!sector) break;
                bytes += *sector;
            } else if (isFinal(*line)) {
                reply = line;
                break;
            }
        }
        if (!reply) throw std::runtime_error("no reply to createImage");
        if (*reply != "OK cdrecord success") {
            std::lock_guard guard(totals.lock);
            ++totals.refusals;
            return;
        }
        std::string path = server.root() + "/image-" + std::to_string(number) + ".iso";
        writeFile(path, bytes);
        for (const Stored& file : files) {
            std::string inside = file.path.substr(file.path.find('/'));
            std::string content = runCommand("isoinfo -R -i " + shellWord(path) + " -x " + shellWord(inside) + " 2>/dev/null");
            if (content.size() != file.size || md5Of(content) != file.md5)
                totals.problem("image of " + file.sessionDir + ": " + inside + " differs");
        }
        fs::remove(path);
        std::lock_guard guard(totals.lock);
        ++totals.images;
    }

    int number;
    const Options& options;
    Server& server;
    Totals& totals;
    Clock::time_point end;
    std::mt19937_64 random;
};

// A control command on a drive that a tool holds waits for it a little; a
// fault that cannot be set now is left out.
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

// Drive faults at random moments, each cleared again a little later.
void injectFaults(Server& server, const Options& options, Clock::time_point end, std::atomic<long>& faults,
                  std::mutex& lock, std::condition_variable& stop, bool& stopping) {
    std::mt19937_64 random(options.seed + 17);
    const char* kinds[] = {"die 30", "die 80", "sense 3 0C 00 write error", "becoming-ready 3", "may-not-fit",
                           "sense 2 3A 00 medium not present"};
    std::unique_lock guard(lock);
    while (!stopping && Clock::now() < end) {
        int drive = static_cast<int>(random() % options.writers);
        std::string kind = kinds[random() % std::size(kinds)];
        guard.unlock();
        if (tryControl(server, "fault " + std::to_string(drive) + " " + kind)) ++faults;
        guard.lock();
        stop.wait_for(guard, std::chrono::milliseconds(2000 + random() % 4000));
        guard.unlock();
        tryControl(server, "fault " + std::to_string(drive) + " clear");
        guard.lock();
        stop.wait_for(guard, std::chrono::milliseconds(500 + random() % 2000));
    }
}

void killAtRandom(Server& server, const Options& options, Clock::time_point end, std::atomic<long>& kills,
                  std::mutex& lock, std::condition_variable& stop, bool& stopping, Totals& totals) {
    std::mt19937_64 random(options.seed + 29);
    std::unique_lock guard(lock);
    while (!stopping) {
        stop.wait_for(guard, std::chrono::milliseconds(3000 + random() % 12000));
        if (stopping || Clock::now() >= end) break;
        try {
            server.killAndRestart(false);
        } catch (const std::exception& error) {
            totals.problem(std::string("after a kill: ") + error.what());
            break;
        }
        ++kills;
    }
}

// The volume IDs of the written discs in the simulator's shelf and drives.
std::multimap<std::string, std::string> discsByVolume(const std::string& simDir) {
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(simDir))
        if (entry.path().extension() == ".dev") images.push_back(entry.path());
    if (fs::exists(simDir + "/shelf"))
        for (const auto& entry : fs::directory_iterator(simDir + "/shelf"))
            if (entry.path().extension() == ".img") images.push_back(entry.path());
    std::multimap<std::string, std::string> discs;
    for (const std::string& image : images) {
        std::istringstream info(runCommand("isoinfo -d -i " + shellWord(image) + " 2>/dev/null"));
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("Volume id: ")) discs.emplace(line.substr(11), image);
    }
    return discs;
}

// Every acknowledged upload lies whole in its project, unless the Store
// evicted the whole project to make room; no half upload is left.
long checkSpool(const Server& server, Totals& totals, long& evicted) {
    long losses = 0;
    std::string spool = server.spool() + "/";
    std::map<std::string, bool> present;
    for (const Stored& stored : totals.stored) {
        auto [it, fresh] = present.try_emplace(stored.sessionDir, false);
        if (fresh) it->second = !totals.remade.contains(stored.sessionDir) && fs::exists(spool + stored.sessionDir + "/Quillon.info");
        if (!it->second) {
            ++evicted;
            continue;
        }
        std::string content = readFile(spool + stored.sessionDir + "/" + stored.path);
        if (!matches(stored.pcm ? samplesOf(content) : content, stored)) {
            ++losses;
            totals.problem("lost: " + stored.sessionDir + "/" + stored.path);
        }
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(spool, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().string().ends_with(".Quillon-upload")) totals.problem("half upload left: " + it->path().string());
    return losses;
}

// Every file of a burn reported as written is on a disc of its volume ID.
long checkDiscs(const Server& server, Totals& totals, long& discs) {
    std::multimap<std::string, std::string> byVolume = discsByVolume(server.root() + "/qlnsim");
    discs = static_cast<long>(byVolume.size());
    long losses = 0;
    for (const Burnt& burnt : totals.burnt) {
        auto [first, last] = byVolume.equal_range(burnt.volumeId);
        bool whole = false;
        for (auto it = first; it != last && !whole; ++it) {
            whole = true;
            for (const Stored& file : burnt.files) {
                std::string inside = file.path.substr(file.path.find('/'));
                if (!matches(runCommand("isoinfo -R -i " + shellWord(it->second) + " -x " + shellWord(inside) + " 2>/dev/null"),
                             file)) {
                    whole = false;
                    break;
                }
            }
        }
        if (!whole) {
            losses += static_cast<long>(burnt.files.size());
            totals.problem("burn " + burnt.volumeId + " reported written, no disc holds its files");
        }
    }
    return losses;
}

// Every line of the record files has its fields.
void checkRecords(const Server& server, Totals& totals) {
    const std::string stamp = R"(\d{8} \d\d:\d\d:\d\d)", duration = R"(\d\d:\d\d:\d\d)";
    const std::pair<const char*, std::regex> records[] = {
        {"connects", std::regex("^" + stamp + " .{20,} " + duration + " +\\d+$")},
        {"sessions", std::regex("^" + stamp + " .{20,} " + duration + " " + duration + " \\d+ \\S+ \\S+ \\d+$")},
        {"CDinfos", std::regex(R"(^-?\d+ +-1 +-1 +unknown +(RW|R) +-?\d+ +-?\d+ +-?\d+ +-?\d+ \S+ \d+$)")}};
    for (const auto& [name, pattern] : records) {
        std::istringstream lines(readFile(server.root() + "/log/" + name));
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (!std::regex_match(line, pattern))
                totals.problem(std::string(name) + " line " + std::to_string(number) + " is malformed: " + line);
        }
    }
}

// Threads, descriptors and memory come back near the idle figures once the
// connections and jobs have ended.
// Memory the allocator keeps for its arenas after the peak is no leak: the
// end may lie a little above the idle figure or at most a little above the
// figure a quarter into the run, once the load had set in.
bool settles(const Server& server, long quarterRssKB, Server::Figures& now) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        now = server.measure();
        bool memory = now.rssKB <= server.idle.rssKB + 64 * 1024 || (quarterRssKB && now.rssKB <= quarterRssKB + 16 * 1024);
        if (now.threads <= server.idle.threads && now.descriptors <= server.idle.descriptors && memory) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(word + " wants a value");
            return argv[++i];
        };
        if (word == "--kill") options.kill = true;
        else if (word == "--keep") options.keep = true;
        else if (word == "--clients") options.clients = std::stoi(value());
        else if (word == "--writers") options.writers = std::stoi(value());
        else if (word == "--port") options.port = std::stoi(value());
        else if (word == "--seed") options.seed = static_cast<unsigned>(std::stoul(value()));
        else if (!word.starts_with("-")) options.minutes = std::stod(word);
        else throw std::invalid_argument("unknown option " + word);
    }
    if (options.minutes <= 0 || options.minutes > 24 * 60 || options.clients < 1 || options.writers < 1 ||
        options.writers > 8)
        throw std::invalid_argument("minutes, clients or writers out of range");
    if (!options.seed) options.seed = static_cast<unsigned>(time(nullptr));
    return options;
}

int soak(const Options& options);

// Under load a project just closed may be evicted before it is reopened;
// once nothing else writes, none is: each reopened project must come back
// whole, logged in and anonymous.
void reopenWhileQuiet(const Server& server, Totals& totals) {
    for (bool login : {true, false}) {
        std::string who = login ? "logged in" : "anonymous";
        try {
            Client client(server.port());
            client.greeting();
            auto require = [&](const std::string& line, const std::string& wanted) {
                std::vector<std::string> lines = client.command(line);
                if (lines.back() != wanted) throw std::runtime_error(line + ": " + lines.back());
                return lines;
            };
            require("setProtocol 4", "OK ");
            if (login) require("login " + Server::userName(1) + " " + kPassword, "OK LOGIN completed");
            std::string id = login ? " quiet" : "";
            require("newSession" + id, "OK ");
            std::vector<std::string> listed = require("listSessions", "OK ");
            std::string sessionDir = login ? Server::userName(1) + "-quiet" : ":unknown-" + listed.at(0).substr(5);
            client.sendRaw("putFile q.txt 5 644 1000000\nquiet");
            if (client.greeting().back() != "OK file stored") throw std::runtime_error("putFile q.txt");
            require("closeSession", "OK ");
            std::vector<std::string> reopened = require("openSession" + id, "OK ");
            if (std::find(reopened.begin(), reopened.end(), "HINT files 1") == reopened.end() ||
                readFile(server.spool() + "/" + sessionDir + "/track001/q.txt") != "quiet")
                totals.problem("a project reopened " + who + " in a quiet spool lost its file");
            require("closeSession", "OK ");
        } catch (const std::exception& error) {
            totals.problem("reopening " + who + " in a quiet spool: " + error.what());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        fprintf(stderr, "soak: %s\nusage: soak [minutes] [--clients N] [--writers N] [--kill] [--port P] [--seed S] [--keep]\n",
                error.what());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        return soak(options);
    } catch (const std::exception& error) {
        fprintf(stderr, "soak: %s\n", error.what());
        return 1;
    }
}

namespace {

int soak(const Options& options) {
    Server server(options);
    server.keep = options.keep;
    printf("soak: daemon pid %d on port %d in %s, seed %u; idle: %ld threads, %ld descriptors, %ld KB\n", server.pid(),
           server.port(), server.root().c_str(), options.seed, server.idle.threads, server.idle.descriptors,
           server.idle.rssKB);
    fflush(stdout);

    Totals totals;
    auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(options.minutes * 60000));
    std::atomic<long> faults = 0, kills = 0;
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread faulter(injectFaults, std::ref(server), std::cref(options), end, std::ref(faults), std::ref(lock),
                        std::ref(stop), std::ref(stopping));
    std::thread killer;
    if (options.kill)
        killer = std::thread(killAtRandom, std::ref(server), std::cref(options), end, std::ref(kills), std::ref(lock),
                             std::ref(stop), std::ref(stopping), std::ref(totals));
    std::vector<std::thread> clients;
    for (int i = 0; i < options.clients; ++i)
        clients.emplace_back([&, i] { SoakClient(i, options, server, totals, end).run(); });
    long quarterRssKB = 0;
    if (!options.kill) {
        std::this_thread::sleep_until(Clock::now() + (end - Clock::now()) / 4);
        quarterRssKB = server.measure().rssKB;
    }
    for (std::thread& client : clients) client.join();
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    stop.notify_all();
    faulter.join();
    if (killer.joinable()) killer.join();
    for (int i = 0; i < options.writers; ++i)
        if (!tryControl(server, "fault " + std::to_string(i) + " clear")) totals.problem("drive " + std::to_string(i) + " stays busy");
    // What a killed daemon left half done is cleaned up by the next start.
    if (options.kill) {
        server.killAndRestart(true);
        ++kills;
    }

    Server::Figures now;
    bool settled = settles(server, quarterRssKB, now);
    if (!settled)
        totals.problem("the daemon did not come back to idle: " + std::to_string(now.threads) + " threads (idle " +
                       std::to_string(server.idle.threads) + "), " + std::to_string(now.descriptors) +
                       " descriptors (idle " + std::to_string(server.idle.descriptors) + "), " +
                       std::to_string(now.rssKB) + " KB (idle " + std::to_string(server.idle.rssKB) + ", " +
                       std::to_string(quarterRssKB) + " a quarter in)");
    long evicted = 0, discs = 0;
    long losses = checkSpool(server, totals, evicted) + checkDiscs(server, totals, discs);
    checkRecords(server, totals);
    if (!options.kill) {
        // Every connection, however it ended, leaves its line.
        // and the warm-up's.
        long lines = server.lines("connects") - 1;
        if (lines != totals.connections)
            totals.problem(std::to_string(totals.connections) + " connections but " + std::to_string(lines) +
                           " connects lines");
    }
    reopenWhileQuiet(server, totals);

    printf("soak%s: clients %d, files %ld, tracks %ld, MB %.1f, burns %ld (failed %ld, cancelled %ld), discs %ld, "
           "images %ld, reopened %ld (evicted before %ld) and anonymous %ld (%ld), saves %ld, re-uploads %ld (refused %ld), faults %ld, kills %ld, vanished %ld, "
           "refused connections %ld, refused uploads %ld, evicted %ld, losses %ld; "
           "end: %ld threads, %ld descriptors, %ld KB (idle %ld, %ld, %ld KB; a quarter in %ld KB); problems %zu\n",
           options.kill ? " --kill" : "", options.clients, totals.files, totals.tracks, totals.bytes / 1048576.0,
           totals.burns, totals.burnFailures, totals.cancels, discs, totals.images, totals.reopened, totals.evictedBeforeReopening,
           totals.reopenedAnonymous, totals.evictedBeforeReopeningAnonymous, totals.saves,
           totals.reuploads, totals.failedReuploads, faults.load(), kills.load(),
           totals.vanishes, totals.refused, totals.refusals, evicted, losses, now.threads, now.descriptors, now.rssKB,
           server.idle.threads, server.idle.descriptors, server.idle.rssKB, quarterRssKB, totals.problems.size());
    if (!totals.problems.empty()) server.keep = true;
    return losses == 0 && totals.problems.empty() ? 0 : 1;
}

}  // namespace
