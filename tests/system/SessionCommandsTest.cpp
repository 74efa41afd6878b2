/*
 * Drives the daemon through its session and project commands and checks both the replies and what
 * ends up in the spool, projects and log directories. The tests follow sessions from creation
 * through reopening to removal, keep the sessions of different users and connections apart, and
 * make clients queue for a single slot. Others record project descriptions and read the log of
 * ended connections. Many put a client in its own block, because leaving the block ends the
 * connection, and then wait for the daemon's reaction, which comes later than the client's end.
 */
#include "ProjectClient.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <csignal>
#include <set>
#include <thread>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
// The next line that is not one of the writer status lines a waiting client gets every second.
std::optional<std::string> nextReply(Client& client, int timeoutMilliseconds = 10000) {
    // The timeout applies to each line read, not to the whole call. Skipped status lines start it
    // again, so only a timeout below their one-second interval reliably ends in an empty result.
    for (;;) {
        std::optional<std::string> line = client.readLine(timeoutMilliseconds);
        if (!line || !line->starts_with("199 ")) return line;
    }
}

class SessionCommands : public ::testing::Test {
protected:
    void SetUp() override { addAccount(daemon, "alice", "pw"); }
    bool inSpool(const std::string& name) const { return fs::exists(daemon.dir("spool") + "/" + name); }
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
};
}  // namespace

TEST_F(SessionCommands, AnonymousSessionIsNamedByTheConnectionAndRemovedAtTheEnd) {
    std::string name;
    {
        ProjectClient anonymous(daemon);
        // An id of a client that is not logged in is ignored.
        std::vector<std::string> lines = anonymous.command("openSession myProject");
        EXPECT_EQ(hintsOf(lines), (std::vector<std::string>{"files 0", "tracks 0"}));
        EXPECT_EQ(lines.back(), "OK ");
        // The spool holds just this one session, so the loop leaves its directory name in name.
        for (const auto& entry : fs::directory_iterator(daemon.dir("spool"))) name = entry.path().filename();
        EXPECT_TRUE(std::regex_match(name, std::regex(":unknown-[0-9]{4}"))) << name;
        EXPECT_EQ(anonymous.putFile("a.txt", "abc"), "OK file stored");
    }
    // The session is removed only after the daemon has noticed the end of the connection, hence
    // the polling.
    EXPECT_TRUE(eventually([&] { return !inSpool(name); }));
}

// Reopening once deleted an anonymous client's own files: the session was
// started afresh for every client that is not logged in.
TEST_F(SessionCommands, AnonymousClientGetsBackTheSessionItsConnectionMade) {
    // The second id carries its own leading blank, so both values can be appended directly to a
    // command. The results must be equal, as an id from a client without a login is ignored.
    for (const std::string id : {"", " 42"}) {
        SCOPED_TRACE(id);
        ProjectClient anonymous(daemon);
        EXPECT_EQ(anonymous.reply("newSession" + id), "OK ");
        EXPECT_EQ(anonymous.putFile("f1", "kept"), "OK file stored");
        EXPECT_EQ(anonymous.reply("closeSession"), "OK ");
        // Reopening keeps the counters, and the next upload goes into a new track: f1 lies in
        // track001, f2 in track002, so the counts go from 1 and 1 to 2 and 2.
        EXPECT_EQ(anonymous.hints("openSession" + id), (std::vector<std::string>{"files 1", "tracks 1"}));
        EXPECT_EQ(anonymous.putFile("f2", "more"), "OK file stored");
        EXPECT_EQ(anonymous.reply("closeSession"), "OK ");
        EXPECT_EQ(anonymous.hints("openSession" + id), (std::vector<std::string>{"files 2", "tracks 2"}));
        std::vector<std::string> ids = anonymous.hints("listSessions");
        ASSERT_EQ(ids.size(), 1u);
        std::string project = daemon.dir("spool") + "/:unknown-" + ids[0];
        EXPECT_EQ(readFile(project + "/track001/f1"), "kept");
        EXPECT_EQ(readFile(project + "/track002/f2"), "more");
        // newSession still starts afresh.
        EXPECT_EQ(anonymous.reply("newSession" + id), "OK ");
        EXPECT_FALSE(fs::exists(project + "/track001"));
    }
}

// Connection numbers start again with each daemon: the session a killed
// daemon's connection left belongs to nobody of the next one.
TEST(AnonymousSession, AnotherConnectionOfTheSameNumberAndIdentityStartsAfresh) {
    Daemon first{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    std::string name;
    {
        ProjectClient anonymous(first);
        ASSERT_EQ(anonymous.reply("newSession"), "OK ");
        EXPECT_EQ(anonymous.putFile("left.txt", "earlier"), "OK file stored");
        for (const auto& entry : fs::directory_iterator(first.dir("spool"))) name = entry.path().filename();
        // SIGKILL cannot be handled, so the daemon has no chance to remove the session as it would
        // at a normal end of the connection.
        kill(first.pid(), SIGKILL);
        first.waitForExit();
    }
    // Without the leftover directory the checks below would pass without proving anything.
    ASSERT_TRUE(fs::exists(first.dir("spool") + "/" + name + "/track001/left.txt"));
    // Starts on the root of the killed daemon, so it finds the old spool. Its first connection
    // gets the same number and thereby the same directory name.
    Daemon second{DaemonOptions{.settings = {{"anonymousUse", "on"}}, .root = first.root(), .drives = {}}};
    ProjectClient anonymous(second);
    EXPECT_EQ(anonymous.hints("openSession"), (std::vector<std::string>{"files 0", "tracks 0"}));
    // The id is the part after the first "-": from ":unknown-1234" it would be "1234".
    EXPECT_EQ(anonymous.hints("listSessions"), std::vector<std::string>{name.substr(name.find('-') + 1)});
    EXPECT_FALSE(fs::exists(second.dir("spool") + "/" + name + "/track001/left.txt"));
}

TEST_F(SessionCommands, ProjectOfALoggedInUserIsReopenedWithItsCounters) {
    {
        ProjectClient alice(daemon, "alice", "pw");
        EXPECT_EQ(alice.reply("newSession holiday"), "OK ");
        EXPECT_EQ(alice.putFile("a/b/c.txt", "first"), "OK file stored");
        // Both files are sent within one open session and so share a track, whatever directories
        // their names contain: two files, one track.
        EXPECT_EQ(alice.putFile("d.txt", "second"), "OK file stored");
        EXPECT_EQ(alice.reply("closeSession"), "OK ");
        EXPECT_EQ(alice.reply("putFile x 0 644 0"), "ERR no open session");
    }
    ProjectClient alice(daemon, "alice", "pw");
    EXPECT_EQ(alice.hints("listSessions"), std::vector<std::string>{"holiday"});
    EXPECT_EQ(alice.hints("getSessionInfo holiday"), (std::vector<std::string>{"files 2", "tracks 1"}));
    // An id that does not exist is answered with zero counters and not with an error, unlike a
    // missing id.
    EXPECT_EQ(alice.hints("getSessionInfo nothing"), (std::vector<std::string>{"files 0", "tracks 0"}));
    EXPECT_EQ(alice.reply("getSessionInfo"), "ERR in command getSessionInfo");
    EXPECT_EQ(alice.hints("openSession holiday"), (std::vector<std::string>{"files 2", "tracks 1"}));
    EXPECT_EQ(alice.putFile("e.txt", "third"), "OK file stored");
    // The directory name joins account and id with "-", and the upload after reopening went into
    // the second track.
    EXPECT_TRUE(fs::exists(daemon.dir("spool") + "/alice-holiday/track002/e.txt"));

    // newSession on the same id starts the project afresh.
    EXPECT_EQ(alice.reply("newSession holiday"), "OK ");
    EXPECT_FALSE(fs::exists(daemon.dir("spool") + "/alice-holiday/track001"));
    // An id cannot contain a blank, so a second word is refused.
    EXPECT_EQ(alice.reply("newSession a b"), "ERR error in command");
}

// A login alone does not make a session last; it needs an id. Without one the daemon assigns four
// digits, as it does for anonymous clients.
TEST_F(SessionCommands, SessionWithoutIdIsTemporaryEvenWhenLoggedIn) {
    {
        ProjectClient alice(daemon, "alice", "pw");
        EXPECT_EQ(alice.reply("newSession"), "OK ");
        std::vector<std::string> ids = alice.hints("listSessions");
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9]{4}")));
        // Opening a named session drops the temporary one at once.
        EXPECT_EQ(alice.reply("newSession kept"), "OK ");
        EXPECT_EQ(alice.hints("listSessions"), std::vector<std::string>{"kept"});
    }
    EXPECT_TRUE(eventually([&] { return inSpool("alice-kept"); }));
}

// Directory names turn "-" into "_": lab_joe once listed, opened and
// replaced the sessions of lab-joe.
TEST_F(SessionCommands, LookalikeAccountsNeverReachEachOthersSessions) {
    addAccount(daemon, "lab-joe", "pw");
    addAccount(daemon, "lab_joe", "pw");
    ProjectClient joe(daemon, "lab-joe", "pw");
    EXPECT_EQ(joe.reply("newSession thesis"), "OK ");
    EXPECT_EQ(joe.putFile("chapter.txt", "victim"), "OK file stored");
    EXPECT_EQ(joe.reply("closeSession"), "OK ");

    ProjectClient lookalike(daemon, "lab_joe", "pw");
    // The directory lab_joe-thesis already exists here, yet this account must see neither its
    // name, its counters nor its files.
    EXPECT_EQ(lookalike.hints("listSessions"), std::vector<std::string>{});
    EXPECT_EQ(lookalike.hints("getSessionInfo thesis"), (std::vector<std::string>{"files 0", "tracks 0"}));
    EXPECT_EQ(lookalike.hints("openSession thesis"), (std::vector<std::string>{"files 0", "tracks 0"}));
    EXPECT_EQ(lookalike.reply("newSession thesis"), "OK ");
    EXPECT_EQ(lookalike.putFile("own.txt", "own"), "OK file stored");
    EXPECT_EQ(lookalike.reply("closeSession"), "OK ");
    EXPECT_EQ(lookalike.hints("listSessions"), std::vector<std::string>{"thesis"});

    // The first account is asked again after the other has created its own thesis, to show that
    // its listing and counters did not change.
    EXPECT_EQ(joe.hints("listSessions"), std::vector<std::string>{"thesis"});
    EXPECT_EQ(joe.hints("openSession thesis"), (std::vector<std::string>{"files 1", "tracks 1"}));
    EXPECT_EQ(readFile(daemon.dir("spool") + "/lab_joe-thesis/track001/chapter.txt"), "victim");
    // The second owner of the same directory name gets "+2" appended. That suffix stays inside the
    // spool: the listing above shows plain "thesis".
    EXPECT_EQ(readFile(daemon.dir("spool") + "/lab_joe-thesis+2/track001/own.txt"), "own");
}

// A user part of 63 characters or more leaves no room for the session id.
TEST_F(SessionCommands, AnonymousClientsOfOneLongIdentityGetSessionsOfTheirOwn) {
    // Holding both clients here keeps their connections open until the end, so neither temporary
    // session is removed before it is inspected.
    std::vector<std::unique_ptr<ProjectClient>> clients;
    for (const char* content : {"first", "second"}) {
        clients.push_back(std::make_unique<ProjectClient>(daemon));
        ProjectClient& client = *clients.back();
        // With 70 characters the system name alone already exceeds the limit, so the two clients
        // cannot be told apart by the user part.
        EXPECT_EQ(client.reply("system " + std::string(70, 's')), "OK ");
        EXPECT_EQ(client.reply("user noID joe"), "OK ");
        EXPECT_EQ(client.reply("openSession"), "OK ");
        EXPECT_EQ(client.putFile("mine.txt", content), "OK file stored");
    }
    // Each sees only its own session, although both report one identity.
    std::set<std::string> listed;
    for (auto& client : clients) {
        EXPECT_EQ(client->reply("closeSession"), "OK ");  // the counters reach the info file
        std::vector<std::string> ids = client->hints("listSessions");
        ASSERT_EQ(ids.size(), 1u);
        listed.insert(ids[0]);
        EXPECT_EQ(client->hints("getSessionInfo " + ids[0]), (std::vector<std::string>{"files 1", "tracks 1"}));
    }
    ASSERT_EQ(listed.size(), 2u);
    // The set is sorted, so rbegin() is the higher id, which is expected to belong to the second
    // client. The first one must get zeros for it, although the session holds a file.
    EXPECT_EQ(clients[0]->hints("getSessionInfo " + *listed.rbegin()), (std::vector<std::string>{"files 0", "tracks 0"}));
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(daemon.dir("spool")))
        contents.insert(readFile(entry.path().string() + "/track001/mine.txt"));
    // Both contents must be there: had the clients shared one directory, the second upload would
    // have taken the place of the first or gone elsewhere.
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// System and user are joined to "Linux-joe", the name of an existing account. Although
// anonymousUse is on, such a client is refused until it logs in, or it could pass for the
// account's owner.
TEST_F(SessionCommands, AnIdentityThatIsAnAccountsNameMustLogIn) {
    addAccount(daemon, "Linux-joe", "pw");
    ProjectClient client(daemon);
    EXPECT_EQ(client.reply("system Linux"), "OK ");
    EXPECT_EQ(client.reply("user noID joe"), "OK ");
    EXPECT_EQ(client.reply("listSessions"), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(client.reply("newSession"), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(client.reply("login Linux-joe pw"), "OK LOGIN completed");
    EXPECT_EQ(client.reply("newSession"), "OK ");
}

TEST_F(SessionCommands, SecondClientWaitsForTheOnlySlotWithRankHints) {
    // The limit needs a daemon with its own settings; the one from the fixture plays no part here.
    Daemon single{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenSessions", "1"}}}};
    ProjectClient first(single), second(single);
    EXPECT_EQ(first.reply("newSession"), "OK ");
    // Only sent, without waiting for the final reply, as that comes once the first client has
    // given up the slot.
    second.client.send("newSession");
    EXPECT_EQ(nextReply(second.client), "HINT rank 1");
    // 300 milliseconds without a reply show that the request is still queued.
    EXPECT_EQ(nextReply(second.client, 300), std::nullopt);  // still waiting
    EXPECT_EQ(first.reply("closeSession"), "OK ");
    EXPECT_EQ(nextReply(second.client), "OK ");

    // A line sent while waiting cancels the wait and runs afterwards.
    first.client.send("newSession");
    EXPECT_EQ(nextReply(first.client), "HINT rank 1");
    first.client.send("noop");
    // Two replies follow the one line: first the error that ends the waiting newSession, then the
    // OK of noop itself.
    EXPECT_EQ(nextReply(first.client), "ERR Waiting for session cancelled.");
    EXPECT_EQ(nextReply(first.client), "OK ");
    EXPECT_EQ(second.reply("closeSession"), "OK ");
    EXPECT_EQ(first.reply("newSession"), "OK ");  // the cancelled wait left the line
}

TEST_F(SessionCommands, ClientThatLeavesWhileWaitingGivesUpItsPlace) {
    Daemon single{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenSessions", "1"}}}};
    ProjectClient first(single);
    EXPECT_EQ(first.reply("newSession"), "OK ");
    {
        ProjectClient leaving(single);
        leaving.client.send("newSession");
        EXPECT_EQ(nextReply(leaving.client), "HINT rank 1");
    }
    // The third client may ask only after the daemon has dropped the leaver; otherwise it could
    // rightly be told rank 2.
    EXPECT_TRUE(single.waitForOutput("Waiting for session cancelled."));
    ProjectClient third(single);
    third.client.send("newSession");
    EXPECT_EQ(nextReply(third.client), "HINT rank 1");  // not rank 2: the leaver is gone
    EXPECT_EQ(first.reply("closeSession"), "OK ");
    EXPECT_EQ(nextReply(third.client), "OK ");
}

// Clients that hold every session slot and then fall silent once kept all
// others waiting for ever. The silent one goes once it is past idleTimeout,
// whether the other came before or after that.
TEST_F(SessionCommands, ASilentClientIsLetGoAndFreesItsSessionSlot) {
    // In the first pass a client is already waiting when the silence reaches two seconds. In the
    // second the limit has passed before anybody asks, so the daemon must act on the new request.
    for (bool waiterFirst : {true, false}) {
        SCOPED_TRACE(waiterFirst ? "waiter first" : "waiter after idleTimeout");
        Daemon single{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenSessions", "1"}, {"idleTimeout", "2"}}}};
        ProjectClient idle(single);
        EXPECT_EQ(idle.reply("newSession"), "OK ");
        EXPECT_EQ(idle.putFile("a.txt", "abc"), "OK file stored");
        if (!waiterFirst) {
            // This message shows that passing the limit alone does not close the connection; it is
            // kept while nobody needs the slot.
            ASSERT_TRUE(single.waitForOutput("kept until another client needs its place"));
        }
        ProjectClient waiting(single);
        waiting.client.send("newSession");
        std::optional<std::string> reply;
        // Whether a rank hint comes, and how often, depends on timing, so hints are skipped until
        // another reply arrives.
        do {
            reply = nextReply(waiting.client);
        } while (reply == "HINT rank 1");
        EXPECT_EQ(reply, "OK ");
        EXPECT_TRUE(idle.client.closedByServer());
        EXPECT_TRUE(single.waitForOutput("seconds: closed to make room for another client"));
        // The silent client's session ended as at a normal end of its connection.
        int sessions = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(single.dir("spool"))) ++sessions;
        // The one session left is that of the client that waited.
        EXPECT_EQ(sessions, 1);
    }
}

TEST_F(SessionCommands, ProjectLinesAreRecordedAndReplayed) {
    ProjectClient alice(daemon, "alice", "pw");
    EXPECT_EQ(alice.command("listProjects"), (std::vector<std::string>{"OK "}));  // none saved yet
    EXPECT_EQ(alice.reply("saveProject trip/plan"), "OK ");
    // While recording, lines are answered with OK although no session is open. "list ." is
    // answered too but does not appear in the loaded project, so only the other three are
    // compared, with their spelling kept.
    for (const char* line : {"add /a.txt 10", "MKDIR /photos", "medium CD-R", "list ."})
        EXPECT_EQ(alice.command(line).back().substr(0, 2), "OK") << line;
    EXPECT_EQ(alice.reply("noop"), "OK ");       // ends the recording
    // The error is the proof: during the recording MKDIR was accepted, now the same command is
    // executed and needs a session.
    EXPECT_EQ(alice.reply("mkdir x 755 0"), "ERR no open session");  // executed again
    EXPECT_EQ(alice.hints("loadProject trip/plan"),
              (std::vector<std::string>{"add /a.txt 10", "MKDIR /photos", "medium CD-R"}));
    EXPECT_EQ(alice.reply("loadProject none"), "ERR Cannot open " + daemon.dir("projects") + "/alice/none");
    EXPECT_EQ(alice.reply("saveProject ../escape"), "ERR file name contains /../");

    EXPECT_EQ(alice.reply("newSession trip"), "OK ");
    EXPECT_EQ(alice.putFile("a.txt", std::string(3000, 'a')), "OK file stored");
    EXPECT_EQ(alice.reply("closeSession"), "OK ");
    std::vector<std::string> projects = alice.hints("listProjects");
    ASSERT_EQ(projects.size(), 1u);
    // One file in one track was stored, and its 3000 bytes come to 3 when rounded up to whole KB.
    // The last field varies from run to run, so only its ten digits are checked.
    EXPECT_TRUE(std::regex_match(projects[0], std::regex("trip 1 1 3 [0-9]{10}"))) << projects[0];
}

// Two logins of one account recording one name once wrote into one file:
// the description held lines of both, one of them torn in half.
TEST_F(SessionCommands, TwoRecordingsOfOneNameLeaveOneOfThemWhole) {
    ProjectClient first(daemon, "alice", "pw"), second(daemon, "alice", "pw"), reader(daemon, "alice", "pw");
    // The lines of the two writers differ in path and filler letter, so a mixed or torn line would
    // show up in the comparison.
    std::vector<std::string> lines[2];
    for (int i = 0; i < 300; ++i)
        for (int who = 0; who < 2; ++who)
            lines[who].push_back("add /" + std::to_string(who) + "/" + std::to_string(i) + ".txt " + std::string(60, 'a' + who));
    ASSERT_EQ(first.reply("saveProject shared"), "OK ");
    ASSERT_EQ(second.reply("saveProject shared"), "OK ");
    // Alternating the writers line by line keeps both recordings open at the same time.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(first.reply(lines[0][i]), "OK ");
        ASSERT_EQ(second.reply(lines[1][i]), "OK ");
    }
    // Until a recording ends its name can be neither loaded nor listed, so a reader never gets
    // half a description.
    EXPECT_EQ(reader.reply("loadProject shared"), "ERR Cannot open " + daemon.dir("projects") + "/alice/shared");
    EXPECT_EQ(reader.command("listProjects"), (std::vector<std::string>{"OK "}));
    EXPECT_EQ(second.reply("noop"), "OK ");
    // The second recording ends first and appears whole under the name. When the first ends, it
    // replaces that content, so the last one to finish stays.
    EXPECT_EQ(reader.hints("loadProject shared"), lines[1]);
    EXPECT_EQ(first.reply("noop"), "OK ");
    EXPECT_EQ(reader.hints("loadProject shared"), lines[0]);
    EXPECT_EQ(reader.hints("listProjects").size(), 1u);
    // One entry in the directory shows that neither recording left a working file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(daemon.dir("projects") + "/alice"), fs::directory_iterator()), 1);
}

TEST_F(SessionCommands, ProjectsNeedALogin) {
    ProjectClient anonymous(daemon);
    // Anonymous use is on in this fixture, but it covers sessions only; saved projects are kept
    // per account.
    EXPECT_EQ(anonymous.reply("saveProject p"), "ERR Not logged in.");
    EXPECT_EQ(anonymous.reply("loadProject p"), "ERR Not logged in.");
}

TEST_F(SessionCommands, EveryEndedConnectionLeavesOneConnectsLine) {
    {
        // Sends no command of its own, to show that a connection without any work is logged too.
        ProjectClient silent(daemon);
    }
    {
        ProjectClient alice(daemon, "alice", "pw");
        EXPECT_EQ(alice.reply("newSession s"), "OK ");
        EXPECT_EQ(alice.putFile("f", std::string(1234, 'x')), "OK file stored");
    }
    {
        ProjectClient reported(daemon);
        EXPECT_EQ(reported.reply("setProtocol 4"), "OK ");
        // The name decodes to "lab pc" and is expected in the log as "lab_pc", so that it stays
        // one field.
        EXPECT_EQ(reported.reply("system lab%20pc"), "OK ");
        EXPECT_EQ(reported.reply("user noID joe"), "OK ");
    }
    std::string connects;
    // Counting line ends rather than names makes sure that the last line has been written
    // completely before it is parsed.
    ASSERT_TRUE(eventually([&] {
        connects = readFile(daemon.dir("log") + "/connects");
        return std::count(connects.begin(), connects.end(), '\n') == 3;
    }));
    // The lines come as the connections' threads end; a blank in a name would split its field.
    std::regex line("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} (\\S+) +[0-9]{2}:[0-9]{2}:[0-9]{2} +([0-9]+)");
    // Keyed by user, because the order of the lines depends on which connection's thread ends
    // first.
    std::map<std::string, std::string> bytesByUser;
    std::istringstream lines(connects);
    for (std::string text; std::getline(lines, text);) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        // Taking the last ten characters checks the padding as well: 1234 must come with six
        // blanks before it. The figure equals the uploaded content alone, without the command
        // lines.
        bytesByUser[parts[1]] = text.substr(text.size() - 10);  // right-aligned in ten columns
    }
    EXPECT_EQ(bytesByUser, (std::map<std::string, std::string>{
                               {"unknown", "         0"}, {"alice", "      1234"}, {"lab_pc-joe", "         0"}}));
}
