// The listening socket and an accepted connection with its two input
// streams and its graceful close.
#pragma once

#include "foundation/BufferedInputStream.h"
#include "foundation/InStream.h"
#include "foundation/String.h"

#include <memory>
#include <sys/uio.h>

class Connection {
public:
    // The graceful close waits this long for the peer to fall silent.
    static constexpr int kDrainSilenceMilliseconds = 10000;

    // Takes ownership of the connected descriptor.
    explicit Connection(int fd, int drainSilenceMilliseconds = kDrainSilenceMilliseconds);
    // Shuts writing down, drains the peer for up to 10 seconds of silence,
    // closes (see expectNothingMore).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    BufferedInputStream& byteStream() { return *byteStream_; }
    InStream& in() { return *in_; }
    // The peer's dotted address; "unknown" (or the last address found) when it cannot be asked.
    const String& getPeerAddress();
    // Closes at once, without the graceful drain: for a peer that is owed
    // nothing and might never fall silent.
    void drop();
    // The peer has sent all it was to send: the close then waits for it only
    // while bytes of it are unread (closing on them would reset the
    // connection before the peer has read the answer).
    void expectNothingMore() { peerDone = true; }
    // Writes all bytes, retrying on EINTR; on another error the count so far.
    int write(const char* data, int length);
    // Writes all the pieces in as few gathered writes as the system allows;
    // false on an error. The pieces are used up as they are written.
    bool writeAll(iovec* pieces, int count);

private:
    int fd_;
    int drainSilenceMilliseconds_;
    std::unique_ptr<BufferedInputStream> byteStream_;
    std::unique_ptr<InStream> in_;
    String peerAddress{"unknown"};
    bool peerKnown = false;
    bool peerDone = false;
};

class ServerSocket {
public:
    static constexpr int kBindAttempts = 600;
    // Larger than the historical 5, so that a burst of clients connecting at
    // once is queued by the kernel instead of being made to retry.
    static constexpr int kListenBacklog = 128;

    // Binds to the port on all local IPv4 addresses, retrying once a second.
    // Port 0 binds a free port chosen by the system; port() then names it.
    // Throws "socket() failed", "cannot bind socket to port N", "listen() failed".
    explicit ServerSocket(int port, int bindAttempts = kBindAttempts);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Waits for the next connection (close-on-exec, without Nagle's delay). An interrupted accept or a
    // peer that gave up before it was accepted is retried; other failures
    // throw "accept() failed on port N".
    std::unique_ptr<Connection> accept();
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int port_;
    int fd_;
};
