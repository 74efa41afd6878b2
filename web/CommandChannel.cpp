/*
 * Speaks a line protocol over one connected socket: a command goes out, then lines come in until
 * one that begins with OK or ERR closes the reply. Lines and raw bytes are read through the same
 * stream, so a caller must take them in the order the server sends them. Writers are serialized by
 * writeLock, while readers have no lock.
 */
#include "web/CommandChannel.h"

#include "foundation/Exception.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kBufferBytes = 65536;
constexpr int kLineMax = 16384;
}  // namespace

std::string CommandChannel::Line::replyText() const {
    size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

CommandChannel::CommandChannel(int fd) : fd(fd), in(fd, kBufferBytes) {}

CommandChannel::~CommandChannel() { close(fd); }

bool CommandChannel::sendLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    return sendBytes(text.data(), text.size());
}

bool CommandChannel::sendBytes(const char* data, size_t length) {
    MutexGuard guard(writeLock);
    while (length > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<CommandChannel::Line> CommandChannel::readLine() {
    std::optional<String> line = in.readLine(kLineMax);
    if (!line) return std::nullopt;
    return Line{line->str()};
}

CommandChannel::Reply CommandChannel::readReply() {
    Reply reply;
    for (;;) {
        std::optional<Line> line = readLine();
        if (!line) throw Exception("the command connection has ended");
        // An ERR is returned like an OK, so callers check ok(). "100 a" followed by "OK done"
        // gives one entry in lines and "OK done" as final.
        if (line->final()) {
            reply.final = std::move(*line);
            return reply;
        }
        reply.lines.push_back(std::move(*line));
    }
}

CommandChannel::Reply CommandChannel::command(std::string_view line, std::string_view bytes) {
    if (!sendLine(line) || !sendBytes(bytes.data(), bytes.size())) throw Exception("the command connection has ended");
    return readReply();
}

bool CommandChannel::readBytes(char* data, size_t length) {
    for (size_t done = 0; done < length;) {
        int n = in.read(data, static_cast<int>(done), static_cast<int>(length - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Leaves the descriptor open until the destructor, so a thread still reading cannot meet a reused
// number.
void CommandChannel::shutDown() { shutdown(fd, SHUT_RDWR); }
