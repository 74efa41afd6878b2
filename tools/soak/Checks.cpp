/*
 * Compares what a soak run recorded in Totals with what the server really left behind: spooled
 * projects, simulated discs, record files and resource figures. The helpers at the top fetch
 * bytes, through a shell command where isoinfo must read an image, and matches() holds them
 * against the size and MD5 noted for an upload. Differences are reported through totals.problem,
 * and the spool and disc checks also return the number of lost files. settles() reports only by
 * its result, and reopenWhileQuiet() drives the server itself as a client.
 */
#include "tools/soak/Checks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

using namespace qlntest;
namespace fs = std::filesystem;

namespace soak {

std::string md5Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    // Two digits per byte plus the final NUL; each snprintf writes its own NUL, which the next
    // pair overwrites. An MD5 of 16 bytes gives 32 characters.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 2 * length);
}

std::string runCommand(const std::string& command, int* status) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        // Appended by count, not as a C string, so file contents with NUL bytes come through whole
        // for checkDiscs.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        int result = pclose(pipe);
        // This is the wait status from pclose, not a bare exit code. It stays untouched when popen
        // fails.
        if (status) *status = result;
    }
    return output;
}

std::string shellWord(const std::string& word) {
    std::string result = "'";
    // A quote cannot be escaped inside single quotes, so the word is closed, given an escaped
    // quote and reopened: it's becomes 'it'\''s'.
    for (char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string samplesOf(const std::string& wav) {
    // Chunks start after the 12-byte RIFF header, each with a 4-byte name and a little-endian
    // size. Odd sizes are padded to even: a 5-byte chunk advances by 8 + 5 + 1 = 14. Without a
    // "data" chunk the result is empty.
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 4 + i])) << (8 * i);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

bool matches(const std::string& content, const Stored& stored) {
    // The cheap size test comes first, so content of the wrong length is never hashed.
    return content.size() == stored.size && md5Of(content) == stored.md5;
}

namespace {

// The volume IDs of the written discs in the simulator's shelf and drives.
std::multimap<std::string, std::string> discsByVolume(const std::string& simDir) {
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(simDir))
        if (entry.path().extension() == ".dev") images.push_back(entry.path());
    if (fs::exists(simDir + "/shelf"))
        for (const auto& entry : fs::directory_iterator(simDir + "/shelf"))
            if (entry.path().extension() == ".img") images.push_back(entry.path());
    // A multimap, because several discs may carry the same volume ID and checkDiscs has to try
    // each of them.
    std::multimap<std::string, std::string> discs;
    for (const std::string& image : images) {
        std::istringstream info(runCommand("isoinfo -d -i " + shellWord(image) + " 2>/dev/null"));
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("Volume id: ")) discs.emplace(line.substr(11), image);
    }
    return discs;
}

}  // namespace

// Every acknowledged upload lies whole in its project, unless the Store
// evicted the whole project to make room; no half upload is left.
long checkSpool(const Server& server, Totals& totals, long& evicted) {
    long losses = 0;
    std::string spool = server.spool() + "/";
    std::map<std::string, bool> present;
    for (const Stored& stored : totals.stored) {
        auto [it, fresh] = present.try_emplace(stored.sessionDir, false);
        // Judged once per project, at its first upload, and remembered for the rest. A directory
        // listed in remade counts as evicted even if it exists, since its present contents need
        // not be those of the recorded uploads.
        if (fresh) it->second = !totals.remade.contains(stored.sessionDir) && fs::exists(spool + stored.sessionDir + "/Quillon.info");
        if (!it->second) {
            // Counts uploads, not projects: three files in one evicted project add 3.
            ++evicted;
            continue;
        }
        std::string content = readFile(spool + stored.sessionDir + "/" + stored.path);
        // For PCM uploads only the samples are compared, so the WAV header around them does not
        // matter.
        if (!matches(stored.pcm ? samplesOf(content) : content, stored)) {
            ++losses;
            totals.problem("lost: " + stored.sessionDir + "/" + stored.path);
        }
    }
    std::error_code error;
    // The error_code forms end the walk on a failure, such as a directory that vanishes meanwhile,
    // instead of throwing.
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
            // One disc must hold all files of the burn; files spread over two discs of the same ID
            // do not count. The first mismatch moves on to the next disc.
            whole = true;
            for (const Stored& file : burnt.files) {
                // Drops the leading directory but keeps the slash: "track001/q.txt" is looked up
                // as "/q.txt". The path must contain a slash, or substr throws.
                std::string inside = file.path.substr(file.path.find('/'));
                if (!matches(runCommand("isoinfo -R -i " + shellWord(it->second) + " -x " + shellWord(inside) + " 2>/dev/null"),
                             file)) {
                    whole = false;
                    break;
                }
            }
        }
        if (!whole) {
            // The whole burn counts as lost, even if a single file differed.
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
            // regex_match must cover the entire line, so trailing text is malformed too. An empty
            // file passes.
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
        // Figures are in KB, so the slack is 64 MiB over idle or 16 MiB over the quarter mark:
        // idle 100000 allows up to 165536. A quarterRssKB of 0 switches the second limit off.
        // Threads and descriptors get no slack.
        bool memory = now.rssKB <= server.idle.rssKB + 64 * 1024 || (quarterRssKB && now.rssKB <= quarterRssKB + 16 * 1024);
        if (now.threads <= server.idle.threads && now.descriptors <= server.idle.descriptors && memory) return true;
        // Tested after measuring, so there is at least one measurement and now holds the latest
        // one when the wait fails.
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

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
                // The last line of a reply is its status and must match exactly, including the
                // trailing space in "OK ".
                if (lines.back() != wanted) throw std::runtime_error(line + ": " + lines.back());
                return lines;
            };
            require("setProtocol 4", "OK ");
            if (login) require("login " + Server::userName(1) + " " + kPassword, "OK LOGIN completed");
            std::string id = login ? " quiet" : "";
            require("newSession" + id, "OK ");
            std::vector<std::string> listed = require("listSessions", "OK ");
            std::string sessionDir = login ? Server::userName(1) + "-quiet" : ":unknown-" + listed.at(0).substr(5);
            // The 5 is the length of "quiet", which follows the command line directly with no
            // newline of its own; hence sendRaw, with the reply read by greeting().
            client.sendRaw("putFile q.txt 5 644 1000000\nquiet");
            if (client.greeting().back() != "OK file stored") throw std::runtime_error("putFile q.txt");
            require("closeSession", "OK ");
            std::vector<std::string> reopened = require("openSession" + id, "OK ");
            if (std::find(reopened.begin(), reopened.end(), "HINT files 1") == reopened.end() ||
                readFile(server.spool() + "/" + sessionDir + "/track001/q.txt") != "quiet")
                totals.problem("a project reopened " + who + " in a quiet spool lost its file");
            require("closeSession", "OK ");
        } catch (const std::exception& error) {
            // Caught inside the loop, so a failed login pass does not keep the anonymous one from
            // running.
            totals.problem("reopening " + who + " in a quiet spool: " + error.what());
        }
    }
}

}  // namespace soak
