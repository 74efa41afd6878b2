#include "daemon/Quillon.h"

#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace {
// The request head as the peer sent it, up to its empty line. It is read
// from the command stream, so that commands sent right after a "QlnP" head
// stay buffered for the command server.
String readRequestLine(InStream& stream) {
    String first;
    bool firstDone = false;
    int lineLength = 0;
    for (char c; stream.read(&c, 0, 1) == 1;) {
        if (c == '\n') {
            if (lineLength == 0) break;
            firstDone = true;
            lineLength = 0;
        } else if (c != '\r') {
            ++lineLength;
            if (!firstDone) first.append(c);
        }
    }
    return first;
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
    String request = readRequestLine(connection->in());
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
