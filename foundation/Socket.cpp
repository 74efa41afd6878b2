#include "foundation/Socket.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kInputStreamSize = 16384;
constexpr int kByteStreamSize = 4096;
constexpr int kDrainChunk = 4096;
}  // namespace

Connection::Connection(int fd, int drainSilenceMilliseconds)
    : fd_(fd),
      drainSilenceMilliseconds_(drainSilenceMilliseconds),
      byteStream_(std::make_unique<BufferedInputStream>(fd, kByteStreamSize)),
      in_(std::make_unique<InStream>(fd, kInputStreamSize)) {}

Connection::~Connection() {
    byteStream_.reset();
    in_.reset();
    if (fd_ < 0) return;
    // Let the peer read the last reply: stop writing, then read until the peer
    // closes or stays silent, so the close does not reset the connection.
    int unread = 0;
    if (peerDone && ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::shutdown(fd_, SHUT_WR);
    char discard[kDrainChunk];
    while (waitForDescriptor(fd_, POLLIN, drainSilenceMilliseconds_) > 0) {
        ssize_t n = ::read(fd_, discard, sizeof discard);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd_);
    fd_ = -1;
}

void Connection::drop() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

const String& Connection::getPeerAddress() {
    // The peer of a connection never changes: asked once it has answered.
    if (peerKnown) return peerAddress;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char text[256];
        const char* converted = nullptr;
        if (address.ss_family == AF_INET)
            converted = ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
        else if (address.ss_family == AF_INET6)
            converted = ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
        if (converted) peerAddress = String(converted);
        peerKnown = converted != nullptr;
    }
    return peerAddress;
}

int Connection::write(const char* data, int length) {
    // The total written, also after several partial writes, so that callers
    // can compare it with the length they asked for.
    int written = 0;
    while (written < length) {
        ssize_t n = ::write(fd_, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<int>(n);
    }
    return written;
}

bool Connection::writeAll(iovec* pieces, int count) {
    while (count > 0) {
        ssize_t n = ::writev(fd_, pieces, std::min(count, IOV_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Skips what went out, which may end inside a piece.
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

ServerSocket::ServerSocket(int port, int bindAttempts) : port_(port), fd_(-1) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Exception("socket() failed");

    int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        theLog().log(1, "SO_REUSEADDR activated");
    } else {
        int error = errno;
        theLog().log(1, String("set SO_REUSEADDR: errno = ") + error + " <" + std::strerror(error) + ">");
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (int attempt = 1;; ++attempt) {
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        int error = errno;
        if (attempt >= bindAttempts) {
            ::close(fd_);
            fd_ = -1;
            throw Exception(String("cannot bind socket to port ") + port);
        }
        // The listener is made before the log is open: the wait is told on standard error.
        fprintf(stderr, "cannot bind socket to port %d <%s>, trying again in a second\n", port, std::strerror(error));
        ::sleep(1);
    }
    if (port == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) port_ = ntohs(address.sin_port);
    }

    if (::listen(fd_, kListenBacklog) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw Exception("listen() failed");
    }
}

ServerSocket::~ServerSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Connection> ServerSocket::accept() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A reply written in pieces must not wait for the peer's delayed
            // acknowledgement of the first piece.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return std::make_unique<Connection>(fd);
        }
        // A signal, or a peer that gave up before it was accepted, is no
        // failure of the listening socket.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        throw Exception(String("accept() failed on port ") + port_);
    }
}
