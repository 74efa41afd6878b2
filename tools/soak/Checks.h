// The checks at the end of a soak run: what the daemon acknowledged is in the
// spool or on a written disc, its record files are well formed, it comes
// back to its idle figures, and a project reopened in a quiet spool is whole.
#pragma once

#include "tools/soak/Server.h"
#include "tools/soak/Soak.h"

namespace soak {

// The acknowledged uploads lost from the spool; the ones in projects the
// spool evicted are counted in evicted.
long checkSpool(const Server& server, Totals& totals, long& evicted);
// The files of reported burns that no written disc holds; discs counts the discs.
long checkDiscs(const Server& server, Totals& totals, long& discs);
void checkRecords(const Server& server, Totals& totals);
// Whether the threads, descriptors and memory came back near the idle figures.
bool settles(const Server& server, long quarterRssKB, Server::Figures& now);
void reopenWhileQuiet(const Server& server, Totals& totals);

}  // namespace soak
