// One HTTP/1.0 answer: status, header lines, a body text and an optional
// file that follows it, with conditional answers for files; also the
// content-type table and the access-log line.
#pragma once

#include "foundation/File.h"
#include "foundation/PrintWriter.h"
#include "foundation/String.h"
#include "web/HTTPRequest.h"

#include <cstdint>
#include <ctime>

class HTTPResponse {
public:
    // Sets the reason phrase too for 200, 301, 304, 400, 401, 403, 404, 409, 413, 500, 501 and 503.
    void setStatusCode(int code);
    void setLocation(const String& url);
    void setContent(const String& text, const String& type);
    // A further header line, such as "Set-Cookie: ..." (without its line end).
    void addHeader(const String& line) { extraHeaderLines.append(line).append("\r\n"); }
    // A file not newer than ifModifiedSince becomes "304 Not Modified" without
    // a body; otherwise the file follows the body. mimeTable is the text of
    // the "mime.types" file. Throws "Cannot open " + path.
    void setFile(const String& path, time_t ifModifiedSince, std::string_view mimeTable);
    String errorPage() const;

    static HTTPResponse redirect(const String& url);
    static HTTPResponse forbidden();
    static HTTPResponse notFound();
    static HTTPResponse notImplemented();

    // The header, then (unless headOnly) the body and the file. Throws "timeout".
    void send(PrintWriter& writer, bool headOnly = false);

    int statusCode() const { return statusCode_; }
    const String& reasonPhrase() const { return reasonPhrase_; }
    const String& body() const { return body_; }
    int64_t bytesSent() const { return bytesSent_; }

private:
    int statusCode_ = 200;
    String reasonPhrase_{"OK"};
    String locationLine;
    String contentLengthLine;
    String contentTypeLine;
    String lastModifiedLine;
    String extraHeaderLines;
    String body_;
    FileHandle file;
    int64_t fileSize = 0;
    int64_t bytesSent_ = 0;
};

// The type of a path's extension in the text of a "mime.types" file;
// "application/octet-stream" when it is not listed.
String mimeType(const String& path, std::string_view mimeTable);
// The RFC 1123 form: "Mon, 01 Mar 2004 00:00:00 GMT".
String httpDate(time_t when);
// Sends the answer (only its header to a HEAD) and logs the access; a send
// that fails is logged and the access still is.
void sendAndLog(HTTPResponse& response, const HTTPRequest& request, PrintWriter& writer, const String& peer);
// peer + " - - [YYYY-MM-DD hh:mm:ss] \"" + method uri protocol + "\" " + code + " " + bytes, at level 1.
void logAccess(const String& peer, const HTTPRequest& request, const HTTPResponse& response);
