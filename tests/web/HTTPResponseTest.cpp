/*
 * Checks what HTTPResponse puts on the wire, and the two helpers it relies on, mimeType and
 * httpDate. A response is first filled by setFile or redirect and then sent through a PrintWriter
 * into a socket pair, whose far end is read back as text. The status is settled while filling, the
 * count of bytes only while sending.
 */
#include "web/HTTPResponse.h"

#include "tests/common/Failure.h"
#include "tools/fixture/Files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The table mixes tabs and single blanks as separators, has a comment line and ends one line with
// \r\n, so cpp has to be found in front of a \r.
constexpr const char* kMimeTable =
    "# comment\n"
    "text/html\t\t\t\thtml htm\n"
    "image/png\t\t\t\tpng\n"
    "application/x-tar tar\n"
    "image/svg+xml svg svgz\n"
    "text/x-c++src c++ cpp\r\n";

// What a response sends, read from the far end of a socket pair.
std::string sent(HTTPResponse& response, bool headOnly = false) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        // The inner block ends the writer's life before its descriptor is closed below. Nothing
        // reads until then, so the response has to fit the socket's buffer.
        PrintWriter writer(fds[0]);
        response.send(writer, headOnly);
    }
    ::close(fds[0]);
    std::string text;
    char buffer[4096];
    // The loop ends because the sending descriptor is closed. Were it left open, the read would
    // wait forever.
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[1]);
    return text;
}

}  // namespace

TEST(MimeType, FindsTheExtensionAsAWholeWordOfTheTable) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a/logo.png", "image/png"},   {"x.svgz", "image/svg+xml"}, {"x.svg", "image/svg+xml"},
        {"x.cpp", "text/x-c++src"},     {"x.tar", "application/x-tar"},
        {"x.PNG", "application/octet-stream"},  // case matters
        {"x.ng", "application/octet-stream"},   // only whole words count
        {"x.text", "application/octet-stream"},
    };
    // In the row x.text the word occurs in the table only as part of a type, which does not count
    // as an extension.
    for (const Case& c : cases) EXPECT_EQ(mimeType(c.path, kMimeTable), c.type) << c.path;
}

TEST(HTTPResponse, FilesCarryTheirTypeDateAndLengthAndAreNotSentAgainWhenUnchanged) {
    qlntest::TempDir temp;
    std::string dir = temp.path();
    std::string page = dir + "/page.html";
    writeText(page, "<p>hi</p>");
    writeText(dir + "/notes", "plain");
    // Both the access and the modification time are set to 1 March 2004, 00:00:00 GMT, to make
    // Last-Modified predictable.
    utimbuf times{1078099200, 1078099200};
    ASSERT_EQ(::utime(page.c_str(), &times), 0);

    HTTPResponse fresh;
    fresh.setFile(page, 0, "text/plain html\n");  // the table cannot change a page's type
    std::string text = sent(fresh);
    EXPECT_EQ(text, "HTTP/1.0 200 OK\r\nServer: Quillon/2.6.91b\r\nConnection: close\r\nContent-Length: 9\r\n"
                    "Content-Type: text/html\r\nLast-Modified: Mon, 01 Mar 2004 00:00:00 GMT\r\n\r\n<p>hi</p>");
    // Only the body counts, nine characters here, and not the head.
    EXPECT_EQ(fresh.bytesSent(), 9);

    HTTPResponse unchanged;
    // A file dated exactly at the given time counts as unchanged and gets a 304 without body or
    // length. One second earlier, as below, gives the full 200.
    unchanged.setFile(page, 1078099200, kMimeTable);
    EXPECT_EQ(sent(unchanged), "HTTP/1.0 304 Not Modified\r\nServer: Quillon/2.6.91b\r\nConnection: close\r\n\r\n");
    HTTPResponse changed;
    changed.setFile(page, 1078099199, kMimeTable);
    EXPECT_EQ(changed.statusCode(), 200);

    HTTPResponse plain;
    plain.setFile(dir + "/notes", 0, kMimeTable);
    // A name without an extension is served as plain text. With headOnly the body is left out, so
    // bytesSent stays 0.
    EXPECT_NE(sent(plain, true).find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(plain.bytesSent(), 0);

    writeText(dir + "/page.js", "run();");
    HTTPResponse script;
    script.setFile(dir + "/page.js", 0, "");  // no table lists scripts
    EXPECT_NE(sent(script, true).find("Content-Type: text/javascript\r\n"), std::string::npos);

    HTTPResponse missing;
    // A file that cannot be opened fails in setFile, before anything is sent.
    EXPECT_EQ(qlntest::messageOf([&] { missing.setFile(dir + "/none.css", 0, kMimeTable); }), "Cannot open " + dir + "/none.css");
}

TEST(HTTPResponse, RedirectsAndErrorsCarryTheirPage) {
    HTTPResponse moved = HTTPResponse::redirect("/doc/");
    std::string text = sent(moved);
    EXPECT_TRUE(text.starts_with("HTTP/1.0 301 Moved Permanently\r\nLocation: /doc/\r\nServer: ")) << text;
    EXPECT_NE(text.find("<body><h1>Error 301: Moved Permanently</h1></body>"), std::string::npos);
    EXPECT_EQ(HTTPResponse::notImplemented().errorPage(),
              "<html>\n<head><title>Not Implemented</title></head>\n<body><h1>Error 501: Not Implemented</h1></body>\n</html>\n");
}

TEST(HTTPDate, IsTheRfc1123Form) {
    EXPECT_EQ(httpDate(1078099200), "Mon, 01 Mar 2004 00:00:00 GMT");
    EXPECT_EQ(httpDate(1709251199), "Thu, 29 Feb 2024 23:59:59 GMT");
}
