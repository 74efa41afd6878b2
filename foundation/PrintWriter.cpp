#include "foundation/PrintWriter.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr const char* kDebugTopic = "PrintWriter::write";

void logErrno(const char* call, int error) {
    Log& log = theLog();
    if (log.debugEnabled(kDebugTopic))
        log.debugLog(kDebugTopic, String(call) + ": errno = " + error + " <" + std::strerror(error) + ">");
}
}  // namespace

PrintWriter::PrintWriter(int fd, int timeoutSeconds) : fd(-1), timeoutSeconds(timeoutSeconds) {
    // A close-on-exec duplicate, so that no tool started later inherits the socket.
    this->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (this->fd < 0) {
        int error = errno;
        throw Exception::format("PrintWriter::PrintWriter: dup %d %s", error, std::strerror(error));
    }
}

PrintWriter::~PrintWriter() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

ssize_t PrintWriter::writeSome(const char* data, int length) {
    // A blocking write of a large block would wait for the whole block and
    // never see the time-out; a socket is therefore written without waiting,
    // as much as fits. Other descriptors (pipes) are written plainly.
    ssize_t n;
    do {
        n = isSocket ? ::send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT) : ::write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == ENOTSOCK) {
            // Written plainly after the wait that every plain write has.
            isSocket = false;
            errno = EAGAIN;
        }
    } while (n < 0 && errno == EINTR);
    return n;
}

void PrintWriter::write(const char* data, int offset, int length) {
    if (fd < 0) return;
    const char* next = data + offset;
    // A socket is waited for only when it is full: an answer that fits costs
    // one call. A plain write could block, so it always comes after the wait.
    bool full = false;
    while (length > 0) {
        if (full || !isSocket) {
            int ready = waitForDescriptor(fd, POLLOUT, timeoutSeconds * 1000);
            if (ready < 0) logErrno("select", errno);  // and try the write anyway
            if (ready == 0) throw Timeout();
        }
        ssize_t n = writeSome(next, length);
        full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full) continue;
        if (n < 0) {
            logErrno("write", errno);
            return;
        }
        if (n == 0) return;
        next += n;
        length -= static_cast<int>(n);
    }
}

int64_t PrintWriter::sendFile(int fileFd, int64_t length) {
    if (fd < 0) return 0;
    // Without waiting, as for write(); the flag is the connection's, so it is put back.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    struct RestoreFlags {
        int fd, flags;
        ~RestoreFlags() {
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
        }
    } restore{fd, flags};
    constexpr int64_t kChunk = 1 << 20;
    off_t sent = 0;
    while (sent < length) {
        int ready = waitForDescriptor(fd, POLLOUT, timeoutSeconds * 1000);
        if (ready < 0) logErrno("select", errno);
        if (ready == 0) throw Timeout();
        // sendfile moves sent on by what it sent.
        ssize_t n = ::sendfile(fd, fileFd, &sent, static_cast<size_t>(std::min(length - sent, kChunk)));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) {
            logErrno("sendfile", errno);
            break;
        }
        if (n == 0) break;
    }
    return sent;
}
