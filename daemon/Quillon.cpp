#include "daemon/Quillon.h"

#include "config/Config.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <chrono>
#include <optional>
#include <poll.h>

namespace {
// A peer that spoke first sends its request head within this time and its
// first line within a command line's length; a peer that does neither is
// dropped before it holds memory or a thread for long.
constexpr size_t kRequestLineMax = Server::kLineMax;

// The request head as the peer sent it, up to its empty line; nothing when
// the first line is too long or the head does not arrive in time. It is
// read from the command stream, so that commands sent right after a "QlnP"
// head stay buffered for the command server.
std::optional<String> readRequestLine(InStream& stream, int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string first;
    bool firstDone = false;
    int lineLength = 0;
    for (char c;;) {
        if (stream.buffered() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{stream.fd(), POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                theLog().log(3, "request head not received in time");
                return std::nullopt;
            }
        }
        if (stream.read(&c, 0, 1) != 1) break;
        if (c == '\n') {
            if (lineLength == 0) break;
            firstDone = true;
            lineLength = 0;
        } else if (c != '\r') {
            ++lineLength;
            if (firstDone) continue;
            if (first.size() >= kRequestLineMax) {
                theLog().log(3, "request line too long");
                return std::nullopt;
            }
            first.push_back(c);
        }
    }
    return String(std::move(first));
}
}  // namespace

void Quillon::run() {
    try {
        if (connection->byteStream().available(kDetectionMilliseconds))
            serveRequest();
        else
            serveCommands();
    } catch (const Exception& e) {
        theLog().log(1, "Exception: " + e.message());
    }
    theLog().debugLog("threads", "terminated");
}

void Quillon::serveCommands() {
    ServerPro server(*connection);
    server.run();
    theLog().log(5, "~ServerPro()");
}

// A peer that spoke first: only the method that asks for a command connection
// is served for now; the web pages answer "Not Implemented".
void Quillon::serveRequest() {
    std::optional<String> head = readRequestLine(connection->in(), theConfig().getActiveInt("requestTimeout"));
    if (!head) {
        connection->drop();
        return;
    }
    const String& request = *head;
    int blank = request.indexOf(" ");
    String method = blank < 0 ? request : request.substring(0, blank);
    if (method.equalsIgnoreCase("QlnP")) {
        serveCommands();
        return;
    }
    static constexpr std::string_view kNotImplemented =
        "HTTP/1.0 501 Not Implemented\r\nContent-Type: text/html\r\n\r\n"
        "<html>\n<head><title>Not Implemented</title></head>\n"
        "<body><h1>Error 501: Not Implemented</h1></body>\n</html>\n";
    connection->write(kNotImplemented.data(), static_cast<int>(kNotImplemented.size()));
}
