// qlnburn against the real daemon: greeting and features, connection
// failures, login with passwords from every source, account creation.
#include "ClientProcess.h"
#include "tools/fixture/DaemonFixture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using namespace qlntest;

namespace {
// Takes the daemon as a parameter because tests here start it with differing settings. A --json
// among the arguments comes after --plain and still gives JSON lines, which the writer and project
// tests rely on.
std::vector<std::string> at(const Daemon& daemon, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(daemon.port()), "--plain"});
    return arguments;
}
}  // namespace

// Two writers with the same media show that the "media:" line names each type once. The settings
// are chosen to be seen in the output: 4 copies, a default speed of 16x, and no audio CDs.
TEST(DaemonClient, StatusShowsTheGreetingTheWritersTheMediaOnceAndTheLimits) {
    Daemon daemon(DaemonOptions{
        .settings = {{"audioCDSupport", "off"}, {"defaultSpeed", "16"}, {"maxCopies", "4"}},
        .greeting = "Hello there.\nSecond line.\n",
        .drives = {"--reads CD:48,DVD:16 --writes CD-R:48,CD-RW:24,DVD-R:16,DVD+R:16",
                   "--reads CD:48,DVD:16 --writes CD-R:48,CD-RW:24,DVD-R:16,DVD+R:16"}});
    std::filesystem::copy(QLN_TEST_SOURCE_DIR "/share/http", daemon.dir("http"), std::filesystem::copy_options::recursive);
    ClientResult plain = runClient(at(daemon, {"status"}));
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Compared as a beginning only, so that the list of offers may go on after the ones named
    // here.
    EXPECT_TRUE(plain.out.starts_with("Quillon Pro 2.6.91b at localhost:" + std::to_string(daemon.port()) +
                                      "\nHello there.\nSecond line.\n"
                                      "writer 1: QLNSIM DVDRW SIM-1 1.00 (CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW) free\n"
                                      "writer 2: QLNSIM DVDRW SIM-1 1.00 (CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW) free\n"
                                      "media: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW\n"
                                      "limits: 800 MB per project, 4 copies per burn, speed 8x at most (default 16x, audio 4x, CD-RW 4x)\n"
                                      "offers: verifying, disc copies,"))
        << plain.out;
    // The protocol's own lines stay for scripts.
    EXPECT_FALSE(contains(plain.out, "feature ")) << plain.out;
    // The counterpart of audioCDSupport being off: the offers must leave it out.
    EXPECT_FALSE(contains(plain.out, "audio CDs")) << plain.out;

    // Written without at(), so that --json stands alone here. The raw "16 4 4" holds the same
    // three speeds that the plain text spells out as default, audio and CD-RW.
    ClientResult json = runClient({"--port", std::to_string(daemon.port()), "--json", "status"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "{\"name\":\"defaultSpeed\",\"value\":\"16 4 4\"}")) << json.out;
    EXPECT_TRUE(contains(json.out, "{\"event\":\"status\",\"status\":{\"server\":{\"version\":\"2.6.91b\"")) << json.out;
    EXPECT_TRUE(contains(json.out, "{\"event\":\"writer\",\"number\":2,")) << json.out;
}

// The wrong password is the first word of the right one. If a password were cut at its blank on
// the way, the two runs would end alike and one of the checks would fail.
TEST(DaemonClient, StatusWithAWrongPasswordFails) {
    Daemon daemon;
    addAccount(daemon, "alice", "wonder land");
    ClientResult wrong = runClient(at(daemon, {"--user", "alice", "status"}), {{"QLNBURN_PASSWORD", "wonder"}});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "qlnburn: Invalid password.\n");
    EXPECT_EQ(wrong.out, "");
    ClientResult right = runClient(at(daemon, {"--user", "alice", "status"}), {{"QLNBURN_PASSWORD", "wonder land"}});
    EXPECT_EQ(right.status, 0) << right.err;
}

// Alice is named in adminUsers and bob only has an account, so the same command separates being
// logged in from being an administrator.
TEST(DaemonClient, AnAdministratorPausesAWriterThatStatusThenShowsPaused) {
    Daemon daemon(DaemonOptions{.settings = {{"adminUsers", "alice"}},
                                .drives = {"--writes CD-R:48", "--writes CD-R:48"}});
    std::filesystem::copy(QLN_TEST_SOURCE_DIR "/share/http", daemon.dir("http"), std::filesystem::copy_options::recursive);
    addAccount(daemon, "alice", "wonder land");
    addAccount(daemon, "bob", "rabbit hole");
    // Bob goes first, while the writer is still free; the status further down then shows the
    // effect of alice's command alone.
    ClientResult refused = runClient(at(daemon, {"--user", "bob", "writer", "pause", "2"}), {{"QLNBURN_PASSWORD", "rabbit hole"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qlnburn: administrators only\n");
    ClientResult paused = runClient(at(daemon, {"--user", "alice", "writer", "pause", "2"}), {{"QLNBURN_PASSWORD", "wonder land"}});
    EXPECT_EQ(paused.status, 0) << paused.err;
    EXPECT_EQ(paused.out, "writer 2 paused: it finishes its job and takes no new one\n");
    // Asked without logging in: the pause is visible to every client, not just to the one who
    // ordered it.
    ClientResult status = runClient(at(daemon, {"status"}));
    // [^\n]* keeps each part of the pattern within its line, so "free" must belong to writer 1 and
    // "paused" to writer 2.
    EXPECT_TRUE(std::regex_search(status.out, std::regex("writer 1: [^\n]* free\nwriter 2: [^\n]* paused\n"))) << status.out;
    ClientResult resumed = runClient(at(daemon, {"--json", "--user", "alice", "writer", "resume", "2"}),
                                     {{"QLNBURN_PASSWORD", "wonder land"}});
    EXPECT_TRUE(contains(resumed.out, "\"number\":2,\"paused\":false")) << resumed.out;
}

TEST(DaemonClient, WaitsForTheGreetingLikeAPlainClient) {
    Daemon daemon;
    ClientResult result = runClient(at(daemon, {"--wait-greeting", "status"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("Quillon Pro")) << result.out;
}

TEST(DaemonClient, EndsWithTheServersTextWhenTheGreetingIsRefused) {
    // With a limit of 0 the first connection is already one too many, so no second client is
    // needed to provoke the refusal. The "0 users" in the message is that limit.
    Daemon daemon(DaemonOptions{.settings = {{"maxOpenConnections", "0"}}});
    ClientResult result = runClient(at(daemon, {"status"}));
    // Status 1, not 3: the server was reached and answered, so this is no connection failure.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: 0 users (the maximum) are already connected\n");
}

TEST(DaemonClient, NoServerIsAConnectionFailure) {
    // No daemon is started in this test; the port is just one with nothing listening on it.
    int port = freePort();
    ClientResult result = runClient({"--port", std::to_string(port), "status"});
    // The same status as for a connection lost during an upload, so scripts can tell an
    // unreachable server from a refused order.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "qlnburn: cannot connect to localhost:" + std::to_string(port) + ": Connection refused\n");
}

TEST(DaemonClient, AsksAnonymousClientsOfAClosedServerToLogIn) {
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "off"}}});
    std::string project = makeTempDir("qlnburn-anonymous");
    writeFile(project + "/a.txt", "a");
    ClientResult result = runClient(at(daemon, {"burn", project}));
    // The client has ended by now and its result is a copy, so the project can go before the
    // checks.
    removeTree(project);
    EXPECT_EQ(result.status, 1);
    // The second sentence names the client's own option, which tells the user what to do next.
    EXPECT_EQ(result.err, "qlnburn: Anonymous use is not permitted. Log in with --user NAME.\n");
}

namespace {
// A daemon that takes no anonymous clients and has one account. Each test starts afresh with the
// password "wonder land", so a test may change it without restoring it.
class Login : public ::testing::Test {
protected:
    Login() { addAccount(daemon, "alice", "wonder land"); }
    ~Login() override { removeTree(secrets); }

    // Changes alice's password, logging in with what the environment and the arguments give.
    ClientResult changePassword(const std::string& newPassword, std::vector<std::string> arguments,
                                std::map<std::string, std::string> environment = {}) {
        // The map is passed by value, so the new password is added to a copy and not to the
        // caller's map.
        environment["QLNBURN_NEW_PASSWORD"] = newPassword;
        // With a password file the command ends up as --port N --plain --user alice
        // --password-file PATH password: options first, then the subcommand.
        arguments.insert(arguments.begin(), {"--user", "alice"});
        arguments.push_back("password");
        return runClient(at(daemon, arguments), environment);
    }
    // Each call overwrites the same file, so only the latest password can be used. The line break
    // after it is not part of the password, and the client has to drop it for a login to succeed.
    std::string passwordFile(const std::string& password) {
        std::string path = secrets + "/password";
        writeFile(path, password + "\n", 0600);
        return path;
    }
    // Looks for each text in both streams. Callers pass fragments such as "wonder" so that a
    // password shown in part is noticed as well.
    static void expectSecret(const ClientResult& result, const std::vector<std::string>& secrets) {
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(contains(result.out, secret)) << result.out;
            EXPECT_FALSE(contains(result.err, secret)) << result.err;
        }
    }

    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "off"}}}};
    std::string secrets = makeTempDir("qlnburn-secrets");
};
}  // namespace

TEST_F(Login, TakesThePasswordFromAFileOrTheEnvironmentAndNeverShowsIt) {
    ClientResult wrong = changePassword("unused", {"--password-file", passwordFile("wonder")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "qlnburn: Invalid password.\n");

    // Built by hand because changePassword() is tied to alice. An unknown name must give its own
    // message, not the one for a wrong password.
    ClientResult unknown = runClient(at(daemon, {"--user", "bob", "password"}), {{"QLNBURN_PASSWORD", "x"}, {"QLNBURN_NEW_PASSWORD", "y"}});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "qlnburn: Unknown user.\n");

    ClientResult fromEnvironment = changePassword("new secret", {}, {{"QLNBURN_PASSWORD", "wonder land"}});
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, "password of alice changed\n");
    // "new%20secret" is the password with its blank percent-encoded; an encoded copy in the output
    // would give it away just as well.
    expectSecret(fromEnvironment, {"wonder", "new secret", "new%20secret"});

    // Logging in with the password set a moment ago proves that the change took effect, and it
    // puts the first one back.
    ClientResult fromFile = changePassword("wonder land", {"--password-file", passwordFile("new secret")});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    expectSecret(fromFile, {"wonder", "new secret"});
    // The environment's password gives way to the file's.
    EXPECT_EQ(changePassword("x", {"--password-file", passwordFile("wrong")}, {{"QLNBURN_PASSWORD", "wonder land"}}).status, 1);
}

TEST_F(Login, AsksForPasswordsOnTheTerminalWithoutEcho) {
    // No password comes from the environment or a file, so the client has to ask for all three on
    // its terminal.
    ClientProcess change(at(daemon, {"--user", "alice", "password"}), {}, true);
    // Typing has to wait for the prompt, since text sent before the client turns the echo off
    // would be repeated by the terminal and land in the output. The search covers all output so
    // far, but "New password" is spelled with a small p and cannot be mistaken for this prompt.
    ASSERT_TRUE(change.waitForOutput("Password for alice: "));
    change.type("wonder land\n");
    ASSERT_TRUE(change.waitForOutput("New password for alice: "));
    change.type("fresh start\n");
    ASSERT_TRUE(change.waitForOutput("Again: "));
    change.type("fresh start\n");
    ClientResult result = change.wait();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(contains(result.out, "password of alice changed")) << result.out;
    // A terminal's echo arrives in the same stream as the prompts, so this check fails if the echo
    // was left on for any of the three entries.
    expectSecret(result, {"wonder", "fresh"});
    // A login with the typed password shows that it was stored as typed, without the line break.
    EXPECT_EQ(changePassword("wonder land", {}, {{"QLNBURN_PASSWORD", "fresh start"}}).status, 0);
}

TEST_F(Login, TwoDifferentNewPasswordsChangeNothing) {
    // The current password comes from the environment, so the first question is already the one
    // for the new password.
    ClientProcess change(at(daemon, {"--user", "alice", "password"}), {{"QLNBURN_PASSWORD", "wonder land"}}, true);
    ASSERT_TRUE(change.waitForOutput("New password for alice: "));
    change.type("one\n");
    ASSERT_TRUE(change.waitForOutput("Again: "));
    change.type("two\n");
    ClientResult result = change.wait();
    EXPECT_EQ(result.status, 1);
    // On a terminal the error stream ends up in out too, and the terminal turns each "\n" into
    // "\r\n".
    EXPECT_TRUE(result.out.ends_with("qlnburn: the two passwords differ\r\n")) << result.out;
    // The old password still logs in, so the failed attempt left the account as it was.
    EXPECT_EQ(changePassword("x", {}, {{"QLNBURN_PASSWORD", "wonder land"}}).status, 0);
}

TEST_F(Login, ListsTheProjectsKeptForTheUser) {
    std::string tree = makeTempDir("qlnburn-kept");
    writeFile(tree + "/a.txt", "a");
    std::map<std::string, std::string> environment = {{"QLNBURN_PASSWORD", "wonder land"}};
    // The image file is placed beside the tree, where it does not become part of it; that is why
    // it is deleted separately below.
    ClientResult image = runClient(at(daemon, {"--user", "alice", "image", tree, "-o", tree + ".iso", "--project", "summer trip"}),
                                   environment);
    EXPECT_EQ(image.status, 0) << image.err;
    removeTree(tree);
    std::remove((tree + ".iso").c_str());
    // The tree and the image are gone by now, so the name can only come from what the server kept.
    ClientResult sessions = runClient(at(daemon, {"--user", "alice", "sessions"}), environment);
    EXPECT_EQ(sessions.status, 0) << sessions.err;
    EXPECT_EQ(sessions.out, "summer trip\n");

    // A stored project description, named with a blank and an umlaut.
    std::string projects = daemon.dir("projects") + "/alice";
    // The description is put straight into the daemon's directory for alice, so that listing is
    // tested without saving a project first.
    std::filesystem::create_directories(projects);
    writeFile(projects + "/Gr\xC3\xBC" "ne Tour", "add x\n");
    ClientResult listed = runClient(at(daemon, {"--user", "alice", "--json", "projects"}), environment);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "{\"event\":\"project\",\"name\":\"Gr\xC3\xBC" "ne Tour\",\"files\":0,\"tracks\":0,\"sizeKB\":0,"))
        << listed.out;
}

namespace {
// A stand-in for the system's mail program on the daemon's PATH that keeps the mail's text.
class Account : public ::testing::Test {
protected:
    Account() {
        // The script writes its standard input to "body" in its own directory, which it finds
        // through $0, so each mail replaces the one before. It needs mode 0755 to be executable.
        writeFile(mailDir + "/mail", "#!/bin/sh\ncat > \"$(dirname \"$0\")/body\"\n", 0755);
    }
    ~Account() override { removeTree(mailDir); }

    // Must be declared before daemon, whose PATH is built from it. The directory comes first in
    // that PATH, so this "mail" is found before the system's.
    std::string mailDir = makeTempDir("qlnburn-mail");
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "off"}}, .environment = {{"PATH", mailDir + ":" + std::getenv("PATH")}}}};
};
}  // namespace

TEST_F(Account, CreatesAnAccountWhoseMailedPasswordLogsIn) {
    // Sent without a login although anonymous use is off: a new user has no account to log in with
    // yet.
    ClientResult created = runClient(at(daemon, {"account", "dave", "dave@example.org"}));
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "account dave created; its password goes by mail to dave@example.org\n");
    std::smatch match;
    // Read as soon as the client has ended, so the mail must be delivered before the server
    // confirms the account. The text is kept in a variable because match points into it.
    std::string body = readFile(mailDir + "/body");
    // The pattern has to cover the whole mail; its one group picks out the eight capitals of the
    // password for the login below.
    ASSERT_TRUE(std::regex_match(body, match, std::regex("User: dave, Password: ([A-Z]{8})\n"))) << body;
    ClientResult login = runClient(at(daemon, {"--user", "dave", "password"}),
                                   {{"QLNBURN_PASSWORD", match[1].str()}, {"QLNBURN_NEW_PASSWORD", "mine now"}});
    EXPECT_EQ(login.status, 0) << login.err;

    ClientResult again = runClient(at(daemon, {"account", "dave", "dave@example.org"}));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "qlnburn: ID already in use.\n");
    // "bin" is refused by its name alone: no such account was made here, and the message differs
    // from that for an ID in use.
    EXPECT_EQ(runClient(at(daemon, {"account", "bin", "b@example.org"})).err, "qlnburn: reserved user name\n");
}

TEST(DaemonClient, AProjectBeyondTheServersLimitSendsNoByte) {
    Daemon daemon(DaemonOptions{.settings = {{"maxMBytesPerSession", "1"}}});
    std::string project = makeTempDir("qlnburn-limit");
    // 1048577 is 1024 * 1024 + 1, a single byte over the limit of 1 MB. Rounded, the message
    // therefore says 1.0 MB against 1 MB.
    writeFile(project + "/big.bin", std::string(1048577, 'x'));
    ClientResult result = runClient(at(daemon, {"burn", project}));
    removeTree(project);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: the project is 1.0 MB, more than the 1 MB that the server takes for one project\n");
    // The refusal comes before the project is opened: the spool holds not one file.
    std::vector<std::string> spooled;
    // Directories are passed over, because the daemon may set them up without any client; a file
    // would mean that the upload had begun.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(daemon.dir("spool")))
        if (!entry.is_directory()) spooled.push_back(entry.path());
    EXPECT_EQ(spooled, std::vector<std::string>{});
}
