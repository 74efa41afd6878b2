/*
 * Answers questions about servers from their status documents: which of several should take a job,
 * what the known servers are doing, and what waits in one server's line. chosenServer and
 * listServers put their question to a whole list through askServers and match the answers to the
 * addresses by index, so the two vectors must keep the same order. listJobs fetches the document
 * of one server itself. Results leave as Events whose text is for people and whose named values
 * repeat the same facts for programs.
 */
#include "client/StatusQueries.h"

#include "client/Discovery.h"
#include "client/Failure.h"
#include "client/JobLine.h"
#include "client/ServerChoice.h"
#include "client/StatusDocument.h"
#include "client/StatusPage.h"

#include <algorithm>

namespace qlnburn {
namespace {

// A server of a list that has not answered by then is left aside.
constexpr int kAnswerMilliseconds = 1000;

// "CD-R, CD-RW" of the free writers, each type once.
std::string freeMedia(const ServerStatus& status) {
    // Keeps the order of first appearance: free writers with CD-R, CD-RW and with CD-R, DVD-R give
    // "CD-R, CD-RW, DVD-R". The search is linear, which suits lists this short.
    std::vector<std::string> media;
    for (const WriterState& writer : status.writers)
        if (writer.state == "free")
            for (const std::string& type : writer.media)
                if (std::find(media.begin(), media.end(), type) == media.end()) media.push_back(type);
    std::string text;
    for (const std::string& type : media) text += (text.empty() ? "" : ", ") + type;
    return text;
}

}  // namespace

Invocation chosenServer(const Invocation& call, Output& out) {
    if (call.servers.empty()) return call;
    // An audio job is matched as CD-R whatever medium the call names; other jobs fall back to CD-R
    // when they name none.
    std::string medium = call.command == Command::Audio || call.disc.medium.empty() ? "CD-R" : call.disc.medium;
    std::vector<std::optional<ServerStatus>> answers = askServers(call.servers, kAnswerMilliseconds);
    ServerChoice choice = chooseServer(answers, medium);
    for (const SkippedServer& skipped : choice.skipped) {
        // skipped.index counts in call.servers, as answers has one place per server there,
        // including those that stayed silent.
        const ServerAddress& server = call.servers[skipped.index];
        out.event(Event("skipped", "skipping " + server.spelled + ": " + skipped.reason)
                      .with("host", server.host)
                      .with("port", server.port)
                      .with("reason", skipped.reason));
    }
    if (!choice.chosen) {
        // Silence from the whole list is a ConnectionError, while a single answer makes it a plain
        // Failure about the medium, so a caller can tell an unreachable network from unsuitable
        // servers.
        bool answered = std::any_of(answers.begin(), answers.end(), [](const auto& answer) { return answer.has_value(); });
        if (!answered) throw ConnectionError("none of the servers answered");
        throw Failure("none of the servers writes " + medium);
    }
    const ServerAddress& server = call.servers[*choice.chosen];
    out.event(Event("chosen", "using " + server.spelled + ": " + choice.reason)
                  .with("host", server.host)
                  .with("port", server.port)
                  .with("reason", choice.reason));
    Invocation picked = call;
    picked.host = server.host;
    picked.port = server.port;
    // With the list emptied the call names one server, and passing it through chosenServer again
    // would return it unchanged.
    picked.servers.clear();
    return picked;
}

void listServers(const Invocation& call, Output& out) {
    std::vector<ServerAddress> addresses = call.servers;
    // names runs parallel to addresses: an address added below needs its name added too, or the
    // indexes drift apart. An empty name means the server was not found announcing itself.
    std::vector<std::string> names(addresses.size());
    // --server's alone, else the configured ones and those that announce themselves.
    bool named = std::any_of(addresses.begin(), addresses.end(), [](const ServerAddress& server) { return !server.configured; });
    std::vector<FoundServer> announced;
    try {
        if (!named) announced = browseServers();
    } catch (const Failure& failure) {
        // Without configured servers the failed search leaves nothing to show, so it ends the
        // command; with them it costs a message and the list goes on.
        if (addresses.empty()) throw;
        out.event(Event("message", std::string("servers that announce themselves are not listed: ") + failure.what()));
    }
    for (const FoundServer& found : announced) {
        // A configured server that announces itself shows once, under its announced name.
        auto configured = std::find_if(addresses.begin(), addresses.end(), [&](const ServerAddress& server) {
            // The port must match as well, since one host may run several servers. The host may be
            // configured either as the announced address or as the announced host name. The search
            // covers servers appended earlier in this loop too, so a second announcement of the
            // same address and port renames the entry instead of adding a line.
            return server.port == found.port && (server.host == found.address || server.host == found.hostName);
        });
        if (configured != addresses.end()) {
            names[configured - addresses.begin()] = found.name;
            continue;
        }
        // Spelled with the host name for the reader, but contacted by the address found, so no
        // further name lookup is needed for it.
        addresses.push_back({found.hostName + ":" + std::to_string(found.port), found.address, found.port});
        names.push_back(found.name);
    }
    if (addresses.empty()) {
        out.event(Event("servers", "no server announces itself on the network"));
        return;
    }
    std::vector<std::optional<ServerStatus>> answers = askServers(addresses, kAnswerMilliseconds);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const ServerAddress& server = addresses[i];
        // "Lab A (a.local:12411)", "Lab B (b.local:12411, configured)", "burner (configured)"
        std::string where = names[i].empty() ? server.spelled + (server.configured ? " (configured)" : "")
                                             : names[i] + " (" + server.spelled + (server.configured ? ", configured)" : ")");
        // The event starts out as the text for a silent server; an answer replaces the text and
        // adds the values on writers and waiting jobs. Readers of the values should look at
        // "answered" before expecting those.
        Event event("server", where + ": no answer within a second");
        event.with("name", names[i]).with("host", server.host).with("port", server.port).with("configured", server.configured);
        event.with("answered", answers[i].has_value());
        if (const std::optional<ServerStatus>& status = answers[i]) {
            int free = static_cast<int>(std::count_if(status->writers.begin(), status->writers.end(),
                                                      [](const WriterState& writer) { return writer.state == "free"; }));
            std::string media = freeMedia(*status);
            event.text = where + ": " + std::to_string(free) + " of " + std::to_string(status->writers.size()) + " writers free" +
                         (media.empty() ? "" : " (" + media + ")") + ", " +
                         status->lineText();
            event.with("writers", status->writers.size()).with("free", free).with("freeMedia", media).with("waiting", status->waiting);
        }
        out.event(event);
    }
}

void listJobs(const Invocation& call, Output& out) {
    std::string page = fetchPage(call.host, call.port, "/status.json");
    // fetchPage reports failure as "", which is not a JSON document, so an unreachable server ends
    // in the same Failure as one without a line of jobs.
    std::optional<nlohmann::json> status = parseStatusDocument(page);
    // Older servers gave their history as "jobs"; they have no "history" beside it.
    if (!status || !memberOf(*status, "jobs") || !memberOf(*status, "history"))
        throw Failure("the server at " + call.host + ":" + std::to_string(call.port) + " shows no line of jobs");
    std::vector<JobRow> rows = jobRows(*status);
    std::vector<std::string> table = jobTable(rows);
    // The table's first line is its heading and goes out with the count; the line for rows[i] is
    // therefore table[i + 1].
    out.event(Event("jobs", rows.empty() ? std::string("no jobs") : table.front()).with("count", rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const JobRow& row = rows[i];
        Event event("job", table[i + 1]);
        event.with("number", row.number).with("owner", row.owner).with("kind", row.kind).with("medium", row.medium);
        event.with("copies", row.copies).with("state", row.state).with("writers", JsonValue{row.writers});
        if (row.rank) event.with("rank", *row.rank);
        out.event(event.with("since", row.since));
    }
    // A paused writer is why a job may wait although a writer is free.
    for (const nlohmann::json& writer : arrayOf(*status, "writers")) {
        const nlohmann::json* paused = memberOf(writer, "paused");
        std::optional<long long> number = wholeNumber(memberOf(writer, "number"));
        // The type is checked before get<bool>(), which throws nlohmann's own exception on another
        // type, and not a Failure. A writer without a usable number is passed over, as the message
        // would have nothing to call it by.
        if (!paused || !paused->is_boolean() || !paused->get<bool>() || !number) continue;
        int n = static_cast<int>(*number);
        out.event(Event("writer", "writer " + std::to_string(n) + " (" + textOf(writer, "name") + ") paused: it takes no new job")
                      .with("number", n)
                      .with("name", textOf(writer, "name"))
                      .with("paused", true));
    }
}

}  // namespace qlnburn
