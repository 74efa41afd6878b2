/*
 * Plays one client of the load. Until the end time it repeats rounds of the kind its number picks,
 * each on a new connection: it sends commands, reads up to the final reply and compares it with
 * the one wanted. Acknowledged uploads that must last go into the shared totals, under their lock,
 * for the checks at the end; some are also compared with the spool at once. A reply that does not
 * fit throws and ends the round, which run reports unless the daemon is being killed. Content that
 * differs is noted as a problem and the round goes on.
 */
#include "tools/soak/SoakClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace qlntest;
namespace fs = std::filesystem;

namespace soak {

namespace {

// Reads lines up to the final reply; nothing when the connection ends or the daemon hangs.
std::optional<std::string> finalReply(Client& client, std::vector<std::string>* lines = nullptr) {
    // readLine gives nothing at the end of the connection or after the timeout. The final reply is
    // put into lines too, so callers that count lines must allow for it.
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
    // Lowest byte first, as WAV wants: 44100 is AC44 in hexadecimal and becomes 44 AC 00 00.
    auto le = [](uint32_t value, int width) {
        std::string bytes;
        for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    };
    // 36 is what follows the RIFF size field besides the samples: 4 for WAVE, 24 for the format
    // chunk, 8 for the data header. 588 frames are 2352 bytes of samples, so the field says 2388.
    std::string wav = "RIFF" + le(36 + samples.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                      le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(samples.size(), 4);
    return {wav + samples, samples};
}

}  // namespace

SoakClient::SoakClient(int number, const Options& options, Server& server, Totals& totals, Clock::time_point end)
    : number(number), options(options), server(server), totals(totals), end(end),
      random(options.seed * 1000003ULL + number) {}

void SoakClient::run() {
    for (int round = 0; Clock::now() < end; ++round) {
        try {
            // The last digit of the number fixes the kind for the whole run: of 200 clients 140
            // make plain projects and 20 each do one of the other three.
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

std::string SoakClient::randomBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t word = random();
        memcpy(&bytes[i], &word, 8);
    }
    // The bytes after the last full eight: with size 21 the loop above fills 0 to 15 and this one
    // 16 to 20.
    for (size_t i = size & ~size_t(7); i < size; ++i) bytes[i] = static_cast<char>(random());
    return bytes;
}

std::string SoakClient::expect(Client& client, const std::string& line, const std::string& wanted) {
    client.send(line);
    std::optional<std::string> reply = finalReply(client);
    if (!reply) throw std::runtime_error("no reply to " + line);
    if (*reply != wanted) throw std::runtime_error(line + ": " + *reply);
    return *reply;
}

// Gives a connection set to the protocol and logged in if wanted, or null when the greeting
// refuses it; each caller must test for that. Without a user the number picks one of the kUsers
// accounts.
std::unique_ptr<Client> SoakClient::connect(std::optional<int> user, bool login) {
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
        // Counted before the greeting is read, as a client turned away leaves its connects line as
        // well, and runSoak compares the two counts.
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

// Uploads one file and returns its record, or nothing if the daemon refused it. It does not enter
// the record in totals.stored: callers do that once they know which content must last.
std::optional<Stored> SoakClient::putFile(Client& client, const std::string& sessionDir, const std::string& track,
                                          const std::string& name, const std::string& bytes) {
    std::string line = "putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000";
    client.sendRaw(line + "\n" + bytes);
    std::optional<std::string> reply = finalReply(client);
    if (!reply) throw std::runtime_error("no reply to " + line);
    // An OK of another wording is no answer an upload should get, so the round is given up. Other
    // replies are refusals, expected on a spool that runs full.
    if (reply->starts_with("OK") && *reply != "OK file stored") throw std::runtime_error(line + ": " + *reply);
    if (*reply != "OK file stored") {
        totals.count(&Totals::refusals);
        return std::nullopt;
    }
    totals.count(&Totals::files);
    totals.count(&Totals::bytes, static_cast<long>(bytes.size()));
    return Stored{sessionDir, track + "/" + name, md5Of(bytes), bytes.size(), false};
}

// Reads the spool directly, past the daemon, so the project must be open or it might have been
// evicted meanwhile.
void SoakClient::checkNow(const Stored& stored, const std::string& when) {
    if (!matches(readFile(server.spool() + "/" + stored.sessionDir + "/" + stored.path), stored))
        totals.problem(when + ": lost " + stored.sessionDir + "/" + stored.path);
}

// Closes the project and opens it again, then tells from the directory whether it survived. If so,
// the files must be whole and one more is added; if it was evicted, the daemon must report it
// empty. files and dataTracks are brought up to date for the caller.
void SoakClient::closeAndReopen(Client& client, const std::string& id, const std::string& sessionDir,
                                std::vector<Stored>& files, int& dataTracks) {
    std::string dir = server.spool() + "/" + sessionDir;
    // The inode is kept because the daemon may evict the project and make a directory of the same
    // name, which the name alone would not show.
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
            // oneProject has already put the lost files in totals.stored; this tells the checks at
            // the end that they went by eviction.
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

bool SoakClient::contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// These uploads are checked only while the project is in use; they never enter totals.stored, so
// the checks at the end do not look for them.
void SoakClient::anonymousProject() {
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
    // Two lines are one HINT and the final OK, so the client sees its own session and no other.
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

void SoakClient::saveAndLoad(int round) {
    // All clients of this kind log in as user 0, so that their saves under the few shared names
    // collide.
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
        // Takes off the final OK, leaving the project lines. These may be another client's save,
        // as long as they are all of one.
        lines.pop_back();
        if (!isWholeSave(lines)) totals.problem("loadProject " + name + " gave " + std::to_string(lines.size()) + " lines of no one save");
    }
}

// Every line carries its save's tag, its index and the count: a save of 3 reads /c8r0s1/0 3,
// /c8r0s1/1 3, /c8r0s1/2 3. A cut save fails on the count, a mixed one on a tag or index.
bool SoakClient::isWholeSave(const std::vector<std::string>& lines) {
    if (lines.empty()) return false;
    std::smatch first;
    static const std::regex form(R"(HINT add /(\S+)/(\d+) (\d+))");
    if (!std::regex_match(lines[0], first, form) || std::stoul(first[3]) != lines.size()) return false;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != "HINT add /" + first[1].str() + "/" + std::to_string(i) + " " + first[3].str()) return false;
    return true;
}

void SoakClient::reuploadOnAFullSpool(int round) {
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
        // A refused replacement must leave the former file whole, so current changes only on
        // success and the check covers both cases.
        if (replaced) current = replaced;
        checkNow(*current, "re-upload");
    }
    expect(*client, "closeSession", "OK ");
    std::lock_guard guard(totals.lock);
    // Only the last accepted content is recorded, as the earlier ones were replaced under the same
    // name.
    totals.stored.push_back(*current);
}

void SoakClient::oneProject(int round) {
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
    // image later looks the files up by their Rock Ridge names.
    expect(*client, "setRockRidge", "OK ");

    // One draw settles the project's course: below 10 audio, 10 to 19 reopened, below 40 closed,
    // 40 to 64 burnt, 65 to 74 fetched as an image, 75 to 84 cancelled, from 85 left during the
    // job. From 90 the client vanishes in its last upload already, if that has more than one byte.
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
            // The line announces the full size but half the bytes follow. Only the last upload is
            // cut, so those acknowledged before it must outlive the lost connection.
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
            // A copy, since closeAndReopen may clear or extend it. The rest is in totals.stored
            // already, so only a file added after the reopening is recorded below.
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
        // One final reply is read for the two lines, and any will do: the job may have stopped or
        // be done.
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

void SoakClient::burn(Client& client, const std::string& id, const std::vector<Stored>& files, bool audio) {
    expect(client, "setCopies " + std::to_string(pick(1, 3)), "OK ");
    client.send("burnSession");
    std::vector<std::string> lines;
    std::optional<std::string> reply = finalReply(client, &lines);
    if (!reply) throw std::runtime_error("no reply to burnSession");
    // Taken only after the reply: held during a burn it would stop every client that counts
    // something.
    std::lock_guard guard(totals.lock);
    if (*reply == "OK cdrecord success") {
        ++totals.burns;
        if (!audio) totals.burnt.push_back({id, files});
    } else {
        ++totals.burnFailures;
    }
}

void SoakClient::image(Client& client, const std::vector<Stored>& files) {
    client.send("createImage");
    std::string bytes;
    std::optional<std::string> reply;
    while (std::optional<std::string> line = client.readLine(kReplyTimeoutMs)) {
        if (line->starts_with("701 sector ")) {
            // Each sector line is followed by 2048 raw bytes, which may hold line ends and so
            // cannot be read as lines. A short read leaves reply empty and throws below.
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
        // Drops the track directory, which the image does not have: track001/d1/f4.bin is
        // /d1/f4.bin there.
        std::string inside = file.path.substr(file.path.find('/'));
        std::string content = runCommand("isoinfo -R -i " + shellWord(path) + " -x " + shellWord(inside) + " 2>/dev/null");
        if (content.size() != file.size || md5Of(content) != file.md5)
            totals.problem("image of " + file.sessionDir + ": " + inside + " differs");
    }
    fs::remove(path);
    std::lock_guard guard(totals.lock);
    ++totals.images;
}

}  // namespace soak
