// Which of several servers gets a job: the one where it starts soonest, by
// what each server's status says (a free writer for the medium, else the
// shortest line), with the reasons for the others.
#pragma once

#include "client/ServerStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace qlnburn {

struct SkippedServer {
    size_t index;
    std::string reason;  // "no answer within a second"
};

struct ServerChoice {
    std::optional<size_t> chosen;        // index of the server; none when no server can take the job
    std::string reason;                  // "a writer for CD-R is free"
    std::vector<SkippedServer> skipped;  // in the servers' order
};

// answers[i] is server i's status, none when it did not answer. Ties go to
// the server named first.
ServerChoice chooseServer(const std::vector<std::optional<ServerStatus>>& answers, const std::string& medium);

}  // namespace qlnburn
