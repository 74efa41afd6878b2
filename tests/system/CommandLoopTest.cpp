/*
 * Checks a running daemon's line protocol from the client side: the greeting, the one-line
 * replies, refusals, time-outs and connection limits. A Daemon starts the server as a child
 * process on a port of its own, and a Client connects to it, normally sending the QlnP request
 * that opens a command session. The greeting has to be read before the first reply, since both
 * arrive on one stream and are read up to the first line starting with "OK " or "ERR ". What a
 * client cannot see is checked in the daemon's output, which is polled because another process
 * writes it.
 */
#include "tools/fixture/DaemonFixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace qlntest;

namespace {
class CommandLoop : public ::testing::Test {
protected:
    // Built anew for each test, so log files and connection numbers start fresh. Anonymous use is
    // on because the tests send noop without logging in.
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
};
}  // namespace

TEST_F(CommandLoop, GreetsWithBannerGreetingFileAndConnected) {
    Client client(daemon.port());
    std::vector<std::string> lines = client.greeting();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO Quillon Pro 2.6.91b");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("INFO Welcome to the disc writing server on ");
    })) << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "OK connected");
}

TEST(Greeting, SendsGreetingLinesButNotAnUnterminatedLastOne) {
    Daemon daemon(DaemonOptions{.greeting = "first line\n\nthird\nunterminated"});
    Client client(daemon.port());
    std::vector<std::string> lines = client.greeting();
    std::vector<std::string> info(lines.begin() + 1, lines.end() - 1);
    // An empty line in the file still yields a line, "INFO " with its trailing space, while the
    // text after the last newline is left out.
    std::vector<std::string> expected = {"INFO first line", "INFO ", "INFO third"};
    // Feature hints may come first; the greeting file's lines end the INFO block.
    ASSERT_GE(info.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(info.end() - expected.size(), info.end()), expected);
    EXPECT_EQ(lines.back(), "OK connected");
}

TEST_F(CommandLoop, RepliesOncePerCommandAndMatchesWordsWithoutCase) {
    Client client(daemon.port());
    client.greeting();
    struct Case { const char* line; const char* reply; } cases[] = {
        {"noop", "OK "},
        {"NOOP", "OK "},
        {"nOoP extra words are ignored", "OK "},
        {"", "ERR empty command"},
        {"   ", "ERR empty command"},
        {"frobnicate now", "ERR unknown command"},
        {"\xe9t\xe9", "ERR unknown command"},  // bytes of 128 and above are no control characters
    };
    // Comparing the whole vector also proves that no INFO line precedes the reply. A surplus reply
    // would be taken for the answer to a later case.
    for (const Case& c : cases) EXPECT_EQ(client.command(c.line), std::vector<std::string>{c.reply}) << c.line;
}

TEST_F(CommandLoop, SavesUnknownCommandLinesForDiagnosis) {
    Client client(daemon.port());
    client.greeting();
    ASSERT_EQ(client.reply("frobnicate now"), "ERR unknown command");
    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(daemon.dir("log") + "/lineStr")) dumps.push_back(entry);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(dumps[0].filename().string().starts_with("pid"));
    std::string dump = readFile(dumps[0]);
    EXPECT_EQ(dump.size(), 1024u);
    // The explicit length 15 takes in the NUL after the 14 characters; without it the string would
    // end before that byte and the comparison would fail.
    EXPECT_EQ(dump.substr(0, 15), std::string("frobnicate now\0", 15));
}

TEST_F(CommandLoop, ControlCharacterEndsTheConnectionAfterItsReply) {
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("no\top"), "ERR command contains control-characters");
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(CommandLoop, CutsLongLinesAndReadsTheRestAsTheNextLine) {
    Client client(daemon.port());
    client.greeting();
    // The first noop and 1019 spaces make 1023 bytes, which is where the daemon cuts. The last
    // four bytes then form a noop of their own, hence two replies to one sent line.
    client.send("noop" + std::string(1019, ' ') + "noop");
    EXPECT_EQ(client.readLine(), "OK ");
    EXPECT_EQ(client.readLine(), "OK ");
    // A further reply left over from the long line would be read here in place of this one's.
    EXPECT_EQ(client.reply("noop"), "OK ");
}

TEST_F(CommandLoop, QuitAnswersAndCloses) {
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("quit"), "OK ");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(daemon.waitForOutput("connection terminated by client"));
}

TEST_F(CommandLoop, NeverLogsALoginPassword) {
    Client client(daemon.port());
    client.greeting();
    client.reply("login joe s3cretWord");
    client.reply("changePassword an0therSecret");
    client.reply("quit");
    // Waiting for the end of the session makes sure that both commands have been logged; otherwise
    // the searches for the passwords could succeed merely by looking too early.
    ASSERT_TRUE(daemon.waitForOutput("connection terminated by client"));
    std::string log = daemon.output();
    EXPECT_NE(log.find("login joe xxxx"), std::string::npos);
    EXPECT_NE(log.find("changePassword xxxx"), std::string::npos);
    EXPECT_EQ(log.find("s3cretWord"), std::string::npos);
    EXPECT_EQ(log.find("an0therSecret"), std::string::npos);
}

TEST(ManyClients, AreServedAtOnce) {
    constexpr int kClients = 24;
    // The limit of 100 lies well above the 24 clients, so none is turned away for want of a place.
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenConnections", "100"}}});
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&] {
            Client client(daemon.port());
            // A thread that gets a wrong answer leaves without counting itself, and the comparison
            // after the joins reports it.
            if (client.greeting().back() != "OK connected") return;
            for (int n = 0; n < 20; ++n)
                if (client.reply("noop") != "OK ") return;
            ++served;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(served.load(), kClients);
    // More than wait in accept at once: each was accepted under a number of its own.
    std::set<int> numbers;
    std::istringstream log(daemon.output());
    for (std::string line; std::getline(log, line);) {
        // The offset 11 is the length of "Connection " and stoi stops at the first non-digit, so
        // "Connection 7 accepted" gives 7. A number seen twice makes insert return false.
        if (size_t at = line.find("Connection "); at != std::string::npos && line.ends_with(" accepted")) {
            EXPECT_TRUE(numbers.insert(std::stoi(line.substr(at + 11))).second) << line;
        }
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients));
    // Holds only if no one else has connected: the fixture waits for the daemon's output instead
    // of probing the port, which would use up a number.
    EXPECT_EQ(*numbers.rbegin(), kClients);
}

TEST_F(CommandLoop, AVanishedClientDisturbsNobody) {
    {
        Client vanishing(daemon.port());
        // The client leaves without reading anything and in the middle of a command line, as its
        // destructor closes the socket at the end of this block.
        vanishing.sendRaw("QlnP / HTTP/1.0\r\n\r\nnoop\nputFile half");
    }
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("noop"), "OK ");
}

TEST_F(CommandLoop, CommandsSentWithTheRequestAreNotLost) {
    Client client(daemon.port(), false);
    // The constructor was told not to send the request, so that request and commands can go out
    // together. The daemon must keep the bytes that follow the blank line for its command loop.
    client.sendRaw("QlnP / HTTP/1.0\r\n\r\nnoop\nNOOP\n");
    EXPECT_EQ(client.greeting().back(), "OK connected");
    EXPECT_EQ(client.readLine(2000), "OK ");
    EXPECT_EQ(client.readLine(2000), "OK ");
}

namespace {
long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The value is in kilobytes; stol skips the blanks after the six characters of the label and
    // stops before the unit. The result is -1 if the process or the line is not there.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

// A peer that speaks first and never ends its line once made the daemon
// keep every byte, before any login and outside every connection limit.
TEST_F(CommandLoop, AnEndlessRequestLineIsCutOffWithoutGrowingTheDaemon) {
    long before = residentKilobytes(daemon.pid());
    Client flood(daemon.port(), false);
    const std::string chunk(65536, 'a');
    for (int sent = 0; sent < 512; ++sent) {  // 32 MB at most
        // Calls send directly because sendRaw throws on failure, and failure is the expected way
        // out once the daemon hangs up. MSG_NOSIGNAL turns the broken pipe into an error return
        // instead of a signal that would end the test process.
        if (::send(flood.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
    }
    EXPECT_TRUE(daemon.waitForOutput("request line too long"));
    // The limit is 8 MB in kilobytes, far below the 32 MB that a daemon storing the whole line
    // could take in.
    EXPECT_LT(residentKilobytes(daemon.pid()) - before, 8 * 1024);
    Client client(daemon.port());
    EXPECT_EQ(client.greeting().back(), "OK connected");
}

TEST(RequestHead, AHeadThatDoesNotArriveInTimeIsDropped) {
    Daemon daemon(DaemonOptions{.settings = {{"requestTimeout", "1"}}});
    Client slow(daemon.port(), false);
    // The blank line that would end the head is missing, so the daemon goes on waiting until its
    // one second is over.
    slow.sendRaw("GET /status.html HTTP/1.0\r\nHost: x\r\n");
    // True only if the stream ends with no byte before it, so the daemon must hang up without
    // sending a response.
    EXPECT_TRUE(slow.closedByServer(10000));
    EXPECT_TRUE(daemon.waitForOutput("request head not received in time"));
}

TEST(ConnectionLimit, RefusesTheClientBeyondTheMaximumAndKeepsTheOthers) {
    Daemon daemon(DaemonOptions{.settings = {{"maxOpenConnections", "2"}, {"anonymousUse", "on"}}});
    Client first(daemon.port()), second(daemon.port());
    // Both greetings are read before the third client connects, so the two places are certain to
    // be taken by then.
    ASSERT_EQ(first.greeting().back(), "OK connected");
    ASSERT_EQ(second.greeting().back(), "OK connected");
    Client third(daemon.port());
    EXPECT_EQ(third.greeting().back(), "ERR 2 users (the maximum) are already connected");
    EXPECT_TRUE(third.closedByServer());
    EXPECT_EQ(first.reply("noop"), "OK ");
    EXPECT_EQ(second.reply("noop"), "OK ");
}

// A client that waits between commands keeps its connection past
// idleTimeout until the limit is reached; then the one silent longest goes.
TEST(ConnectionLimit, AClientSilentPastIdleTimeoutMakesRoomForANewOne) {
    Daemon daemon(DaemonOptions{.settings = {{"maxOpenConnections", "2"}, {"idleTimeout", "1"}, {"anonymousUse", "on"}}});
    Client first(daemon.port());
    ASSERT_EQ(first.greeting().back(), "OK connected");
    // Only after this message does the first client count as idle, so the later clients must not
    // connect earlier.
    ASSERT_TRUE(daemon.waitForOutput("connection idle for 1 seconds: kept until another client needs its place"));
    Client second(daemon.port());
    ASSERT_EQ(second.greeting().back(), "OK connected");
    EXPECT_EQ(second.reply("noop"), "OK ");
    EXPECT_EQ(daemon.output().find("to make room"), std::string::npos);  // nobody needed the place yet
    Client third(daemon.port());
    EXPECT_EQ(third.greeting().back(), "OK connected");
    // Nothing was read since the greeting, so this also shows that the evicted client gets no
    // parting line.
    EXPECT_TRUE(first.closedByServer());
    EXPECT_TRUE(daemon.waitForOutput("seconds: closed to make room for another client"));
    EXPECT_EQ(second.reply("noop"), "OK ");
    EXPECT_EQ(third.reply("noop"), "OK ");
}

TEST(AnonymousUse, OffRefusesCommandsOutsideTheIdentitySetBeforeLogin) {
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "off"}}});
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("noop"), "ERR Anonymous use is not permitted.");
    // The refusal takes the place of "ERR unknown command", so a client that has not logged in
    // does not learn which words exist.
    EXPECT_EQ(client.reply("frobnicate"), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(client.reply("client QuillpadTest"), "OK ");
}

TEST(ConfigurationError, ABadSettingsLineRefusesEveryCommandClient) {
    // The daemon still starts and listens with an unknown setting; the error reaches clients in
    // place of "OK connected".
    Daemon daemon(DaemonOptions{.settings = {{"noSuchSetting", "1"}}});
    Client client(daemon.port());
    std::string refusal = client.greeting().back();
    char host[256] = "";
    // The array starts zeroed and its last byte is withheld, so the name stays terminated even if
    // it is cut short.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(refusal, "ERR Server Configuration Error - see http://" + std::string(host) + ":" +
                           std::to_string(daemon.port()) + "/ for details");
    EXPECT_TRUE(client.closedByServer());
}
