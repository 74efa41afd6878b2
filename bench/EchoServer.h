// The limit the protocol benchmarks are measured against: a minimal
// line-echo server over loopback that greets and answers every line at once.
// Like the daemon it serves each connection on a thread of the daemon's own
// kind, which waits for the next connection when its body ends.
#pragma once

#include <atomic>
#include <thread>

class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    int port() const { return port_; }

private:
    void acceptLoop();
    int listener;
    int port_;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
};
