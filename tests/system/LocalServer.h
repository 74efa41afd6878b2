// A command server of this test process on one end of a socket pair: the
// test writes a line, runs it and looks at the replies and at the
// connection's context, which the protocol does not show.
#pragma once

#include "daemon/CommandServer.h"
#include "tests/common/ConfigChanges.h"
#include "foundation/Socket.h"

#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qlntest {

class LocalServer {
public:
    LocalServer() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        connection = std::make_unique<Connection>(fds[0], 0);
        server = std::make_unique<CommandServer>(*connection);
    }
    ~LocalServer() {
        server.reset();
        ::close(fds[1]);
        connection.reset();
    }

    // Runs one command line; every line the server wrote for it.
    std::vector<std::string> command(const std::string& line) {
        if (!send(line)) return {};
        server->handleLine();
        return lines();
    }
    // Writes a line as the client, for the server to find while it polls.
    bool send(const std::string& line) {
        std::string bytes = line + "\n";
        return ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The client leaves: the server reads the end of its input.
    void hangUp() { ::shutdown(fds[1], SHUT_WR); }
    // Every line the server wrote since the last look.
    std::vector<std::string> lines() {
        std::string text;
        pollfd ready{fds[1], POLLIN, 0};
        char buffer[4096];
        while (poll(&ready, 1, 0) > 0) {
            ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, n);
        }
        std::vector<std::string> lines;
        for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) lines.push_back(text.substr(0, end));
        return lines;
    }
    std::string reply(const std::string& line) {
        std::vector<std::string> lines = command(line);
        return lines.empty() ? std::string() : lines.back();
    }
    CommandServer& operator*() { return *server; }
    CommandServer* operator->() { return server.get(); }
    CommandContext& context() { return server->context(); }

private:
    int fds[2] = {-1, -1};
    std::unique_ptr<Connection> connection;
    std::unique_ptr<CommandServer> server;
};

}  // namespace qlntest
