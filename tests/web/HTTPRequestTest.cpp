/*
 * Feeds request heads through a socket pair into HTTPRequest and checks the members its
 * constructor fills in. The constructor reads the stream only as far as the head goes, so the
 * tests also look at what is left for the next reader. The last tests cover heads that are
 * malformed, stall or never end, which make the constructor throw.
 */
#include "web/HTTPRequest.h"

#include "foundation/Exception.h"
#include "tests/common/Failure.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket pair whose far end has sent the bytes and, unless kept open, closed.
class Peer {
public:
    // The bytes are written before anything reads them, on the same thread, so they have to fit
    // the socket's buffer or the write would block for good.
    explicit Peer(const std::string& bytes, bool keepOpen = false) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Shutting down only the sending side lets the reader see the end of input after the last
        // byte. With keepOpen the reader waits for more instead, which the stall test needs.
        if (!keepOpen) ::shutdown(fds[1], SHUT_WR);
        stream = std::make_unique<InStream>(fds[0], 16384);
    }
    ~Peer() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    InStream& in() { return *stream; }
    // What is left in the stream after the head.
    std::string rest() {
        std::string text;
        char buffer[256];
        // This reads until the end of input, so it would not finish on a peer that was kept open.
        for (int n; (n = stream->read(buffer, 0, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int fds[2];
    std::unique_ptr<InStream> stream;
};

// Writes the entries in their stored order as "de=100 fr=80", so that one comparison covers order,
// spelling and quality.
std::string languages(const HTTPRequest& request) {
    std::string text;
    for (const AcceptLanguage::Entry& entry : request.acceptLanguage.entries())
        text += (text.empty() ? "" : " ") + entry.suffix().str() + "=" + std::to_string(entry.quality);
    return text;
}

}  // namespace

TEST(HTTPRequest, ReadsTheRequestLineAndTheHeadersItUses) {
    Peer peer("GET /a HTTP/1.0\r\nHost: h:8080\r\nContent-Length: 12\r\nX-Other: a, b\r\n"
              "Origin: http://h:8080\r\nReferer: http://h:8080/config/x.html?a=b:c\r\n\r\nbody");
    HTTPRequest request(peer.in());
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.uri, "/a");
    EXPECT_EQ(request.protocol, "HTTP/1.0");
    // The Host header fills two members: host without the port, and authority with it, which is
    // what an Origin is compared against.
    EXPECT_EQ(request.host, "h");
    EXPECT_EQ(request.authority, "h:8080");
    EXPECT_EQ(request.origin, "http://h:8080");
    EXPECT_EQ(request.referer, "http://h:8080/config/x.html?a=b:c");
    EXPECT_EQ(request.contentLength, 12);
    EXPECT_EQ(peer.rest(), "body");
}

TEST(HTTPRequest, ReadsTheBurnPagesUploadsRemovalsAndTheirHeaders) {
    for (const char* method : {"PUT", "DELETE"}) {
        // The cookie value contains "; " and "=", and has to arrive whole.
        Peer peer(std::string(method) + " /burn/api/file?path=a%20b HTTP/1.0\r\nCookie: theme=dark; qlnsession=0123abcd\r\n"
                  "X-Quillon-Token: 89ef\r\nLast-Event-ID: 17\r\nX-Forwarded-Proto: https\r\nContent-Length: 3\r\n\r\nabc");
        HTTPRequest request(peer.in());
        EXPECT_EQ(request.method, method);
        EXPECT_EQ(request.uri, "/burn/api/file?path=a%20b");
        EXPECT_EQ(request.cookie, "theme=dark; qlnsession=0123abcd");
        EXPECT_EQ(request.sessionToken, "89ef");
        EXPECT_EQ(request.lastEventId, "17");
        EXPECT_EQ(request.forwardedProto, "https");
        EXPECT_EQ(request.contentLength, 3);
        // The three body bytes stay in the stream although Content-Length is known: the
        // constructor does not read the body.
        EXPECT_EQ(peer.rest(), "abc");
    }
}

TEST(HTTPRequest, JoinsAUriWithSchemeAndPortAndSplitsLongWords) {
    std::string longWord(1500, 'x');
    // The head mixes line ends: a lone \n, a lone \r and a closing pair of \n are all taken.
    Peer peer("GET http://h:81/x HTTP/1.0\nLine-Endings: lone\rHost: " + longWord + "\n\n");
    HTTPRequest request(peer.in());
    EXPECT_EQ(request.uri, "http://h:81/x");
    EXPECT_EQ(request.protocol, "HTTP/1.0");
    // A word is cut at 1024 characters, so the first 1024 of the 1500 become the host and the rest
    // does not show up in it.
    EXPECT_EQ(request.host, std::string(1024, 'x'));
}

TEST(HTTPRequest, OtherMethodsStopAfterTheMethod) {
    Peer peer("FOO /x HTTP/1.0\r\n\r\n");
    HTTPRequest request(peer.in());
    EXPECT_EQ(request.method, "FOO");
    EXPECT_EQ(request.uri, "");
    // Reading stops right at the end of the unknown method, so even the blank before the URI is
    // still in the stream.
    EXPECT_EQ(peer.rest(), " /x HTTP/1.0\r\n\r\n");
}

TEST(HTTPRequest, BothFormsOfTheCommandRequestLeaveTheCommandsThatFollow) {
    // The short form is the bare word and a line end, the long one a full request head with its
    // blank line. In both, the login line that follows must not be swallowed, as it is the first
    // command.
    for (const std::string& head : {std::string("QlnP\r\n"), std::string("qlnp\n"),
                                    std::string("QlnP / HTTP/1.0\r\nHost: x\r\n\r\n")}) {
        Peer peer(head + "login a b\n");
        HTTPRequest request(peer.in());
        EXPECT_TRUE(request.isMethod("QlnP")) << head;
        EXPECT_EQ(peer.rest(), "login a b\n") << head;
    }
}

TEST(HTTPRequest, OrdersLanguagesByQualityKeepingTheHeaderOrderOnTies) {
    Peer peer("GET / HTTP/1.0\r\nAccept-Language: de-DE, en;q=0.5, fr;q=0.8, pt_br;q=0.75, x, 1a, de-1x, es;q=0.8\r\n\r\n");
    // No q counts as 100. fr and es tie at 80 and stay in header order, and pt_br is normalised to
    // pt_BR. The entries x, 1a and de-1x are not well-formed languages and are dropped.
    EXPECT_EQ(languages(HTTPRequest(peer.in())), "de_DE=100 fr=80 es=80 pt_BR=75 en=50");
}

TEST(HTTPRequest, AQualityWithALongWholePartCountsAsOne) {
    // The whole part has far more digits than an integer type holds. It must neither overflow nor
    // fail, and de ends up at 100, ahead of en.
    Peer peer("GET / HTTP/1.0\r\nAccept-Language: en;q=0.5, de;q=04444444444444444444441.5\r\n\r\n");
    EXPECT_EQ(languages(HTTPRequest(peer.in())), "de=100 en=50");
}

TEST(HTTPRequest, KeepsTheFirstTwentyLanguages) {
    std::string list;
    // Builds 25 two-letter languages, aa, ba, ca up to ya. The twentieth starts with t, hence "ta"
    // as the last one kept.
    for (char c = 'a'; c < 'a' + 25; ++c) list += std::string(list.empty() ? "" : ", ") + c + "a";
    Peer peer("GET / HTTP/1.0\r\nAccept-Language: " + list + "\r\n\r\n");
    HTTPRequest request(peer.in());
    ASSERT_EQ(request.acceptLanguage.entries().size(), 20u);
    EXPECT_EQ(request.acceptLanguage.entries().back().language, "ta");
}

TEST(HTTPRequest, ReadsIfModifiedSinceAsSecondsSince1970) {
    struct Case {
        const char* value;
        time_t seconds;
    } cases[] = {
        {"Mon, 01 Mar 2004 00:00:00 GMT", 1078099200},
        {"01 Mar 2004 00:00:01 GMT", 1078099201},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Mon, 01 Xyz 2004 00:00:00 GMT", 1101859200},  // an unknown month counts as December
        {"Mon, 01 Mar 2004 00:00", 0},                  // incomplete: ignored
        {"Mon, 01 Mar 1969 00:00:00 GMT", 0},
    };
    // A date that is incomplete or lies before 1970 gives 0, while a day that is no number makes
    // the constructor throw, as the next test shows.
    for (const Case& c : cases) {
        Peer peer(std::string("GET / HTTP/1.0\r\nIf-Modified-Since: ") + c.value + "\r\n\r\n");
        EXPECT_EQ(HTTPRequest(peer.in()).ifModifiedSince, c.seconds) << c.value;
    }
}

TEST(HTTPRequest, MalformedHeadsFailWithTheirMessage) {
    struct Case {
        const char* head;
        const char* message;
    } cases[] = {
        {"", "method expected"},
        {"\r\n", "method expected"},
        {"GET\r\n", "URI expected"},
        {"GET /x\r\n", "protocol expected"},
        {"GET /x HTTP/1.0 more\r\n", "EOL expected"},
        {"GET /x HTTP/1.0\r\nHost h\r\n\r\n", ": expected"},
        {"GET /x HTTP/1.0\r\nHost: h\r\n", ": expected"},
        {"GET /x HTTP/1.0\r\nIf-Modified-Since: Mon, xx Mar 2004 00:00:00 GMT\r\n\r\n", "invalid integer <xx>"},
        {"GET /x HTTP/1.0\r\nContent-Length: many\r\n\r\n", "invalid integer <many>"},
    };
    for (const Case& c : cases) {
        // The peer is closed after its bytes, so a head that breaks off fails at once at the end
        // of input instead of waiting.
        Peer peer(c.head);
        EXPECT_EQ(qlntest::messageOf([&] { HTTPRequest request(peer.in()); }), c.message) << c.head;
    }
}

TEST(HTTPRequest, APeerThatStallsOrSendsHeadersForeverIsDropped) {
    // Kept open, so that only the time limit in the second argument can end the wait.
    Peer stalled("GET /x HTTP/1.0\r\nHost:", true);
    EXPECT_EQ(qlntest::messageOf([&] { HTTPRequest request(stalled.in(), 50); }), "request head not received in time");

    // The head grows past 66 * 1024 = 67584 bytes and so exceeds the limit of 65536 passed below.
    // The long time limit there makes sure that the size is what ends the reading.
    std::string endless = "GET /x HTTP/1.0\r\n";
    while (endless.size() < 66 * 1024) endless += "X-Filler: some text to fill the head\r\n";
    Peer flooding(endless, true);
    EXPECT_EQ(qlntest::messageOf([&] { HTTPRequest request(flooding.in(), 10000, 64 * 1024); }), "request head too long");

    // No blank or line end ever closes this URI, and the request line has a limit of its own that
    // applies with the default arguments.
    Peer endlessLine("GET /" + std::string(2000, 'a'), true);
    EXPECT_EQ(qlntest::messageOf([&] { HTTPRequest request(endlessLine.in()); }), "request line too long");
}
