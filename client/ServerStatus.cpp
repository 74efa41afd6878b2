#include "client/ServerStatus.h"

#include "client/JobLine.h"
#include "client/JsonValue.h"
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
    std::optional<JsonValue> document = parseJson(json);
    if (!document || !document->member("writers") || document->member("writers")->kind != JsonValue::Kind::Array)
        return std::nullopt;
    ServerStatus status;
    for (const JsonValue& writer : document->arrayOf("writers")) {
        const JsonValue* number = writer.member("number");
        status.writers.push_back({number && number->kind == JsonValue::Kind::Number ? static_cast<int>(number->number) : 0,
                                  writer.textOf("name"), mediaList(writer.textOf("media")), writer.textOf("state")});
    }
    for (const JobRow& job : jobRows(*document))
        if (job.state == "waiting") ++status.waiting;
    return status;
}

std::vector<std::optional<ServerStatus>> askServers(const std::vector<ServerAddress>& servers, int timeoutMilliseconds) {
    std::vector<std::optional<ServerStatus>> answers(servers.size());
    std::vector<std::thread> askers;
    for (size_t i = 0; i < servers.size(); ++i)
        askers.emplace_back([&, i] {
            answers[i] = parseServerStatus(fetchPage(servers[i].host, servers[i].port, "/status.json", timeoutMilliseconds));
        });
    for (std::thread& asker : askers) asker.join();
    return answers;
}

}  // namespace qlnburn
