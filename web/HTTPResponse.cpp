/*
 * Builds one answer as ready header lines plus a body text or an open file, and writes it to the
 * client. The setters fill the lines, each with its own line end, and send() joins them in a fixed
 * order, so a line that was not set leaves no trace. The status code has to be set before
 * errorPage() is called, which takes its text from the code and phrase. sendAndLog() joins sending
 * and the access log, which needs the byte count that send() leaves behind.
 */
#include "web/HTTPResponse.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"

#include <sys/stat.h>

namespace {
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void HTTPResponse::setStatusCode(int code) {
    statusCode_ = code;
    switch (code) {
    case 200: reasonPhrase_ = "OK"; break;
    case 301: reasonPhrase_ = "Moved Permanently"; break;
    case 304: reasonPhrase_ = "Not Modified"; break;
    case 400: reasonPhrase_ = "Bad Request"; break;
    case 401: reasonPhrase_ = "Unauthorized"; break;
    case 403: reasonPhrase_ = "Forbidden"; break;
    case 404: reasonPhrase_ = "Not Found"; break;
    case 409: reasonPhrase_ = "Conflict"; break;
    case 413: reasonPhrase_ = "Payload Too Large"; break;
    case 500: reasonPhrase_ = "Internal Server Error"; break;
    case 501: reasonPhrase_ = "Not Implemented"; break;
    case 503: reasonPhrase_ = "Service Unavailable"; break;
    // Another code keeps the phrase that was set before.
    default: break;
    }
}

void HTTPResponse::setLocation(const String& url) { locationLine = "Location: " + url + "\r\n"; }

void HTTPResponse::setContent(const String& text, const String& type) {
    contentLengthLine = String("Content-Length: ") + text.length() + "\r\n";
    contentTypeLine = "Content-Type: " + type + "\r\n";
    body_ = text;
}

void HTTPResponse::setFile(const String& path, time_t ifModifiedSince, std::string_view mimeTable) {
    struct stat info;
    // A modification time equal to the client's date counts as unchanged, since the client sends
    // back the Last-Modified it was given. A date of 0, which stands for an absent header, lets a
    // file changed after 1970 go out in full. If stat() fails, opening the file below reports it.
    if (::stat(path.cString(), &info) == 0 && ifModifiedSince >= info.st_mtime) {
        setStatusCode(304);
        contentLengthLine = contentTypeLine = body_ = String();
        return;
    }
    file.reset(openForReading(path));
    // Size and date are read again from the open file, so they belong to the file that is sent
    // even if the path was replaced meanwhile.
    if (::fstat(fileno(file.get()), &info) != 0) throw Exception("Cannot open " + path);
    fileSize = info.st_size;
    // The length counts the file alone, so the body has to be empty when a file is set.
    contentLengthLine = String("Content-Length: ") + static_cast<long long>(fileSize) + "\r\n";
    String type;
    // These fixed types come before the table. A path without a dot, its directories included,
    // counts as plain text.
    if (path.endsWith(".html")) type = "text/html";
    else if (path.endsWith(".css")) type = "text/css";
    // Scripts go out as scripts, also where no "mime.types" lists them.
    else if (path.endsWith(".js")) type = "text/javascript";
    else if (path.endsWith(".jar")) type = "application/x-jar";
    else if (path.endsWith(".jnlp")) type = "application/x-java-jnlp-file";
    // The shipped logo shows also where no "mime.types" lists it.
    else if (path.endsWith(".svg")) type = "image/svg+xml";
    else if (path.endsWith(".properties") || path.indexOf('.') < 0) type = "text/plain";
    else type = mimeType(path, mimeTable);
    contentTypeLine = "Content-Type: " + type + "\r\n";
    lastModifiedLine = "Last-Modified: " + httpDate(info.st_mtime) + "\r\n";
}

String HTTPResponse::errorPage() const {
    return String("<html>\n<head><title>") + reasonPhrase_ + "</title></head>\n<body><h1>Error " + statusCode_ + ": " +
           reasonPhrase_ + "</h1></body>\n</html>\n";
}

HTTPResponse HTTPResponse::redirect(const String& url) {
    HTTPResponse response;
    response.setStatusCode(301);
    response.setLocation(url);
    response.setContent(response.errorPage(), "text/html");
    return response;
}

HTTPResponse HTTPResponse::forbidden() {
    HTTPResponse response;
    response.setStatusCode(403);
    response.setContent(response.errorPage(), "text/html");
    return response;
}

HTTPResponse HTTPResponse::notFound() {
    HTTPResponse response;
    response.setStatusCode(404);
    response.setContent(response.errorPage(), "text/html");
    return response;
}

HTTPResponse HTTPResponse::notImplemented() {
    HTTPResponse response;
    response.setStatusCode(501);
    response.setContent(response.errorPage(), "text/html");
    return response;
}

void HTTPResponse::send(PrintWriter& writer, bool headOnly) {
    String head = String("HTTP/1.0 ") + statusCode_ + " " + reasonPhrase_ + "\r\n" + locationLine + "Server: " +
                  kProgramName + "/" + kVersion + "\r\n" + "Connection: close\r\n" + contentLengthLine +
                  contentTypeLine + lastModifiedLine + extraHeaderLines + "\r\n";
    // A HEAD gets the same header, with the length of the content it does not receive; bytesSent_
    // stays 0.
    if (headOnly) {
        writer.write(head);
        return;
    }
    // A small answer leaves in one write with its header.
    head.append(body_);
    writer.write(head);
    // Counts the content without the header. If sendFile() throws, the count stays at the body's
    // length.
    bytesSent_ = body_.length();
    if (file) bytesSent_ += writer.sendFile(fileno(file.get()), fileSize);
}

// Looks for the extension as a whole word that is not at the start of the table. In "image/png
// png" the match at 6 follows '/' and is passed over; the match at 10 follows a blank and ends the
// text, so the line's first word, "image/png", is the result. The first such match wins, and case
// matters.
String mimeType(const String& path, std::string_view mimeTable) {
    int dot = path.lastIndexOf(".");
    std::string_view extension = dot < 0 ? path.view() : path.view().substr(static_cast<size_t>(dot) + 1);
    if (extension.empty()) return "application/octet-stream";
    for (size_t at = mimeTable.find(extension); at != std::string_view::npos; at = mimeTable.find(extension, at + 1)) {
        if (at == 0 || !isBlankOrTab(mimeTable[at - 1])) continue;
        size_t after = at + extension.size();
        if (after < mimeTable.size() && !isBlankOrTab(mimeTable[after]) && mimeTable[after] != '\n' &&
            mimeTable[after] != '\r')
            continue;
        size_t lineStart = mimeTable.rfind('\n', at);
        lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        size_t typeEnd = lineStart;
        while (typeEnd < at && !isBlankOrTab(mimeTable[typeEnd])) ++typeEnd;
        return String(mimeTable.substr(lineStart, typeEnd - lineStart));
    }
    return "application/octet-stream";
}

String httpDate(time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The names come from the tables above because strftime would use those of the current locale.
    // A date with a four-digit year has 29 characters and fits the buffer with its end mark.
    std::tm t;
    gmtime_r(&when, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                  kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// After a method that HTTPRequest does not support, URI and protocol are empty in this line.
void logAccess(const String& peer, const HTTPRequest& request, const HTTPResponse& response) {
    theLog().log(1, peer + " - - [" + localTimeText(time(nullptr), "%Y-%m-%d %H:%M:%S") + "] \"" + request.method + " " +
                        request.uri + " " + request.protocol + "\" " + response.statusCode() + " " +
                        static_cast<long long>(response.bytesSent()));
}

void sendAndLog(HTTPResponse& response, const HTTPRequest& request, PrintWriter& writer, const String& peer) {
    try {
        response.send(writer, request.isMethod("HEAD"));
    } catch (const Exception& e) {
        theLog().log(2, e.message());
    }
    // Logged after sending, because bytesSent() has its value only then. The code is the one meant
    // for the client, even when sending failed.
    logAccess(peer, request, response);
}
