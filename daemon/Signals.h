// The daemon's signals. SIGHUP and SIGTERM are blocked in every thread and
// read from a signal descriptor; the handlers of the others only pass the
// signal's number through a pipe, which is safe in any thread at any moment.
// A thread of its own reads both, writes the log lines and reopens the log or
// ends the daemon.
#pragma once

// Installs the handlers of SIGABRT, SIGBUS, SIGPIPE and SIGSEGV, blocks SIGHUP
// and SIGTERM in the calling thread and so in every thread it starts
// afterwards, and starts the signal thread; throws when the pipe, the
// descriptor or the thread cannot be made. Called before any other thread
// starts.
void startSignalThread();
