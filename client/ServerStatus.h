// What a server's /status.json says about how soon it can start a job: its
// writers with the media they write and their states, and its line of
// waiting jobs. Several servers are asked at once, each within a time-out.
#pragma once

#include "client/Arguments.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlnburn {

struct WriterState {
    int number = 0;
    std::string name;
    std::vector<std::string> media;  // the types it writes
    std::string state;               // "free", "reserved", "writing", ...
};

struct ServerStatus {
    std::vector<WriterState> writers;
    int waiting = 0;  // jobs in the server's line

    // The writers that write the medium; those of them that are free.
    int writersFor(std::string_view medium) const;
    int freeWritersFor(std::string_view medium) const;
    // "no job waits", "1 job waits", "3 jobs wait"
    std::string lineText() const;
};

// None unless the text is a status document with a list of writers.
std::optional<ServerStatus> parseServerStatus(std::string_view json);

// Each server's status, asked of all at once; none for a server that does not
// answer in full within the time-out.
std::vector<std::optional<ServerStatus>> askServers(const std::vector<ServerAddress>& servers, int timeoutMilliseconds);

}  // namespace qlnburn
