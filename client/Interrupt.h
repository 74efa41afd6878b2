// Ctrl-C (and SIGTERM) as something the client's waits can see: the handler
// only counts the signal and wakes a pipe, and the loop that waits on the
// server decides what the signal means at that moment.
#pragma once

namespace qlnburn::interrupt {

// Installs the handlers, without SA_RESTART so that a blocking read returns.
void install();
// Readable once a signal came; drain() empties it again.
int fd();
void drain();
// Signals received so far.
int count();

}  // namespace qlnburn::interrupt
