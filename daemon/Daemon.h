// Start-up of the server daemon: options, settings, detaching, pid file,
// listening socket, privilege drop, signal handlers and the connection threads.
#pragma once

// Runs the daemon; returns only on a usage request (0) or a fatal start-up failure (1).
int runDaemon(int argc, char** argv);
