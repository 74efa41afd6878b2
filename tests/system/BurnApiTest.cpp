#include "BurnPage.h"
#include "ProjectClient.h"
#include "../common/FileSizeLimit.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
class BurnApi : public ::testing::Test {
protected:
    void SetUp() override {
        addAccount(daemon, "bob", "pw");
        ASSERT_EQ(statusOf(page.login("bob", "pw")), 200);
    }
    std::string spoolFile(const std::string& project, const std::string& path) const {
        return daemon.dir("spool") + "/bob-" + project + "/track001/" + path;
    }
    Daemon daemon{DaemonOptions{.settings = {{"loginFailureDelay", "100"}}}};
    BurnPage page{daemon};
};

// The name of the one project directory in the daemon's spool.
std::string firstSpoolProject(const Daemon& daemon) {
    for (const auto& entry : fs::directory_iterator(daemon.dir("spool")))
        if (entry.is_directory()) return entry.path().filename().string();
    return "";
}

// The status line and the body of the answer on a connection of its own.
std::pair<std::string, std::string> answerOn(Client& client) {
    std::string status = client.readLine().value_or("");
    size_t length = 0;
    while (std::optional<std::string> line = client.readLine()) {
        if (*line == "\r") break;
        if (line->starts_with("Content-Length: ")) length = std::stoul(line->substr(16));
    }
    return {status, client.readBytes(length).value_or("")};
}

std::string bytes(size_t count, unsigned seed) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
    return text;
}
}  // namespace

TEST_F(BurnApi, LoginGivesAnHttpOnlyStrictCookieAndTheSessionItsToken) {
    BurnPage fresh(daemon);
    Answer answer = fresh.login("bob", "pw");
    EXPECT_TRUE(answer.has("; Path=/burn/; HttpOnly; SameSite=Strict\r\n")) << answer.head;
    EXPECT_EQ(fresh.cookie.size(), 32u);
    EXPECT_EQ(fresh.token.size(), 32u);
    EXPECT_NE(fresh.cookie, page.cookie);
    EXPECT_NE(fresh.token, fresh.cookie);
    Answer session = fresh.call("GET", "session");
    EXPECT_EQ(jsonField(session.body, "loggedIn"), "true") << session.body;
    EXPECT_EQ(jsonField(session.body, "user"), "bob");
    EXPECT_EQ(jsonField(session.body, "token"), fresh.token);
    EXPECT_TRUE(session.has("{\"name\":\"CD-R\",\"capacityBytes\":737280000}")) << session.body;
    EXPECT_EQ(jsonField(session.body, "projectMaxBytes"), std::to_string(800LL * 1048576));
    // After the logout the cookie leads nowhere.
    EXPECT_EQ(statusOf(fresh.call("POST", "logout")), 200);
    EXPECT_EQ(jsonField(fresh.call("GET", "session").body, "loggedIn"), "false");
    EXPECT_EQ(statusOf(fresh.call("POST", "project", "{}")), 401);

    // Through the TLS proxy on this machine the cookie is a secure one.
    BurnPage proxied(daemon);
    proxied.origin = "https://127.0.0.1:" + std::to_string(proxied.port);
    Answer secure = proxied.call("POST", "login", "{\"user\":\"bob\",\"password\":\"pw\"}", "X-Forwarded-Proto: https\r\n");
    EXPECT_TRUE(secure.has("; Path=/burn/; HttpOnly; SameSite=Strict; Secure\r\n")) << secure.head;
}

TEST(BurnApiLimits, AProjectBeyondTheLimitIsRefusedBeforeAndWhileItsBytesCome) {
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxMBytesPerSession", "3"}}}};
    BurnPage page(daemon);
    ASSERT_EQ(statusOf(page.login("", "")), 200);
    ASSERT_EQ(statusOf(page.call("POST", "project", "{}")), 200);
    const size_t kMB = 1 << 20;
    EXPECT_EQ(page.call("PUT", "file?path=a.bin&size=" + std::to_string(2 * kMB), std::string(2 * kMB, 'a')).body,
              "{\"received\":" + std::to_string(2 * kMB) + ",\"complete\":true}");
    // Said at once from the sizes the page gives.
    Answer early = page.call("PUT", "file?path=b.bin&size=" + std::to_string(kMB + kMB / 2), "b");
    EXPECT_EQ(statusOf(early), 413);
    EXPECT_EQ(early.body, "{\"error\":\"session to big\"}");
    // A new version of a file counts beside the old one until it is whole: the spool refuses its second piece,
    // the third one on its way too, and the old one stays.
    Answer late = page.call("PUT", "file?path=a.bin&size=" + std::to_string(2 * kMB + kMB / 2), std::string(2 * kMB + kMB / 2, 'n'));
    EXPECT_EQ(statusOf(late), 413);
    EXPECT_EQ(late.body, "{\"error\":\"session to big\"}");
    EXPECT_EQ(page.call("GET", "file?path=a.bin").body,
              "{\"received\":" + std::to_string(2 * kMB) + ",\"size\":" + std::to_string(2 * kMB) + ",\"complete\":true}");
    EXPECT_EQ(readFile(daemon.dir("spool") + "/" + firstSpoolProject(daemon) + "/track001/a.bin"), std::string(2 * kMB, 'a'));
    // The session goes on in step with its command connection; the limit counts every byte sent, as it does there.
    EXPECT_EQ(page.call("GET", "project").body,
              "{\"kind\":\"data\",\"name\":\"project\",\"entries\":[{\"path\":\"a.bin\",\"type\":\"file\",\"size\":" +
                  std::to_string(2 * kMB) + "}],\"totalBytes\":" + std::to_string(2 * kMB) + "}");
    EXPECT_EQ(page.call("PUT", "file?path=c.txt&size=1", "c").body, "{\"error\":\"session to big\"}");
}

namespace {
// Asks for its own session until the daemon has ended the user's idle one:
// every request looks for sessions idle past the time-out, so the moment
// comes from the daemon's clock, not from the test's.
bool pollUntilSessionEnds(const Daemon& daemon, const BurnPage& poller, const std::string& user) {
    std::string ended = "burn page session of " + user + " ended after 1 seconds without a request";
    return eventually([&] {
        EXPECT_EQ(statusOf(poller.call("GET", "session")), 200);
        return daemon.output().find(ended) != std::string::npos;
    }, 10000);
}
}  // namespace

TEST(BurnApiSession, EndsAfterIdleTimeoutWithoutARequest) {
    Daemon daemon{DaemonOptions{.settings = {{"idleTimeout", "1"}}}};
    addAccount(daemon, "bob", "pw");
    addAccount(daemon, "carol", "pw");
    BurnPage page(daemon), poller(daemon);
    ASSERT_EQ(statusOf(page.login("bob", "pw")), 200);
    ASSERT_EQ(statusOf(poller.login("carol", "pw")), 200);
    ASSERT_TRUE(pollUntilSessionEnds(daemon, poller, "bob")) << daemon.output();
    EXPECT_EQ(statusOf(page.call("GET", "project")), 401);
    EXPECT_TRUE(daemon.waitForOutput("connection ended")) << daemon.output();
}

TEST(BurnApiSession, AnUploadSlowerThanIdleTimeoutKeepsItsSession) {
    Daemon daemon{DaemonOptions{.settings = {{"idleTimeout", "1"}, {"logLevel", "6"}}}};
    for (const char* user : {"bob", "carol", "dave"}) addAccount(daemon, user, "pw");
    BurnPage slow(daemon), witness(daemon), poller(daemon);
    ASSERT_EQ(statusOf(slow.login("bob", "pw")), 200);
    ASSERT_EQ(statusOf(slow.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    Client upload(slow.port, false);
    upload.sendRaw(slow.head("PUT", "/burn/api/file?path=slow.txt&size=4", 4) + "ab");
    ASSERT_TRUE(daemon.waitForOutput("command: <uploadStart slow.txt>")) << daemon.output();
    // The witness's last request comes after the upload's start: once the
    // witness has ended as idle, the upload's session has been silent longer
    // than the time-out too, in the middle of its body.
    ASSERT_EQ(statusOf(witness.login("carol", "pw")), 200);
    ASSERT_EQ(statusOf(poller.login("dave", "pw")), 200);
    ASSERT_TRUE(pollUntilSessionEnds(daemon, poller, "carol")) << daemon.output();
    upload.sendRaw("cd");
    EXPECT_EQ(upload.readLine(), "HTTP/1.0 200 OK\r");
    while (std::optional<std::string> line = upload.readLine())
        if (*line == "\r") break;
    std::string whole = "{\"received\":4,\"complete\":true}";
    EXPECT_EQ(upload.readBytes(whole.size()), whole);
    EXPECT_EQ(statusOf(slow.call("GET", "project")), 200);
    EXPECT_FALSE(daemon.output().find("burn page session of bob ended") != std::string::npos) << daemon.output();
}

TEST_F(BurnApi, AWrongPasswordIsRefusedAfterTheDelayTheCommandPortCountsForTheAddress) {
    BurnPage stranger(daemon);
    Answer refused = stranger.login("bob", "wrong");
    EXPECT_EQ(statusOf(refused), 403);
    EXPECT_EQ(refused.body, "{\"error\":\"Invalid password.\"}");
    EXPECT_FALSE(refused.has("Set-Cookie"));
    EXPECT_TRUE(daemon.waitForOutput("login failed for bob from 127.0.0.1: Invalid password.; answer delayed 100 ms"));
    // The command port's next failure from the address waits longer: they are counted together.
    Client client(daemon.port());
    client.greeting();
    client.reply("setProtocol 4");
    EXPECT_EQ(client.reply("login bob wrong"), "ERR Invalid password.");
    EXPECT_TRUE(daemon.waitForOutput("login failed for bob from 127.0.0.1: Invalid password.; answer delayed 200 ms"));
}

TEST(BurnApiAnonymous, IsAllowedOnlyWhereTheSettingsAllowIt) {
    for (const char* allowed : {"on", "off"}) {
        SCOPED_TRACE(allowed);
        Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", allowed}}}};
        BurnPage page(daemon);
        bool on = std::string(allowed) == "on";
        EXPECT_EQ(jsonField(page.call("GET", "session").body, "anonymousAllowed"), on ? "true" : "false");
        Answer answer = page.login("", "");
        EXPECT_EQ(statusOf(answer), on ? 200 : 403) << answer.body;
        if (!on) {
            EXPECT_EQ(answer.body, "{\"error\":\"Anonymous use is not permitted.\"}");
            continue;
        }
        EXPECT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\"}")), 200);
        EXPECT_EQ(statusOf(page.call("PUT", "file?path=a.txt&size=2", "hi")), 200);
    }
}

TEST_F(BurnApi, StateChangingRequestsNeedTheSessionsTokenAndThisServersOrigin) {
    struct Case {
        const char* name;
        std::string origin, token, cookie;
        int status;
    };
    const Case cases[] = {
        {"the page itself", page.origin, page.token, page.cookie, 200},
        {"no origin (no browser)", "", page.token, page.cookie, 200},
        {"no token", page.origin, "", page.cookie, 403},
        {"another session's token", page.origin, std::string(32, 'a'), page.cookie, 403},
        {"another site", "http://evil.example", page.token, page.cookie, 403},
        {"the server by another name", "http://localhost:" + std::to_string(page.port), page.token, page.cookie, 403},
        {"https without the proxy", "https://127.0.0.1:" + std::to_string(page.port), page.token, page.cookie, 403},
        {"no session", page.origin, page.token, "", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BurnPage sender = page;
        sender.origin = c.origin;
        sender.token = c.token;
        sender.cookie = c.cookie;
        EXPECT_EQ(statusOf(sender.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), c.status);
    }
    // A login from another site's page is refused too, before any password is tried.
    BurnPage foreign(daemon);
    foreign.origin = "http://evil.example";
    EXPECT_EQ(statusOf(foreign.login("bob", "pw")), 403);
    // Reading needs the session but no token.
    BurnPage reader = page;
    reader.token.clear();
    EXPECT_EQ(statusOf(reader.call("GET", "project")), 200);
}

TEST_F(BurnApi, AnUploadInPiecesResumesAfterABrokenConnectionAndShowsNoHalfFile) {
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    const size_t kPiece = 1 << 20;
    std::string content = bytes(3 * kPiece + 1234, 1);
    std::string path = "dir/sub/gro%C3%9F%20file.bin";
    std::string where = "file?path=" + path + "&size=" + std::to_string(content.size()) + "&mode=600&mtime=1000000";
    {
        // The browser sends a piece and a half of its body, then the network breaks.
        Client broken(page.port, false);
        broken.sendRaw(page.head("PUT", "/burn/api/" + where + "&offset=0", content.size()) + content.substr(0, kPiece + kPiece / 2));
        broken.close();
    }
    ASSERT_TRUE(daemon.waitForOutput("offset=0 HTTP/1.0\" 400"));
    Answer state = page.call("GET", "file?path=" + path);
    EXPECT_EQ(jsonField(state.body, "received"), std::to_string(kPiece)) << state.body;
    EXPECT_EQ(jsonField(state.body, "complete"), "false");
    std::string stored = spoolFile("disc", "dir/sub/gro\xC3\x9F file.bin");
    EXPECT_FALSE(fs::exists(stored));
    // A piece from the wrong place is refused with the place to go on from.
    Answer wrong = page.call("PUT", where + "&offset=5", "x");
    EXPECT_EQ(statusOf(wrong), 409);
    EXPECT_EQ(jsonField(wrong.body, "received"), std::to_string(kPiece));

    Answer middle = page.call("PUT", where + "&offset=" + std::to_string(kPiece), content.substr(kPiece, kPiece));
    EXPECT_EQ(middle.body, "{\"received\":" + std::to_string(2 * kPiece) + ",\"complete\":false}");
    EXPECT_FALSE(fs::exists(stored));
    Answer last = page.call("PUT", where + "&offset=" + std::to_string(2 * kPiece), content.substr(2 * kPiece));
    EXPECT_EQ(last.body, "{\"received\":" + std::to_string(content.size()) + ",\"complete\":true}");
    EXPECT_EQ(readFile(stored), content);
    EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(jsonField(page.call("GET", "file?path=" + path).body, "complete"), "true");

    Answer project = page.call("GET", "project");
    EXPECT_TRUE(project.has("{\"path\":\"dir/sub/gro\xC3\x9F file.bin\",\"type\":\"file\",\"size\":" +
                            std::to_string(content.size()) + "}"))
        << project.body;
}

// A body slow to come holds no other request up: other files go up
// meanwhile, and an image (as a burn) is refused until the upload stops. A
// file started afresh meanwhile leaves the slow request nothing to go on with.
TEST_F(BurnApi, UploadsGoSideBySideAndAnImageWaitsUntilTheyStop) {
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    Client slow(page.port, false);
    slow.sendRaw(page.head("PUT", "/burn/api/file?path=slow.txt&size=4", 4) + "ab");
    ASSERT_TRUE(daemon.waitForOutput("command: <uploadStart slow.txt>")) << daemon.output();
    EXPECT_EQ(page.call("PUT", "file?path=quick.txt&size=5", "quick").body, "{\"received\":5,\"complete\":true}");
    EXPECT_EQ(page.call("PUT", "file?path=half.txt&size=10", "12345").body, "{\"received\":5,\"complete\":false}");
    Answer refused = page.call("GET", "image");
    EXPECT_EQ(statusOf(refused), 409);
    EXPECT_EQ(refused.body, "{\"error\":\"uploads are running\"}");
    slow.sendRaw("cd");
    EXPECT_EQ(answerOn(slow), std::make_pair(std::string("HTTP/1.0 200 OK\r"), std::string("{\"received\":4,\"complete\":true}")));
    EXPECT_EQ(readFile(spoolFile("disc", "slow.txt")), "abcd");
    EXPECT_EQ(readFile(spoolFile("disc", "quick.txt")), "quick");
    EXPECT_FALSE(fs::exists(spoolFile("disc", "half.txt")));
    EXPECT_TRUE(page.call("GET", "project").has("\"entries\":[{\"path\":\"quick.txt\",\"type\":\"file\",\"size\":5},"
                                                "{\"path\":\"slow.txt\",\"type\":\"file\",\"size\":4}]"));

    Client overtaken(page.port, false);
    overtaken.sendRaw(page.head("PUT", "/burn/api/file?path=again.txt&size=4", 4) + "ab");
    ASSERT_TRUE(daemon.waitForOutput("command: <uploadStart again.txt>")) << daemon.output();
    EXPECT_EQ(page.call("PUT", "file?path=again.txt&size=4", "wxyz").body, "{\"received\":4,\"complete\":true}");
    overtaken.sendRaw("cd");
    EXPECT_EQ(answerOn(overtaken), std::make_pair(std::string("HTTP/1.0 409 Conflict\r"),
                                                  std::string("{\"error\":\"the upload went on in another request\"}")));
    EXPECT_EQ(readFile(spoolFile("disc", "again.txt")), "wxyz");
}

TEST_F(BurnApi, AFileStartedAgainBeginsAfreshBesideTheOthersAndRemovalTakesWholeDirectories) {
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    EXPECT_EQ(page.call("PUT", "file?path=half.txt&size=10", "12345").body, "{\"received\":5,\"complete\":false}");
    // Started again from its beginning: neither try shows.
    EXPECT_EQ(page.call("PUT", "file?path=half.txt&size=10", "123").body, "{\"received\":3,\"complete\":false}");
    EXPECT_FALSE(fs::exists(spoolFile("disc", "half.txt")));
    EXPECT_EQ(page.call("PUT", "file?path=d/whole.txt&size=3", "abc").body, "{\"received\":3,\"complete\":true}");
    EXPECT_FALSE(fs::exists(spoolFile("disc", "half.txt")));
    // Removed while unfinished, it stays away when the next file starts.
    EXPECT_EQ(page.call("PUT", "file?path=gone.txt&size=10", "12345").body, "{\"received\":5,\"complete\":false}");
    EXPECT_EQ(statusOf(page.call("DELETE", "file?path=gone.txt")), 200);
    EXPECT_EQ(page.call("PUT", "file?path=next.txt&size=1", "n").body, "{\"received\":1,\"complete\":true}");
    for (const auto& entry : fs::recursive_directory_iterator(spoolFile("disc", "")))
        EXPECT_EQ(entry.path().filename().string().find("gone.txt"), std::string::npos) << entry.path();
    // The other files went up beside it: it waits, unseen, where it stopped.
    EXPECT_EQ(page.call("GET", "file?path=half.txt").body, "{\"received\":3,\"size\":10,\"complete\":false}");
    EXPECT_FALSE(fs::exists(spoolFile("disc", "half.txt")));
    EXPECT_EQ(readFile(spoolFile("disc", "d/whole.txt")), "abc");
    EXPECT_EQ(statusOf(page.call("POST", "mkdir?path=d/empty")), 200);
    EXPECT_TRUE(fs::is_directory(spoolFile("disc", "d/empty")));

    Answer removed = page.call("DELETE", "file?path=d");
    EXPECT_EQ(statusOf(removed), 200);
    EXPECT_TRUE(removed.has("\"entries\":[{\"path\":\"next.txt\",\"type\":\"file\",\"size\":1}],\"totalBytes\":1")) << removed.body;
    EXPECT_FALSE(fs::exists(spoolFile("disc", "d")));
    // Names that climb out are the command port's refusal.
    Answer climbing = page.call("PUT", "file?path=%2E%2E/x&size=1", "x");
    EXPECT_EQ(statusOf(climbing), 400);
    // Pieces that end beyond their file, however large the numbers.
    for (const char* piece : {"size=1", "offset=9223372036854775807&size=9223372036854775807"}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(statusOf(page.call("PUT", std::string("file?path=a&") + piece, "xy")), 400);
    }
}

TEST_F(BurnApi, SavedProjectsComeBackWithTheirFilesAndAnonymousUsersHaveNone) {
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"trip\"}")), 200);
    ASSERT_EQ(statusOf(page.call("POST", "mkdir?path=photos")), 200);
    ASSERT_EQ(statusOf(page.call("PUT", "file?path=photos/%C3%A9t%C3%A9.jpg&size=4", "jpeg")), 200);
    EXPECT_EQ(statusOf(page.call("POST", "projects/save")), 200);
    EXPECT_EQ(page.call("GET", "projects").body, "{\"projects\":[\"trip\"]}");

    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"other\"}")), 200);
    Answer loaded = page.call("POST", "projects/load", "{\"name\":\"trip\"}");
    EXPECT_EQ(loaded.body, "{\"kind\":\"data\",\"name\":\"trip\",\"entries\":[{\"path\":\"photos\",\"type\":\"dir\",\"size\":0},"
                           "{\"path\":\"photos/\xC3\xA9t\xC3\xA9.jpg\",\"type\":\"file\",\"size\":4}],\"totalBytes\":4}");
    EXPECT_EQ(readFile(spoolFile("trip", "photos/\xC3\xA9t\xC3\xA9.jpg")), "jpeg");
    EXPECT_EQ(statusOf(page.call("POST", "projects/load", "{\"name\":\"never\"}")), 404);

    Daemon open{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    BurnPage anonymous(open);
    ASSERT_EQ(statusOf(anonymous.login("", "")), 200);
    ASSERT_EQ(statusOf(anonymous.call("POST", "project", "{\"kind\":\"data\"}")), 200);
    Answer refused = anonymous.call("POST", "projects/save");
    EXPECT_EQ(statusOf(refused), 403);
    EXPECT_NE(jsonField(refused.body, "error"), "");
}

TEST_F(BurnApi, TheImageDownloadHasItsExactLengthAndTheProjectsBytes) {
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    std::string content = bytes(300000, 2);
    ASSERT_EQ(statusOf(page.call("PUT", "file?path=data.bin&size=" + std::to_string(content.size()), content)), 200);
    // A file the network broke off is not part of the image.
    ASSERT_EQ(statusOf(page.call("PUT", "file?path=broken.bin&size=9000", std::string(4000, 'B'))), 200);
    Answer image = page.call("GET", "image?volume=HOLIDAY");
    ASSERT_EQ(statusOf(image), 200) << image.body;
    EXPECT_TRUE(image.has("Content-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(image.has("Content-Disposition: attachment; filename=\"HOLIDAY.iso\"\r\n")) << image.head;
    EXPECT_TRUE(image.has("Content-Length: " + std::to_string(image.body.size()) + "\r\n")) << image.head;
    ASSERT_EQ(image.body.size() % 2048, 0u);
    ASSERT_GT(image.body.size(), 17u * 2048);
    // The volume descriptor names the volume; the file lies whole at the start of a sector.
    EXPECT_EQ(image.body.substr(16 * 2048 + 40, 7), "HOLIDAY");
    size_t at = image.body.find(content);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at % 2048, 0u);
    EXPECT_EQ(image.body.find(std::string(4000, 'B')), std::string::npos);
    EXPECT_EQ(image.body.find("BROKEN"), std::string::npos);
    // The order took the project, as a burn does, but a download begun again
    // (a browser resuming a broken one) gets the same image until the next project.
    EXPECT_EQ(statusOf(page.call("PUT", "file?path=late.bin&size=1", "L")), 409);
    Answer again = page.call("GET", "image?volume=HOLIDAY");
    ASSERT_EQ(statusOf(again), 200) << again.body;
    EXPECT_TRUE(again.body == image.body);
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"next\"}")), 200);
    ASSERT_EQ(statusOf(page.call("PUT", "file?path=other.bin&size=5", "OTHER")), 200);
    Answer next = page.call("GET", "image");
    ASSERT_EQ(statusOf(next), 200) << next.body;
    EXPECT_NE(next.body.find("OTHER"), std::string::npos);
    EXPECT_EQ(next.body.find(content), std::string::npos);
}

TEST(BurnApiImage, AnImageTheSpoolCannotHoldFailsAndTheSessionGoesOnWithTheNextCommands) {
    // Files of the daemon may not grow beyond 1 MiB: each upload fits, their image does not.
    FileSizeLimit full(1 << 20);
    Daemon daemon;
    addAccount(daemon, "bob", "pw");
    BurnPage page(daemon);
    ASSERT_EQ(statusOf(page.login("bob", "pw")), 200);
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_EQ(statusOf(page.call("PUT", std::string("file?path=") + name + "&size=600000", bytes(600000, 3))), 200);
    Answer image = page.call("GET", "image");
    EXPECT_EQ(statusOf(image), 500);
    EXPECT_EQ(image.body, "{\"error\":\"cannot store the image\"}");
    // The next project's commands have their own replies.
    ASSERT_EQ(statusOf(page.call("POST", "project", "{\"kind\":\"data\",\"name\":\"next\"}")), 200);
    EXPECT_EQ(statusOf(page.call("PUT", "file?path=%2E%2E/x&size=1", "x")), 400);
    EXPECT_EQ(page.call("PUT", "file?path=x.txt&size=2", "xy").body, "{\"received\":2,\"complete\":true}");
    EXPECT_EQ(readFile(daemon.dir("spool") + "/bob-next/track001/x.txt"), "xy");
    Answer listed = page.call("GET", "projects");
    EXPECT_EQ(statusOf(listed), 200);
    EXPECT_EQ(listed.body, "{\"projects\":[]}");
}
