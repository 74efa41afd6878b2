// Listening sockets of the benchmarks' own servers: on loopback, on a port
// that the test fixture hands out, so that no benchmark takes a port another
// process (a test daemon, an outgoing connection) may want.
#pragma once

namespace bench {

struct Listener {
    int fd;
    int port;
};

// Throws when the socket cannot listen.
Listener listenOnLoopback(int backlog);

}  // namespace bench
