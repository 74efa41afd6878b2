// One of the many clients of the soak run: round after round it makes a
// project and uploads, reopens, burns, fetches an image, cancels or vanishes,
// and records in the totals what the daemon acknowledged.
#pragma once

#include "tools/fixture/DaemonFixture.h"
#include "tools/soak/Server.h"
#include "tools/soak/Soak.h"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace soak {

class SoakClient {
public:
    SoakClient(int number, const Options& options, Server& server, Totals& totals, Clock::time_point end);

    void run();

private:
    size_t pick(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); }
    std::string randomBytes(size_t size);

    // A reply the daemon gave to a command that must succeed; a lost
    // connection or a hang throws.
    std::string expect(qlntest::Client& client, const std::string& line, const std::string& wanted);

    // Logged in as the client's user, as the given one, or not at all.
    std::unique_ptr<qlntest::Client> connect(std::optional<int> user = std::nullopt, bool login = true);

    // Uploads a file and, when it was acknowledged, returns where it lies.
    std::optional<Stored> putFile(qlntest::Client& client, const std::string& sessionDir,
                                  const std::string& track, const std::string& name, const std::string& bytes);

    // What the spool holds of an acknowledged file right now.
    void checkNow(const Stored& stored, const std::string& when);

    // Closes the project and opens it again: the counters and every
    // acknowledged file are still there, and a further file lands in the
    // next data track. A project the spool evicted meanwhile to make room
    // comes back empty in a new directory; that is counted, not a loss.
    void closeAndReopen(qlntest::Client& client, const std::string& id, const std::string& sessionDir,
                        std::vector<Stored>& files, int& dataTracks);

    static bool contains(const std::vector<std::string>& lines, const std::string& line);

    // A project of a client that is not logged in: its connection's own,
    // deleted when the connection ends, and back whole each time it reopens it.
    void anonymousProject();

    // Several connections of one account save descriptions under a few
    // shared names at once: each load gives one of the saves whole.
    void saveAndLoad(int round);

    // Lines "HINT add /TAG/I N" for I from 0 to N - 1, all of one TAG.
    static bool isWholeSave(const std::vector<std::string>& lines);

    // Replaces one file again and again with larger ones while the spool is
    // full: a refused re-upload leaves the acknowledged file as it was.
    void reuploadOnAFullSpool(int round);

    void oneProject(int round);

    void burn(qlntest::Client& client, const std::string& id, const std::vector<Stored>& files, bool audio);

    void image(qlntest::Client& client, const std::vector<Stored>& files);

    int number;
    const Options& options;
    Server& server;
    Totals& totals;
    Clock::time_point end;
    std::mt19937_64 random;
};

}  // namespace soak
