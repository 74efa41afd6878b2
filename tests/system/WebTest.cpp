// The web front end of the real daemon: the URL space, templates and
// translations, the status tables, the status port and the mends that keep
// client-chosen texts and paths in their place.
#include "WebClient.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utime.h>

using namespace qlntest;

namespace {

// Sets access and modification time alike, in whole seconds. A failed ASSERT_EQ returns from this
// helper only, so the calling test records the failure and runs on.
void setTime(const std::string& path, time_t when) {
    utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// A server with the shipped pages.
class Web : public ::testing::Test {
protected:
    // Each test calls this itself rather than through SetUp, because the options differ and the
    // daemon takes them when it is built. The pages are copied after that, since the target
    // directory is asked of the daemon. The copy overwrites files of the same name, so a test
    // writes its own pages after this call.
    void start(DaemonOptions options = {}) {
        daemon = std::make_unique<Daemon>(std::move(options));
        copyWebPages(*daemon);
    }
    int port() const { return daemon->port(); }
    // Null until start() has run; port() and the directory lookups dereference it without a check.
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(Web, DirectoriesRedirectAndTheStartPageIsTheStatusPage) {
    start();
    Answer moved = get(port(), "/config");
    EXPECT_EQ(moved.statusLine(), "HTTP/1.0 301 Moved Permanently");
    EXPECT_TRUE(moved.has("\r\nLocation: /config/\r\n")) << moved.head;

    // Without an interval in the query neither address may carry a refresh tag. The absence of
    // "<i18n>" shows that each translation tag was resolved.
    for (const char* uri : {"/", "/index.html"}) {
        Answer start = get(port(), uri);
        EXPECT_EQ(start.statusLine(), "HTTP/1.0 200 OK") << uri;
        EXPECT_TRUE(start.has("<h1>Server status</h1>")) << uri;
        EXPECT_TRUE(start.has("<td bgcolor=\"#FFFFFF\">free</td>")) << start.body;
        EXPECT_FALSE(start.has("<i18n>")) << uri;
        EXPECT_FALSE(start.has("http-equiv=\"Refresh\"")) << uri;
    }
    // The interval appears twice in the tag: as the delay, and in the address to load next.
    // Without the second, the reloaded page would have no interval and the refreshing would stop
    // after one round.
    Answer refreshing = get(port(), "/status.html?interval=30");
    EXPECT_TRUE(refreshing.has("<meta http-equiv=\"Refresh\" content=\"30; url=/status.html?interval=30\">")) << refreshing.body;
    // The client's Host header once chose where the page went next.
    Answer elsewhere = request(port(), "GET /status.html?interval=30 HTTP/1.0\r\nHost: evil.example:80\r\n\r\n");
    EXPECT_TRUE(elsewhere.has("content=\"30; url=/status.html?interval=30\">")) << elsewhere.body;
    EXPECT_FALSE(elsewhere.has("evil.example"));
}

TEST_F(Web, LanguagesChooseTranslationsAndMarkOutdatedOnes) {
    start();
    std::string http = daemon->dir("http");
    writeFile(http + "/page.html", "<html><head></head><body>English <i18n>k1</i18n></body></html>\n");
    writeFile(http + "/page_de.html", "<html><head></head><body>Deutsch <i18n>k1</i18n> <i18n>k2</i18n> <i18n>k3</i18n></body></html>\n");
    // The three keys are spread so that each one proves a step of the lookup. k1 is in de_DE and
    // de and must come from de_DE, k2 is in de and the general file and must come from de, and k3
    // is only in the general file.
    writeFile(http + "/messages_de_DE", "k1 = eins-DE\n");
    writeFile(http + "/messages_de", "k1 = eins\nk2 = zwei\n");
    // Appended, because the shipped file holds the texts of the other pages. The temporary stream
    // closes at the end of the statement, so the text is on disk before the first request.
    std::ofstream(http + "/messages", std::ios::app) << "k3 = three\nk2 = two\n";
    // This time lies in 2001, long before page.html was written a moment ago, which makes the
    // German page older than its original and therefore outdated.
    setTime(http + "/page_de.html", 1000000000);

    Answer german = get(port(), "/page.html", "Accept-Language: de-DE, de;q=0.9\r\n");
    EXPECT_TRUE(german.has("Deutsch eins-DE zwei three")) << german.body;
    EXPECT_TRUE(german.has("Translation outdated")) << german.body;
    EXPECT_TRUE(german.has("<a href=\"page_en.html\">")) << german.body;

    // The test writes no page_en.html: the suffix asks for the original, page.html. The header
    // still picks the message files, so English text appears with the German k1.
    Answer original = get(port(), "/page_en.html", "Accept-Language: de-DE, de;q=0.9\r\n");
    EXPECT_TRUE(original.has("English eins-DE")) << original.body;
    EXPECT_FALSE(original.has("Translation outdated"));

    // German is accepted too, but at a lower quality value, so English wins. The test gives k1 no
    // general text, and the key itself is shown.
    Answer english = get(port(), "/page.html", "Accept-Language: en, de;q=0.5\r\n");
    EXPECT_TRUE(english.has("English k1")) << english.body;  // the English file needs no translation

    // A minute ahead makes the translation clearly newer than page.html, however close together
    // the two files were written.
    setTime(http + "/page_de.html", time(nullptr) + 60);
    EXPECT_FALSE(get(port(), "/page.html", "Accept-Language: de\r\n").has("Translation outdated"));
}

// Pages and message files are kept between requests, and read again once
// they change. A translation may hold keys of its own; an unknown key stays
// as it is, an unclosed tag loses its opening.
TEST_F(Web, TranslationsNestAndEditedPagesShowWithTheNextRequest) {
    start();
    std::string http = daemon->dir("http");
    // The brackets keep the four cases apart in one page. With the messages below, k gives "one",
    // nested gives "<i18n>k</i18n>-deep" and from that "one-deep", none has no entry and stays,
    // and the last tag is never closed.
    writeFile(http + "/page.html", "<html><head></head><body>[<i18n>k</i18n>] [<i18n>nested</i18n>] [<i18n>none</i18n>] "
                                   "[<i18n>tail]</body></html>\n");
    std::ofstream(http + "/messages", std::ios::app) << "k = one\nnested = <i18n>k</i18n>-deep\n";
    Answer first = get(port(), "/page.html");
    EXPECT_TRUE(first.has("[one] [one-deep] [none] [tail]")) << first.body;

    // Both files change right after the first request, perhaps within the same second. No wait is
    // put in between, so the next answer must already show both edits.
    writeFile(http + "/page.html", "<html><head></head><body>edited <i18n>k</i18n></body></html>\n");
    std::string messages = readFile(http + "/messages");
    // 7 is the length of "k = one". If the text were not found, replace() would throw on the npos
    // position instead of leaving the file unchanged unnoticed.
    messages.replace(messages.find("k = one"), 7, "k = eins");
    writeFile(http + "/messages", messages);
    Answer edited = get(port(), "/page.html");
    EXPECT_TRUE(edited.has("edited eins")) << edited.body;
}

// The status page's template with its includes and texts is kept between
// requests: its tables are made anew each time, and another language, an
// edited include or message file gets a page of its own.
TEST_F(Web, TheKeptStatusPageFollowsItsTablesLanguagesAndFiles) {
    start();
    std::string http = daemon->dir("http");
    // Label and value cell are matched as one text, so that a 0 or 1 elsewhere on the page cannot
    // satisfy the checks.
    const std::string connections = "Connections</td><td bgcolor=\"#FFFFFF\">";
    Answer first = get(port(), "/status.html");
    EXPECT_TRUE(first.has("<h1>Server status</h1>")) << first.body;
    EXPECT_TRUE(first.has(connections + "0</td>"));
    {
        // The greeting is read before the page is fetched, so the daemon has taken up this session
        // by the time it counts. The web requests do not count themselves: the first page showed
        // 0, and this one shows 1. The block's end closes the client.
        Client client(port());
        client.greeting();
        Answer counted = get(port(), "/status.html");
        EXPECT_TRUE(counted.has(connections + "1</td>")) << counted.body;
    }
    Answer german = get(port(), "/status.html", "Accept-Language: de\r\n");
    EXPECT_TRUE(german.has("<h1>Serverstatus</h1>")) << german.body;
    EXPECT_TRUE(german.has("Verbindungen</td><td bgcolor=\"#FFFFFF\">"));

    // Neither of the two edited files is the requested page: one is an include, the other holds
    // its texts. A kept page that watched only status.html would miss both.
    std::ofstream(http + "/header", std::ios::app) << "<p>edited header</p>\n";
    std::string messages = readFile(http + "/messages");
    // 29 is the length of the whole line, 13 + 3 + 13. Only the text to the right of the equals
    // sign changes; the key must stay, since the page looks the text up by it.
    messages.replace(messages.find("Server status = Server status"), 29, "Server status = Status of the server");
    writeFile(http + "/messages", messages);
    Answer edited = get(port(), "/status.html");
    EXPECT_TRUE(edited.has("<p>edited header</p>")) << edited.body;
    EXPECT_TRUE(edited.has("<h1>Status of the server</h1>"));
    EXPECT_FALSE(edited.has("<i18n>"));
}

// The footer names this version and links to the server's own About page,
// or to the address the administrator set, as text.
TEST_F(Web, TheFooterLinksToTheAboutPageUnlessTheAdministratorSetsAnAddress) {
    start();
    Answer english = get(port(), "/status.html");
    EXPECT_TRUE(english.has("Quillon 2.6.91b &middot; <a href=\"/about.html\">About</a></footer>")) << english.body;
    EXPECT_TRUE(get(port(), "/status.html", "Accept-Language: de\r\n").has("<a href=\"/about.html\">Über</a>"));
    // The author is named in the page's language, as part of its sentence.
    Answer about = get(port(), "/about.html", "Accept-Language: de\r\n");
    EXPECT_TRUE(std::regex_search(about.body, std::regex("Geschrieben von <a href=\"[^\"]+\">den Quillon-Entwicklern</a>")))
        << about.body;
    // The image tool of large files is named with the version its check found.
    EXPECT_TRUE(std::regex_search(about.body, std::regex(">xorrisofs</a></td>\\s*<td[^>]*>xorriso [0-9]+\\.[0-9]+")))
        << about.body;

    // Ends the first daemon before the second is built. The assignment in start() alone would
    // construct the new one while the old one still exists.
    daemon.reset();
    // The address holds an ampersand and quotes, so it needs escaping both in the href attribute,
    // where a bare quote would end the value, and in the visible link text.
    start(DaemonOptions{.settings = {{"footerLink", "https://burn.example.org/?a=1&b=\"x\""}}});
    Answer set = get(port(), "/status.html");
    EXPECT_TRUE(set.has("<a href=\"https://burn.example.org/?a=1&amp;b=&quot;x&quot;\">"
                        "https://burn.example.org/?a=1&amp;b=&quot;x&quot;</a></footer>"))
        << set.body;
}

TEST_F(Web, FilesAnswerConditionalAndHeadRequests) {
    start();
    // This is 1 March 2004, 00:00:00 GMT. As 2004 is a leap year, one second earlier is 29
    // February, 23:59:59, the date used in the last conditional request.
    setTime(daemon->dir("http") + "/default.css", 1078099200);
    Answer css = get(port(), "/default.css");
    EXPECT_TRUE(css.has("\r\nContent-Type: text/css\r\n")) << css.head;
    EXPECT_TRUE(css.has("\r\nLast-Modified: Mon, 01 Mar 2004 00:00:00 GMT")) << css.head;
    EXPECT_FALSE(css.body.empty());

    // A date equal to the file's time counts as not modified, while one a single second older gets
    // the file. The two requests fix the boundary from both sides.
    Answer same = get(port(), "/default.css", "If-Modified-Since: Mon, 01 Mar 2004 00:00:00 GMT\r\n");
    EXPECT_EQ(same.statusLine(), "HTTP/1.0 304 Not Modified");
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(get(port(), "/default.css", "If-Modified-Since: Sun, 29 Feb 2004 23:59:59 GMT\r\n").statusLine(),
              "HTTP/1.0 200 OK");

    // request() reads until the server closes, so an empty body here means that nothing followed
    // the blank line.
    Answer head = request(port(), "HEAD /status.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_TRUE(head.has("\r\nContent-Type: text/html\r\n"));
    EXPECT_EQ(head.body, "");
}

TEST_F(Web, RefusesPathsOutsideUnknownPagesAndOtherMethods) {
    start();
    // The logged texts end with a space after the status, so the code is matched as a whole.
    // DELETE and PATCH both get 501, but the log differs: DELETE keeps its path and protocol,
    // while for PATCH both are empty, which leaves the two spaces.
    struct Case {
        std::string raw;
        std::string status;
        std::string logged;  // the access-log line's end
    } cases[] = {
        {"GET /../config/config HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "\"GET /../config/config HTTP/1.0\" 404 "},
        {"GET /a/..%2f HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "\"GET /a/..%2f HTTP/1.0\" 404 "},
        {"GET status.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "\"GET status.html HTTP/1.0\" 404 "},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "\"GET /missing.html HTTP/1.0\" 404 "},
        {"DELETE /status.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "\"DELETE /status.html HTTP/1.0\" 501 "},
        {"PATCH /status.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "\"PATCH  \" 501 "},
        // The status page takes its steering form; other pages take no posts.
        {"POST /about.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         "\"POST /about.html HTTP/1.0\" 501 "},
        // A settings form for a page that does not exist.
        {"POST /config/missing.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         "\"POST /config/missing.html HTTP/1.0\" 501 "},
        {"POST /cgi-bin/none HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         "\"POST /cgi-bin/none HTTP/1.0\" 501 "},
    };
    for (const Case& c : cases) {
        Answer answer = request(port(), c.raw);
        EXPECT_EQ(answer.statusLine(), c.status) << c.raw;
        EXPECT_TRUE(daemon->waitForOutput("127.0.0.1 - - [")) << c.raw;
        // Waits instead of looking once, because the log line may reach the output after the
        // client has read its answer.
        EXPECT_TRUE(daemon->waitForOutput(c.logged)) << c.raw;
    }
}

TEST_F(Web, ClientChosenTextsShowAsText) {
    // A job of a client whose user name and project texts carry markup.
    TempDir logDir;
    // Fields are separated by spaces, so an underscore stands for a space within a project text:
    // the last field must show as "files" @PORT@, quotes included.
    writeFile(logDir.path() + "/sessions",
              "20240501 12:30:05 <b>eve</b>@10.0.0.1 00:00:10 00:00:05 1048576 CD-R OK "
              "anna bob <script>alert(1)</script> \"files\"_@PORT@\n");
    DaemonOptions options;
    options.settings["askForProjectInfo"] = "on";
    options.settings["showPeers"] = "on";
    options.environment["LOGDIR"] = logDir.path();
    start(options);

    Answer page = get(port(), "/status.html?interval=5", "");
    EXPECT_TRUE(page.has("<td bgcolor=\"#FFFFFF\">&lt;script&gt;alert(1)&lt;/script&gt;</td>")) << page.body;
    EXPECT_TRUE(page.has("&lt;b&gt;eve&lt;/b&gt;&#64;10.0.0.1")) << page.body;
    // The @ signs must arrive as character references. Left as they are, the client's text would
    // look like a page marker, and the port number could appear in its place.
    EXPECT_TRUE(page.has("&quot;files&quot; &#64;PORT&#64;")) << page.body;
    EXPECT_FALSE(page.has("<script>"));

    // @SERVER@ is filled from the request's Host header, which makes it another text chosen by the
    // client that has to be escaped.
    writeFile(daemon->dir("http") + "/host.html", "<html><body>Served as @SERVER@.</body></html>\n");
    Answer hostile = request(port(), "GET /host.html HTTP/1.0\r\nHost: <script>x\r\n\r\n");
    EXPECT_TRUE(hostile.has("Served as &lt;script&gt;x.")) << hostile.body;
    EXPECT_FALSE(hostile.has("<script>"));

    // The same record in JSON follows other rules: angle brackets and @ stay as they are, and only
    // the quotes get a backslash. HTML escaping here would show up as literal entities in a
    // program that reads the data.
    Answer json = get(port(), "/status.json");
    EXPECT_TRUE(json.has("\r\nContent-Type: application/json\r\n")) << json.head;
    EXPECT_TRUE(json.has("\"user\":\"<b>eve</b>@10.0.0.1\"")) << json.body;
    EXPECT_TRUE(json.has("\"projectInfo\":[\"anna\",\"bob\",\"<script>alert(1)</script>\",\"\\\"files\\\" @PORT@\"]"))
        << json.body;
}

TEST_F(Web, MarkersAreReplacedWhereverTheyStandAndNothingElseIs) {
    DaemonOptions options;
    // The setting itself contains markers. The last case below checks that they are replaced too
    // once the logo comment has been turned into an image tag.
    options.settings["logoURL"] = "http://@SERVER@:@PORT@/logo.png";
    start(options);
    std::string number = std::to_string(port());
    // Markers are read from left to right, and a closing @ is used up. In "@PORT@PRODUCT@" the
    // second @ ends PORT, so "PRODUCT@" has no opening and stays. "@PORT@@PRODUCT@" has an @ of
    // its own for each. @CONFIGDIR@ is replaced when a slash follows, but not in front of the
    // closing bracket.
    struct Case {
        const char* text;
        std::string shown;
    } cases[] = {
        {"@PORT@", number},
        {"@@PORT@@", "@" + number + "@"},
        {"a@b.org @PORT@", "a@b.org " + number},
        {"@PORT@@PRODUCT@", number + "Quillon"},
        {"@PORT@PRODUCT@", number + "PRODUCT@"},
        {"@CONFIGDIR@", "@CONFIGDIR@"},
        {"@CONFIGDIR@/x", daemon->dir("config") + "/x"},
        {"@SERVER@ @NOSUCH@ @PORT", "127.0.0.1 @NOSUCH@ @PORT"},
        {"<!-- logo -->", "<img align=\"right\" src=\"http://127.0.0.1:" + number + "/logo.png\" alt=\"Logo\">"},
    };
    // One file is rewritten for each case, so each request must also notice the change. The
    // brackets around the text make a surplus or lost @ at either end fail the match.
    for (const Case& c : cases) {
        writeFile(daemon->dir("http") + "/markers.html", std::string("<html><body>[") + c.text + "]</body></html>\n");
        Answer page = get(port(), "/markers.html");
        EXPECT_TRUE(page.has("[" + c.shown + "]")) << c.text << "\n" << page.body;
    }
}

TEST_F(Web, OnlyAPlainHostNameSelectsASubDirectory) {
    start();
    std::string http = daemon->dir("http");
    std::filesystem::create_directory(http + "/shop");
    writeFile(http + "/shop/hello.txt", "shop\n");
    writeFile(http + "/hello.txt", "main\n");
    // "shop:8080" shows that the port is cut off before the name is used. The dot names and the
    // one with slashes must not be followed as paths; they fall back to the main directory, whose
    // hello.txt has a different content.
    struct Case {
        const char* host;
        const char* body;
    } cases[] = {{"shop", "shop\n"}, {"shop:8080", "shop\n"}, {"..", "main\n"}, {".", "main\n"}, {"../http/shop", "main\n"}};
    for (const Case& c : cases)
        EXPECT_EQ(request(port(), std::string("GET /hello.txt HTTP/1.0\r\nHost: ") + c.host + "\r\n\r\n").body, c.body) << c.host;
}

TEST_F(Web, HistoryShowsTheNewestJobsWithTotals) {
    TempDir logDir;
    std::string record;
    // Job i has a size of i MB and each tenth one fails, so a row can be told by its number and
    // the totals can be worked out by hand.
    for (int i = 1; i <= 150; ++i)
        record += "20240501 12:30:05 anna@10.0.0.1 00:00:10 00:00:05 " + std::to_string(i * 1024 * 1024) + " CD-R " +
                  (i % 10 == 0 ? "cdrecord_failed" : "OK") + " - - - -\n";
    record += "20240501 12:30:05 anna@10.0.0.1 00:00:10 00:00:05 garbage CD-R OK - - - -\n";
    writeFile(logDir.path() + "/sessions", record);
    DaemonOptions options;
    // With 20 rows and 150 valid jobs the table runs from 150 down to 131. The checks cover both
    // ends and the first row that must be missing.
    options.settings["historyLength"] = "20";
    options.environment["LOGDIR"] = logDir.path();
    start(options);

    Answer page = get(port(), "/status.html");
    EXPECT_TRUE(page.has("<tr><td bgcolor=\"#FFFFFF\">150</td>")) << page.body;
    EXPECT_TRUE(page.has("<tr><td bgcolor=\"#FFFFFF\">131</td>"));
    EXPECT_FALSE(page.has("<tr><td bgcolor=\"#FFFFFF\">130</td>"));
    EXPECT_TRUE(page.has("cdrecord failed"));
    // 135 good jobs of 1..150 MB without every tenth: 10125 MB, 9.9 GB, all before this start.
    EXPECT_TRUE(page.has("<td bgcolor=\"#FFFFFF\">Sessions</td><td bgcolor=\"#FFFFFF\">0</td><td bgcolor=\"#FFFFFF\">135</td>"))
        << page.body;
    // The totals cover the whole file and not just the 20 rows shown. 10125 MB / 1024 is 9.89,
    // shown as 9.9 GB; the 15 failed jobs enter neither the count nor the size.
    EXPECT_TRUE(page.has("<td bgcolor=\"#FFFFFF\">Written</td><td bgcolor=\"#FFFFFF\">0 MB</td><td bgcolor=\"#FFFFFF\">9.9 GB</td>"));
}

TEST_F(Web, WithoutAStoreTheSpoolShowsQuestionMarksAndTheProblemLinksToItsHelp) {
    DaemonOptions options;
    // Neither path exists, yet the daemon must start and serve pages, since the status page is
    // where the problem is reported.
    options.settings["cdrecordSimulationPath"] = "/nonexistent/cdrecord";
    options.settings["spoolDir"] = "/nonexistent/spool";
    start(options);
    Answer page = get(port(), "/status.html");
    // A question mark says that the number is unknown, where a 0 would claim an empty spool.
    EXPECT_TRUE(page.has("<td bgcolor=\"#FFFFFF\">Projects</td><td bgcolor=\"#FFFFFF\">?</td>")) << page.body;
    EXPECT_TRUE(page.has("<td bgcolor=\"#FFFFFF\">Projects kept</td><td bgcolor=\"#FFFFFF\">?</td>"));
    EXPECT_TRUE(page.has("<b>Server Configuration Error</b>"));
    EXPECT_TRUE(page.has(">Solve...</a>"));
    Answer help = get(port(), "/config/error/help.html");
    EXPECT_EQ(help.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_TRUE(help.has("<b>Server Configuration Error</b>"));
    EXPECT_FALSE(help.has(">Solve...</a>"));  // no link to the page itself
}

TEST_F(Web, TheStatusPortRedirectsToTheStatusPage) {
    DaemonOptions options;
    // Chosen before the start, because the daemon is told the number through its settings and the
    // test needs it to connect.
    int statusPort = freePort();
    options.settings["statusPortNo"] = std::to_string(statusPort);
    options.settings["debug"] = "StatusServer";
    start(options);
    ASSERT_TRUE(daemon->waitForOutput("StatusServer started"));
    // The host name in the answer comes from the Host header and the port is the daemon's main
    // one. The requested path plays no part: /anything leads to the status page as well.
    Answer moved = request(statusPort, "GET /anything HTTP/1.0\r\nHost: h\r\n\r\n");
    EXPECT_EQ(moved.statusLine(), "HTTP/1.0 301 Moved Permanently");
    EXPECT_TRUE(moved.has("\r\nLocation: http://h:" + std::to_string(port()) + "/status.html\r\n")) << moved.head;
}

TEST_F(Web, BothFormsOfTheCommandRequestGreetAtOnce) {
    start();
    // The short form is complete after its first line, ended by CR LF or by LF alone. The long
    // form looks like an HTTP request and is complete at its blank line.
    for (const char* head : {"QlnP\r\n", "QlnP\n", "QlnP / HTTP/1.0\r\nHost: x\r\nUser-Agent: t\r\n\r\n"}) {
        // With false the client leaves the opening to the test, which sends each form by itself.
        Client client(port(), false);
        client.sendRaw(head);
        std::vector<std::string> greeting = client.greeting();
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(greeting.empty()) << head;
        EXPECT_TRUE(greeting.back().starts_with("OK")) << head << greeting.back();
        for (const std::string& line : greeting) EXPECT_FALSE(line.starts_with("ERR")) << head << line;
        EXPECT_TRUE(client.reply("quit").starts_with("OK")) << head;
    }
}

// The answer's end is a plain close only while nothing of the client's is
// unread: a client that sends more while it reads gets the whole file, not
// a reset that would throw away what it has not read yet.
TEST_F(Web, AClientThatSendsMoreWhileItReadsGetsTheWholeAnswer) {
    start();
    std::string bytes(8 << 20, 'f');
    std::ofstream(daemon->dir("http") + "/big.bin", std::ios::binary) << bytes;
    Client client(port(), false);
    // The daemon is still sending when the client sends more: the file is
    // larger than what the daemon's send buffer (4 MB at most) and this
    // small receive buffer hold.
    int small = 65536;
    // Set before the request goes out, so that the buffer is small when the file begins to arrive.
    // The 8 MB file then cannot fit into the buffers of both sides, and the daemon has to wait for
    // the client to read.
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    client.sendRaw("GET /big.bin HTTP/1.0\r\n\r\n");
    std::string text;
    char buffer[65536];
    // Reads one piece and returns true while data keeps coming. A closed connection, an error and
    // ten seconds of silence all give false, so the checks after the loop have to tell them apart.
    auto receive = [&] {
        pollfd ready{client.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return false;
        ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        return n > 0;
    };
    // The first piece proves that the daemon is already answering, so the line sent next really
    // arrives in the middle of the answer.
    ASSERT_TRUE(receive());
    client.sendRaw("more after the request\r\n");
    while (receive()) {
    }
    // A reset ends the loop just as a normal close does, and errno tells them apart. An answer cut
    // short for another reason fails the size check below.
    EXPECT_NE(errno, ECONNRESET);
    size_t split = text.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(text.size() - split - 4, bytes.size());
}

TEST_F(Web, AHeadBeyondItsSizeLimitIsDroppedUnanswered) {
    start();
    Client client(port(), false);
    client.sendRaw("GET / HTTP/1.0\r\n");
    std::string filler(100, 'x');
    std::string line = "X-Fill: " + filler + "\r\n";
    // Each line has 8 + 100 + 2 = 110 bytes, so up to 652 lines are sent, 71720 bytes in all. No
    // blank line follows, so the head never ends. The daemon may close during the loop:
    // MSG_NOSIGNAL turns the SIGPIPE that would kill the test into a failed send, and the loop
    // stops there.
    for (int sent = 0; sent < 70 * 1024; sent += static_cast<int>(line.size()))
        if (::send(client.fd(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
    // Dropped with unread bytes: the end arrives as a reset.
    pollfd ready{client.fd(), POLLIN, 0};
    // poll() reports an error or hangup even though only POLLIN is asked for, so a reset wakes it
    // as well.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char byte;
    // 0 is a close and -1 an error such as the reset; a 1 would mean that the daemon had sent an
    // answer after all.
    EXPECT_LE(::recv(client.fd(), &byte, 1, 0), 0);
    EXPECT_TRUE(daemon->waitForOutput("request head too long"));
}

TEST_F(Web, ProgramsOfTheWebDirectoryRunWithTheBodyOnTheirInput) {
    start();
    std::string bin = daemon->dir("http") + "/cgi-bin";
    std::filesystem::create_directory(bin);
    // cat copies its input until that ends, so the program finishes only if the daemon closes the
    // input once the body is through. The mode matters too: the second script lacks the execute
    // bit and must be refused.
    writeFile(bin + "/echo", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\ncat\n", 0755);
    writeFile(bin + "/plain", "#!/bin/sh\necho never\n", 0644);
    std::string body(10000, 'b');
    Answer echoed = request(port(), "POST /cgi-bin/echo HTTP/1.0\r\nContent-Length: 10000\r\n\r\n" + body);
    // The whole answer is in head: the status line and the program's own header end in a bare LF,
    // so request() finds no CR LF blank line to split at and leaves the body empty.
    EXPECT_EQ(echoed.head, "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n" + body);
    EXPECT_EQ(request(port(), "POST /cgi-bin/plain HTTP/1.0\r\nContent-Length: 0\r\n\r\n").statusLine(),
              "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(request(port(), "POST /cgi-bin HTTP/1.0\r\nContent-Length: 0\r\n\r\n").statusLine(),
              "HTTP/1.0 501 Not Implemented");
}

TEST_F(Web, LaunchFilesGetTheirArgumentsEscaped) {
    start();
    writeFile(daemon->dir("http") + "/client.jnlp",
              "<jnlp><application-desc><argument>last</argument></application-desc></jnlp>\n");
    // The query is split at the ampersand, and each part becomes an argument of its own, escaped
    // and placed before the one the file already has.
    Answer launch = get(port(), "/client.jnlp?host=a<b&x=\"1\"");
    EXPECT_TRUE(launch.has("\r\nContent-Type: application/x-java-jnlp-file\r\n")) << launch.head;
    EXPECT_TRUE(launch.has("<argument>host=a&lt;b</argument>\n\t\t<argument>x=&quot;1&quot;</argument>\n\t\t<argument>last</argument>"))
        << launch.body;
    // The launcher fetches the file again without them and still gets them.
    EXPECT_TRUE(get(port(), "/client.jnlp").has("<argument>host=a&lt;b</argument>"));
}

TEST_F(Web, ClientDownloadPagesExplainFilesThatAreNotInstalled) {
    start();
    std::string quillpad = daemon->dir("http") + "/Quillpad";
    std::filesystem::create_directories(quillpad + "/4pluginRSA");
    writeFile(quillpad + "/4pluginRSA/info.html", "<html><body>not installed</body></html>\n");
    writeFile(quillpad + "/4pluginIE.html", "<html><body>download</body></html>\n");
    // The answer to 4pluginIE.html is the text of 4pluginRSA/info.html until both the jar and a
    // version marker are there. The steps add one file at a time, so each condition is tested
    // alone.
    EXPECT_TRUE(get(port(), "/Quillpad/4pluginIE.html").has("not installed"));
    writeFile(quillpad + "/4pluginRSA/Quillpad.jar", "jar");
    EXPECT_TRUE(get(port(), "/Quillpad/4pluginIE.html").has("not installed"));  // no version marker yet
    // The file is empty; its name alone carries the version.
    writeFile(quillpad + "/4pluginRSA/version-2.6.91c", "");
    EXPECT_TRUE(get(port(), "/Quillpad/4pluginIE.html").has("download"));
    // The test creates no doc directory, so the manual is answered with a redirect that keeps the
    // path.
    Answer manual = get(port(), "/Quillpad/doc/start.html");
    EXPECT_TRUE(manual.has("\r\nLocation: https://quillon.example.org/Quillpad/doc/start.html\r\n")) << manual.head;
}

TEST_F(Web, DirectoryListingsShowFileNamesAsText) {
    start();
    std::string files = daemon->dir("http") + "/files";
    std::filesystem::create_directories(files + "/sub");
    // The comment in toc.html marks where the listing goes. The file serves as the template and is
    // left out of its own list.
    writeFile(files + "/toc.html", "<html><body><!-- directory --></body></html>\n");
    writeFile(files + "/<img src=x>.txt", "12345");
    Answer listing = get(port(), "/files/");
    EXPECT_TRUE(listing.has("<h1>Directory /files/</h1>")) << listing.body;
    EXPECT_TRUE(listing.has("<a href=\"../\">../</a>"));
    EXPECT_TRUE(listing.has("<a href=\"sub/\">sub/</a>"));
    // The name is escaped in the link's address and in its text. The 5 is the size in bytes of the
    // content "12345".
    EXPECT_TRUE(listing.has("<a href=\"&lt;img src=x&gt;.txt\">&lt;img src=x&gt;.txt</a></td><td align=\"right\">5</td>"))
        << listing.body;
    EXPECT_FALSE(listing.has("toc.html"));
}
