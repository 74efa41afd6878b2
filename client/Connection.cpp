/*
 * Carries command lines, raw data and replies over one TCP connection. Outgoing lines gather in
 * queued and leave through sendQueued, while incoming bytes gather in buffer, whose unread part
 * begins at start. The reading methods take what they need from there and call fill for more; fill
 * sends the queue before it waits, so no one waits for the answer to an unsent line. A broken or
 * silent connection ends in a ConnectionError, an interrupt in a Failure with kExitCancelled.
 */
#include "client/Connection.h"

#include "client/Interrupt.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qlnburn {
namespace {

constexpr const char* kQlnpRequest = "QlnP / HTTP/1.0\r\n\r\n";
constexpr size_t kReadSize = 65536;
// Data up to this size leaves in one piece with its line: a small file costs one system call.
constexpr size_t kJoinedDataMax = 65536;
// Lines sent later leave once this much is queued.
constexpr size_t kQueuedMax = 16384;

// connect(), given up after the time-out when it is not negative; errno tells why it failed.
bool connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMilliseconds) {
    // A negative time-out leaves the waiting to the system's own blocking connect.
    if (timeoutMilliseconds < 0) return connect(fd, address, length) == 0;
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking only while connecting. On failure the flags are not put back, because the
    // caller closes the socket.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, address, length) != 0) {
        // EINPROGRESS means the attempt is still running; any other error is final.
        if (errno != EINPROGRESS) return false;
        pollfd writable{fd, POLLOUT, 0};
        int ready;
        do ready = poll(&writable, 1, timeoutMilliseconds);
        while (ready < 0 && errno == EINTR);
        // poll sets no errno when the time runs out, and the caller builds its message from errno.
        if (ready == 0) errno = ETIMEDOUT;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        // A writable socket only shows that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    // Blocking again, since the reads and writes on this socket do not handle EAGAIN and would
    // take it for a lost connection.
    fcntl(fd, F_SETFL, flags);
    return true;
}

}  // namespace

Connection::Connection(const std::string& host, int port, bool waitForGreeting, int connectMilliseconds) {
    addrinfo hints{};
    // IPv4 addresses only.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0)
        throw ConnectionError("cannot find the server " + host + ": " + gai_strerror(error));
    std::string failure = "no address";
    // Tries the addresses in turn until one connects; failure keeps the reason of the last failed
    // attempt for the message.
    for (addrinfo* address = found; address && fd_ < 0; address = address->ai_next) {
        int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        if (connectWithin(fd, address->ai_addr, address->ai_addrlen, connectMilliseconds)) {
            fd_ = fd;
        } else {
            failure = strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    // An interrupt can break off the connecting; it is then reported as a cancellation and not as
    // an unreachable server.
    if (fd_ < 0 && interrupt::pending()) throw Failure("cancelled", kExitCancelled);
    if (fd_ < 0) throw ConnectionError("cannot connect to " + host + ":" + service + ": " + failure);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Each command waits for its reply, so a short line must not wait for the acknowledgement of the last one.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!waitForGreeting) sendBytes(kQlnpRequest, strlen(kQlnpRequest));
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

// The only place that reads the socket. It makes one read of at most kReadSize bytes, which may
// hold part of a line or several; a negative time-out waits without limit.
Connection::Fill Connection::fill(int timeoutMilliseconds) {
    // A reply can only come for what has left.
    sendQueued();
    // Drops what was read once it is the larger part, so a long stream of sectors stays in a small buffer.
    if (start > 0 && start * 2 >= buffer.size()) {
        buffer.erase(0, start);
        start = 0;
    }
    // Ctrl-C ends any wait for the server that no job loop watches; the
    // handler's wake-up pipe catches a signal that came before the wait began.
    pollfd ready[2] = {{fd_, POLLIN, 0}, {interrupt::fd(), POLLIN, 0}};
    int result;
    do result = poll(ready, 2, timeoutMilliseconds);
    while (result < 0 && errno == EINTR && !interrupt::pending());
    // Data that is already there is still read first; the interrupt counts only when the socket
    // has nothing to offer.
    if (ready[0].revents == 0 && interrupt::pending()) throw Failure("cancelled", kExitCancelled);
    if (result == 0) return Fill::Timeout;
    if (result < 0) throw ConnectionError(std::string("poll failed: ") + strerror(errno));
    char data[kReadSize];
    ssize_t count;
    do count = read(fd_, data, sizeof data);
    while (count < 0 && errno == EINTR);
    // A read error is treated like an orderly end, so callers see one kind of closed connection.
    if (count <= 0) return Fill::Closed;
    buffer.append(data, count);
    return Fill::Data;
}

// For callers that cannot go on without more data: it returns only after bytes have arrived.
void Connection::need(int timeoutMilliseconds) {
    switch (fill(timeoutMilliseconds)) {
    case Fill::Data: return;
    case Fill::Timeout: throw ConnectionError("the server did not answer in time");
    case Fill::Closed: throw ConnectionError("the connection to the server was lost");
    }
}

// The time-out applies to each wait for data, not to the line as a whole. An empty line comes back
// as an empty string.
std::string Connection::readLine(int timeoutMilliseconds) {
    for (;;) {
        size_t end = buffer.find('\n', start);
        if (end != std::string::npos) {
            std::string line = buffer.substr(start, end - start);
            // Bytes after the line stay in buffer for the next call, be it readLine or readBytes.
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        need(timeoutMilliseconds);
    }
}

void Connection::readBytes(char* data, size_t length) {
    while (buffer.size() - start < length) need(-1);
    memcpy(data, buffer.data() + start, length);
    start += length;
}

// Here the closing of the connection is the expected end. The time-out covers the whole answer, so
// a server that sends a little at a time cannot stretch it.
std::string Connection::readToEnd(int timeoutMilliseconds, size_t maxBytes) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (Fill got = Fill::Data; got != Fill::Closed;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        got = left > 0 ? fill(static_cast<int>(left)) : Fill::Timeout;
        if (got == Fill::Timeout) throw ConnectionError("the server did not answer in time");
        // Checked after each read, so the unread data exceeds the limit by at most one read before
        // this throws.
        if (buffer.size() - start > maxBytes) throw ConnectionError("the server's answer is too long");
    }
    std::string rest = buffer.substr(start);
    start = buffer.size();
    return rest;
}

// Tells whether readLine would return at once, without touching the socket.
bool Connection::lineBuffered() const { return buffer.find('\n', start) != std::string::npos; }

void Connection::sendLine(const std::string& line, std::string_view data) {
    enqueue(line, data);
    sendQueued();
}

// For lines whose replies are read later. They leave with the next sendLine, sendBytes or fill, or
// once kQueuedMax is reached.
void Connection::sendLater(const std::string& line, std::string_view data) {
    enqueue(line, data);
    if (queued.size() >= kQueuedMax) sendQueued();
}

void Connection::enqueue(const std::string& line, std::string_view data) {
    // The newline counts towards the limit as well.
    if (line.size() + 1 > kCommandLineMax)
        throw Failure("a command line of " + std::to_string(line.size()) + " bytes is longer than the server takes");
    // A newline inside the text would start a second command. The cast keeps the bytes of UTF-8
    // letters, negative where char is signed, from counting as control characters.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 32) throw Failure("a command line with a control character");
    queued.append(line).push_back('\n');
    if (data.size() <= kJoinedDataMax) {
        queued.append(data);
        return;
    }
    // Larger data is not copied into the queue; its own line has to leave first so that the order
    // holds.
    sendQueued();
    writeAll(data.data(), data.size());
}

void Connection::sendQueued() {
    std::string out;
    out.swap(queued);  // nothing of it goes twice, also after a failure
    writeAll(out.data(), out.size());
}

// Queued lines go first, so raw bytes do not overtake them.
void Connection::sendBytes(const char* data, size_t length) {
    sendQueued();
    writeAll(data, length);
}

void Connection::writeAll(const char* data, size_t length) {
    while (length > 0) {
        // send may take only part, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
        // return in place of a SIGPIPE that would end the process.
        ssize_t count = send(fd_, data, length, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw ConnectionError("the connection to the server was lost");
        data += count;
        length -= count;
    }
}

}  // namespace qlnburn
