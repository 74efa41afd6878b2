#include "foundation/Socket.h"
#include "tests/common/Failure.h"
#include "tests/foundation/TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <vector>

namespace {

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain listening socket without SO_REUSEADDR that keeps a port busy.
int occupyFreePort(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool closeOnExec(int fd) { return ::fcntl(fd, F_GETFD) & FD_CLOEXEC; }

bool noDelay(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on;
}

}  // namespace

TEST(ServerSocket, AcceptsLoopbackConnectionsWithTheirPeerAddress) {
    ServerSocket server(0, 1);
    ASSERT_GT(server.port(), 0);
    EXPECT_TRUE(closeOnExec(server.fd()));
    int client = connectTo(server.port());
    ASSERT_GE(client, 0);
    auto connection = server.accept();
    EXPECT_TRUE(closeOnExec(connection->fd()));
    // Replies leave in pieces; without this the last piece waits for the peer's delayed ACK.
    EXPECT_TRUE(noDelay(connection->fd()));
    EXPECT_EQ(connection->getPeerAddress(), "127.0.0.1");
    EXPECT_EQ(connection->write("hello\n", 6), 6);
    char buffer[16];
    EXPECT_EQ(::read(client, buffer, sizeof buffer), 6);
    ::write(client, "QlnP x\n", 7);
    auto line = connection->in().readLine(1024);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "QlnP x");
    ::close(client);
}

TEST(ServerSocket, ServesManyClientsConnectingAtOnce) {
    ServerSocket server(0, 1);
    std::vector<int> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(connectTo(server.port()));
    for (int fd : clients) ASSERT_GE(fd, 0);
    for (size_t i = 0; i < clients.size(); ++i) {
        auto connection = server.accept();
        ::close(clients[i]);
    }
}

// Standard error goes into a pipe while it lives: the socket's notices of
// a busy port can be awaited and counted.
class ErrorNotices {
public:
    ErrorNotices() {
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        saved = ::dup(2);
        ::dup2(pipe[1], 2);
    }
    ~ErrorNotices() {
        restore();
        ::close(pipe[0]);
    }
    // Waits for the next notice of a busy port.
    bool awaitNotice() {
        for (char c; ::read(pipe[0], &c, 1) == 1;) {
            text += c;
            if (c == '\n') return text.rfind("trying again in a second\n") == text.size() - 25;
        }
        return false;
    }
    // The notices written so far, once standard error is back.
    int count() {
        restore();
        for (char c; ::read(pipe[0], &c, 1) == 1;) text += c;
        int notices = 0;
        for (size_t at = 0; (at = text.find("trying again in a second\n", at)) != std::string::npos; ++at) ++notices;
        return notices;
    }

private:
    void restore() {
        if (saved < 0) return;
        ::dup2(saved, 2);
        ::close(saved);
        ::close(pipe[1]);
        saved = -1;
    }
    int pipe[2] = {-1, -1};
    int saved = -1;
    std::string text;
};

TEST(ServerSocket, GivesUpAfterItsBindAttemptsWhileThePortIsBusy) {
    int port = 0;
    int holder = occupyFreePort(port);
    ErrorNotices notices;
    EXPECT_EQ(qlntest::messageOf([&] { ServerSocket server(port, 2); }), "cannot bind socket to port " + std::to_string(port));
    EXPECT_EQ(notices.count(), 1);  // one pause between the two attempts
    ::close(holder);
}

TEST(ServerSocket, BindsAtTheNextAttemptOnceTheBusyPortIsFree) {
    int port = 0;
    int holder = occupyFreePort(port);
    ErrorNotices notices;
    std::thread release([&] {
        if (notices.awaitNotice()) ::close(holder);
    });
    std::unique_ptr<ServerSocket> server;
    EXPECT_NO_THROW(server = std::make_unique<ServerSocket>(port, 5));
    release.join();
    EXPECT_EQ(notices.count(), 1);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->port(), port);
}

TEST(Connection, CloseLetsThePeerReadTheLastReply) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread peer([&] {
        // Only after the reply has arrived, so that the write never meets a closed peer.
        char reply[7];
        for (size_t got = 0; got < sizeof reply;) {
            ssize_t n = ::read(sv[1], reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(sv[1]);  // the peer goes away: the close ends at once
    });
    auto connection = std::make_unique<Connection>(sv[0]);
    connection->write("OK bye\n", 7);
    auto start = std::chrono::steady_clock::now();
    connection.reset();
    EXPECT_LT(secondsSince(start), 1.0);
    peer.join();
}

// The peer sends each piece after the close has read the one before, and it
// closes only once the close has returned, so neither load nor luck decides.
TEST(Connection, PeerThatKeepsSendingDelaysTheCloseOnlyUntilItFallsSilent) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<bool> sawEnd{false}, peerClosed{false};
    std::atomic<int> sent{0};
    std::promise<void> closed;
    std::thread peer([&, returned = closed.get_future()] {
        for (int i = 0; i < 8; ++i) {
            if (::send(sv[1], "noise", 5, MSG_NOSIGNAL) == 5) ++sent;
            // The next piece goes once the closing side has read this one.
            for (int unread = 1; unread > 0 && ::ioctl(sv[0], FIONREAD, &unread) == 0;) std::this_thread::yield();
        }
        char c;
        sawEnd = ::read(sv[1], &c, 1) == 0;  // the server shut its side down
        returned.wait_for(std::chrono::seconds(20));
        peerClosed = true;
        ::close(sv[1]);
    });
    auto start = std::chrono::steady_clock::now();
    {
        Connection connection(sv[0], 1000);
    }
    double elapsed = secondsSince(start);
    EXPECT_FALSE(peerClosed);  // the close ended on the silence, not on the peer's close
    closed.set_value();
    peer.join();
    EXPECT_EQ(sent, 8);        // the sending went on while the close waited
    EXPECT_GE(elapsed, 1.0);   // and then a whole window of silence
    EXPECT_TRUE(sawEnd);
}

TEST(Connection, PeerAddressOfASocketWithoutInternetPeerStaysUnknown) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::close(sv[1]);
    Connection connection(sv[0], 10);
    EXPECT_EQ(connection.getPeerAddress(), "unknown");
}

TEST(Connection, DefaultCloseWaitsTenSecondsOfSilence) {
    EXPECT_EQ(Connection::kDrainSilenceMilliseconds, 10000);
    EXPECT_EQ(ServerSocket::kBindAttempts, 600);
}

TEST(Connection, WritesManyPiecesInOrderBeyondOneGatheredWrite) {
    // More pieces than one writev takes, of sizes that do not line up with it.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::string expected;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back(std::string(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26)));
    std::vector<iovec> pieces;
    for (std::string& text : texts) {
        expected += text;
        pieces.push_back({text.data(), text.size()});
    }
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
    });
    {
        Connection connection(ends[0], 0);
        EXPECT_TRUE(connection.writeAll(pieces.data(), static_cast<int>(pieces.size())));
    }
    reader.join();
    ::close(ends[1]);
    EXPECT_EQ(received, expected);
}
