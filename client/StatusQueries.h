// The commands that read servers' /status.json rather than talk on their
// command port: the choice among several servers for a job, the list of the
// servers and a server's line of jobs.
#pragma once

#include "client/Arguments.h"
#include "client/Output.h"

namespace qlnburn {

// The call as it goes to the server of its list where the job starts
// soonest, saying which and why; the call itself without a list.
Invocation chosenServer(const Invocation& call, Output& out);

// qlnburn servers: each announced or listed server's free writers and line.
void listServers(const Invocation& call, Output& out);

// qlnburn jobs: the server's line, then its paused writers.
void listJobs(const Invocation& call, Output& out);

}  // namespace qlnburn
