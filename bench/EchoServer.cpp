/*
 * An acceptor thread takes loopback connections and hands each descriptor to its own
 * EchoConnection, which answers until recv reports end or error.
 */
#include "EchoServer.h"
#include "Loopback.h"
#include "foundation/Thread.h"

#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Greets, then answers each line; like the daemon it reads its input buffered.
class EchoConnection : public Thread {
public:
    explicit EchoConnection(int fd) : fd(fd) {}
    void run() override {
        const std::string greeting = "OK connected\n", answer = "OK \n";
        send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        char buffer[16384];
        // Counts newlines, not reads: "a\nb\nc" gets two answers, and c waits for its line end.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(fd);
    }

private:
    int fd;
};
}  // namespace

EchoServer::EchoServer() {
    bench::Listener listening = bench::listenOnLoopback(128);
    listener = listening.fd;
    port_ = listening.port;
    // Started last, since acceptLoop reads listener at once.
    acceptor = std::thread([this] { acceptLoop(); });
}

EchoServer::~EchoServer() {
    stopping = true;
    // Wakes a blocked accept4; stopping is already set, so the loop ends.
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
}

void EchoServer::acceptLoop() {
    while (!stopping) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // On failure run never closes fd, so it is closed here.
        if (Thread::start(std::make_unique<EchoConnection>(fd)) != 0) close(fd);
    }
}
