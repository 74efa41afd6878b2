// The daemon's signals. The handlers only pass the signal's number through a
// pipe, which is safe in any thread at any moment; a thread of its own reads
// the pipe, writes the log lines and reopens the log or ends the daemon.
#pragma once

// Starts the signal thread and installs the handlers of SIGABRT, SIGBUS,
// SIGHUP, SIGPIPE, SIGSEGV and SIGTERM; throws when the pipe or the thread
// cannot be made.
void startSignalThread();
