// The limit the protocol benchmarks are measured against: a minimal
// line-echo server over loopback that greets and answers every line at once.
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
