// Follows one job command (burnSession, blank, createImage) from the line
// that orders it to its final reply: shows its progress, answers the medium
// refusals by option or by asking on the terminal, and passes Ctrl-C on to
// the server as "cancel".
#pragma once

#include "client/Arguments.h"
#include "client/JobTracker.h"
#include "client/Output.h"
#include "client/Server.h"
#include "client/StatusPage.h"

#include <functional>
#include <string>
#include <vector>

namespace qlnburn {

// Size of one image sector that follows a 701 line.
constexpr size_t kSectorSize = 2048;

struct JobSettings {
    JobKind kind;
    const DiscOptions& disc;
    // Whether a refusal may be put to the user as a question.
    bool interactive;
    // For createImage: takes each sector with its number (counted from 1).
    std::function<void(long number, const char* data)> sector;
    // For a job on several writers: their rows, read once a second, since only
    // one of the writers' jobs talks to the client.
    std::function<std::vector<WriterRow>()> writers;
};

// Returns the final reply text of a successful job; an ERR reply, a refused
// disc that nobody accepts, or Ctrl-C end as a Failure.
std::string runJob(Server& server, const std::string& line, const JobSettings& settings, Output& out);

}  // namespace qlnburn
