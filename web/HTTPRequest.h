// One HTTP/1.0 request head as the web front end reads it: the method, URI
// and protocol, and the headers it uses. The head is read from the
// connection's command stream, so that commands sent after a "QlnP" head stay
// there for the command server.
#pragma once

#include "foundation/Exception.h"
#include "foundation/InStream.h"
#include "foundation/String.h"

#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

// The languages a browser asks for, sorted by falling quality.
class AcceptLanguage {
public:
    static constexpr int kMax = 20;

    struct Entry {
        String language;  // two lower-case letters
        String country;   // two upper-case letters, or two blanks
        int quality;      // 0..100
        bool hasCountry() const { return country != "  "; }
        // "de" or "de_DE", as the translated file names carry it.
        String suffix() const { return hasCountry() ? language + "_" + country : language; }
    };

    // One list word such as "de-DE;q=0.8"; malformed words are ignored.
    void add(std::string_view word);
    const std::vector<Entry>& entries() const { return list; }

private:
    std::vector<Entry> list;
};

// A head that did not arrive in time or grew beyond its limits: the peer is
// dropped unanswered, so that it cannot hold a connection thread or memory.
class HeadLimit : public Exception {
public:
    using Exception::Exception;
};

class HTTPRequest {
public:
    static constexpr int kHeadMilliseconds = 10000;
    static constexpr int kHeadBytes = 64 * 1024;
    static constexpr int kRequestLineMax = 1024;

    // Reads and parses one head. Throws "method expected", "URI expected",
    // "protocol expected", "EOL expected", ": expected", "invalid integer <..>",
    // and at the limits HeadLimit "request head not received in time",
    // "request line too long" or "request head too long".
    // A method other than GET, HEAD, POST, PUT, DELETE and QlnP ends the
    // reading after the method; a bare "QlnP" line is a whole head.
    explicit HTTPRequest(InStream& stream, int headMilliseconds = kHeadMilliseconds, int headBytes = kHeadBytes);

    bool isMethod(std::string_view name) const { return method.equalsIgnoreCase(name); }

    String method;
    String uri;
    String protocol;
    String host;       // the first word of the "Host" header
    String authority;  // the whole "Host" header: name and port
    String origin;     // the "Origin" header, as the browser wrote it
    String referer;    // the "Referer" header, as the browser wrote it
    String cookie;          // the "Cookie" header
    String sessionToken;    // the "X-Quillon-Token" header of the burn page's requests
    String lastEventId;     // the "Last-Event-ID" header of a reconnecting event stream
    String forwardedProto;  // the "X-Forwarded-Proto" header of the TLS proxy
    AcceptLanguage acceptLanguage;
    int64_t contentLength = 0;
    time_t ifModifiedSince = 0;  // 0: absent or incomplete
};

// The seconds since 1970 of an RFC 1123 date given as the header's words
// ("Mon" "," "01" "Mar" "2004" "00" ":" "00" ":" "00" "GMT"); 0 when words
// are missing or the year is before 1970. Throws "invalid integer <..>".
time_t parseHttpDate(const std::vector<String>& words);
