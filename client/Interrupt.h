// Ctrl-C (and SIGTERM) as something the client's waits can see: the handler
// only counts the signal and wakes a pipe, and the code that waits decides
// what the signal means at that moment.
#pragma once

namespace qlnburn::interrupt {

// Installs the handlers, without SA_RESTART so that a blocking call returns.
void install();
// Readable while a signal is pending.
int fd();
// A signal came that nobody has taken yet.
bool pending();
// Takes the pending signals: the waiting code has acted on them.
void take();

}  // namespace qlnburn::interrupt
