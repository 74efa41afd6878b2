// One TCP connection to a Quillon server: opened either with the "QlnP"
// request, which makes the server greet at once, or as a silent client that
// the server greets after its protocol detection. Reads lines and raw bytes
// from one buffer, so image data that follows a line is not lost.
#pragma once

#include "client/Failure.h"
#include "client/ReplyLine.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qlnburn {

// The server's longest command line, line feed included.
constexpr size_t kCommandLineMax = 1024;

class Connection {
public:
    // Connects to host:port (a name or an IPv4 address); an address that
    // does not take the connection within connectMilliseconds (>= 0) is given up.
    Connection(const std::string& host, int port, bool waitForGreeting, int connectMilliseconds = -1);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A line without its line end; timeoutMilliseconds < 0 waits for ever.
    std::string readLine(int timeoutMilliseconds = -1);
    ReplyLine readReply(int timeoutMilliseconds = -1) { return parseReplyLine(readLine(timeoutMilliseconds)); }
    void readBytes(char* data, size_t length);
    // Everything up to the end of the connection; a Failure when it has not
    // ended within the time-out or brings more than maxBytes.
    std::string readToEnd(int timeoutMilliseconds, size_t maxBytes);
    // A whole line is already buffered, so readLine will not block.
    bool lineBuffered() const;

    // Refuses (as a Failure) lines that the server would cut or reject, before
    // anything is sent. The data that the line announces follows it.
    void sendLine(const std::string& line, std::string_view data = {});
    // As sendLine, for a line whose reply is read later: such lines leave
    // together once they fill a block, and before any read or other send,
    // so that many small files cost few sends and segments.
    void sendLater(const std::string& line, std::string_view data = {});
    void sendBytes(const char* data, size_t length);

    int fd() const { return fd_; }

private:
    enum class Fill { Data, Timeout, Closed };
    Fill fill(int timeoutMilliseconds);
    // Data, or a ConnectionError for the time-out and the end.
    void need(int timeoutMilliseconds);

    // Checks the line and puts it with its data behind the queued ones;
    // data too large to copy leaves at once, after them.
    void enqueue(const std::string& line, std::string_view data);
    void sendQueued();
    void writeAll(const char* data, size_t length);

    int fd_ = -1;
    std::string queued;  // lines sent later, not yet written
    std::string buffer;
    size_t start = 0;  // first unread byte of buffer
};

}  // namespace qlnburn
