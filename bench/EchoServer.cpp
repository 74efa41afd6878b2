/*
 * Runs a loopback server with one accepting thread and a detached thread per connection; the port
 * is known before accepting starts, and destruction waits for the accepting thread alone.
 */
#include "EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Greets, then answers each line; like the daemon it reads its input buffered.
void serve(int fd) {
    const std::string greeting = "OK connected\n", answer = "OK \n";
    send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    char buffer[16384];
    // Line ends count, not receives: three lines in one buffer get three answers, a line split
    // over two gets one.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\n') send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
}
}  // namespace

EchoServer::EchoServer() : listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, which getsockname then reports.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 128);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

EchoServer::~EchoServer() {
    // The flag comes before the shutdown, which wakes the blocked accept: its failure leads
    // straight back to the loop's test.
    stopping = true;
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
}

void EchoServer::acceptLoop() {
    while (!stopping) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
