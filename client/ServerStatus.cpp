/*
 * Fetches the status page of several servers at once and reduces each to its writers and the
 * number of waiting jobs. askServers runs one thread per server, and each passes its page through
 * parseServerStatus; the counting methods then work on the result without asking the server again.
 */
#include "client/ServerStatus.h"

#include "client/JobLine.h"
#include "client/StatusDocument.h"
#include "client/StatusPage.h"

#include <algorithm>
#include <thread>

namespace qlnburn {
namespace {

// "CD-R, CD-RW"; "-" is none.
std::vector<std::string> mediaList(const std::string& text) {
    std::vector<std::string> media;
    for (size_t at = 0; at < text.size();) {
        size_t comma = std::min(text.find(',', at), text.size());
        std::string type = text.substr(at, comma - at);
        // An item of blanks only becomes empty in these two steps, since npos clears the string in
        // the first and wraps to 0 in the second; it is then dropped like "-".
        type.erase(0, type.find_first_not_of(' '));
        type.erase(type.find_last_not_of(' ') + 1);
        if (!type.empty() && type != "-") media.push_back(type);
        at = comma + 1;
    }
    return media;
}

bool writes(const WriterState& writer, std::string_view medium) {
    return std::find(writer.media.begin(), writer.media.end(), medium) != writer.media.end();
}

}  // namespace

int ServerStatus::writersFor(std::string_view medium) const {
    return static_cast<int>(std::count_if(writers.begin(), writers.end(), [&](const WriterState& w) { return writes(w, medium); }));
}

int ServerStatus::freeWritersFor(std::string_view medium) const {
    return static_cast<int>(std::count_if(writers.begin(), writers.end(),
                                          [&](const WriterState& w) { return writes(w, medium) && w.state == "free"; }));
}

std::string ServerStatus::lineText() const {
    return waiting == 0 ? "no job waits" : waiting == 1 ? "1 job waits" : std::to_string(waiting) + " jobs wait";
}

std::optional<ServerStatus> parseServerStatus(std::string_view json) {
    std::optional<nlohmann::json> document = parseStatusDocument(json);
    const nlohmann::json* writers = document ? memberOf(*document, "writers") : nullptr;
    // A missing list means no status, but an empty one gives a status without writers.
    if (!writers || !writers->is_array()) return std::nullopt;
    ServerStatus status;
    // Missing members do not reject a writer: its number becomes 0 and its texts "". Without a
    // media list it counts for no medium.
    for (const nlohmann::json& writer : *writers)
        status.writers.push_back({static_cast<int>(wholeNumber(memberOf(writer, "number")).value_or(0)), textOf(writer, "name"),
                                  mediaList(textOf(writer, "media")), textOf(writer, "state")});
    for (const JobRow& job : jobRows(*document))
        if (job.state == "waiting") ++status.waiting;
    return status;
}

std::vector<std::optional<ServerStatus>> askServers(const std::vector<ServerAddress>& servers, int timeoutMilliseconds) {
    std::vector<std::optional<ServerStatus>> answers(servers.size());
    std::vector<std::thread> askers;
    for (size_t i = 0; i < servers.size(); ++i)
        askers.emplace_back([&, i] {
            // Each thread writes only its own element of a vector that keeps its size, so no lock
            // is needed. The index is captured by value because the loop goes on changing its
            // variable.
            answers[i] = parseServerStatus(fetchPage(servers[i].host, servers[i].port, "/status.json", timeoutMilliseconds));
        });
    // All threads must end before the return, as they refer to this function's locals.
    for (std::thread& asker : askers) asker.join();
    return answers;
}

}  // namespace qlnburn
