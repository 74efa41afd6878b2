#include "web/CommandChannel.h"

#include "foundation/Exception.h"

#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kBufferBytes = 65536;
constexpr int kLineMax = 16384;

unsigned byteAt(std::string_view text, size_t at) { return static_cast<unsigned char>(text[at]); }

// The length of the UTF-8 sequence at `at` and its code in code; 0 when
// the bytes there are no such sequence.
size_t utf8Sequence(std::string_view text, size_t at, unsigned& code) {
    unsigned first = byteAt(text, at);
    size_t length = first >= 0xF0 && first < 0xF8 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    code = first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned next = byteAt(text, at + i);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
}  // namespace

std::string commandWord(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned code = byteAt(text, i);
        size_t length = code < 0x80 ? 1 : utf8Sequence(text, i, code);
        if (length == 4) {
            // Beyond what an escape can carry: the bytes go as they are.
            out.append(text.substr(i, 4));
            i += 4;
            continue;
        }
        if (length == 0) {
            code = byteAt(text, i);
            length = 1;
        }
        i += length;
        char escape[8];
        if (code > 32 && code < 127 && code != '%')
            out += static_cast<char>(code);
        else if (code <= 0xFF)
            out.append(escape, static_cast<size_t>(snprintf(escape, sizeof escape, "%%%02X", code)));
        else
            out.append(escape, static_cast<size_t>(snprintf(escape, sizeof escape, "%%u%04X", code)));
    }
    return out;
}

std::string decodedName(std::string_view word) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        bool longForm = word[i] == '%' && i + 1 < word.size() && word[i + 1] == 'u';
        size_t digits = longForm ? 4 : 2, at = i + (longForm ? 2 : 1);
        unsigned code = 0;
        bool escaped = word[i] == '%' && at + digits <= word.size();
        for (size_t d = 0; escaped && d < digits; ++d) {
            int value = hexValue(word[at + d]);
            escaped = value >= 0;
            code = code * 16 + static_cast<unsigned>(std::max(value, 0));
        }
        if (!escaped) {
            out += word[i++];
            continue;
        }
        appendUtf8(out, code);
        i = at + digits;
    }
    return out;
}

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

void CommandChannel::shutDown() { shutdown(fd, SHUT_RDWR); }
