/*
 * Starts daemons with different settings and checks over real connections who may log in, how
 * accounts and passwords come into being and change, and which hints the greeting carries. The
 * tests compare whole reply lines, then read the accounts file or the daemon's output for effects
 * that no reply shows. Login holds a daemon that refuses anonymous use, so a plain noop tells
 * whether a connection is logged in. NewAccount puts a scripted mail program first on the PATH and
 * lets a test choose its own settings. An account has to be in the file before a login for it is
 * tried.
 */
#include "ProjectClient.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace qlntest;

namespace {
// The fixed-salt DES form of "secret", as older accounts files hold it.
constexpr const char* kLegacySecret = "8FzPg0geGx2";


// GoogleTest builds a new fixture object for every test, so no daemon is shared between two tests.
class Login : public ::testing::Test {
protected:
    // With anonymous use off, noop answers "ERR Anonymous use is not permitted." until a login
    // succeeds and "OK " afterwards; the tests use it as their probe.
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "off"}}}};
};
}  // namespace

TEST_F(Login, AccountAddedByQlnuseraddLogsInAndOpensTheServer) {
    addAccount(daemon, "alice", "wonder land");
    // The number is the protocol level that the session speaks; a login takes effect from level 3
    // on.
    ProjectClient session(daemon, 4);
    EXPECT_EQ(session.reply("noop"), "ERR Anonymous use is not permitted.");
    // The first word of a two-word password must not pass for the whole. On the protocol line the
    // space is written %20, because a bare space would start another argument.
    EXPECT_EQ(session.reply("login alice wonder"), "ERR Invalid password.");
    EXPECT_EQ(session.reply("login bob wonder%20land"), "ERR Unknown user.");
    EXPECT_EQ(session.reply("login alice"), "ERR error in command");
    // Neither the wrong password, the unknown user nor the incomplete command may leave the
    // connection logged in.
    EXPECT_EQ(session.reply("noop"), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(session.reply("login alice wonder%20land"), "OK LOGIN completed");
    EXPECT_EQ(session.reply("noop"), "OK ");
    EXPECT_EQ(session.reply("changePassword"), "ERR error in command");
    EXPECT_EQ(session.reply("changePassword new%20secret"), "OK ");

    // The first session stays logged in whatever the file says, so only a new connection shows
    // that the stored password changed.
    ProjectClient later(daemon, 4);
    EXPECT_EQ(later.reply("login alice wonder%20land"), "ERR Invalid password.");
    EXPECT_EQ(later.reply("login alice new%20secret"), "OK LOGIN completed");

    std::string log = daemon.output();
    // The daemon logs the commands it receives, but with xxxx in place of the password.
    EXPECT_NE(log.find("login alice xxxx"), std::string::npos);
    EXPECT_NE(log.find("changePassword xxxx"), std::string::npos);
    // The encoded and the decoded spelling are both searched for; "wonder" alone covers the wrong
    // guess and either spelling of the first password.
    for (const char* secret : {"wonder", "new%20secret", "new secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Login, OldStyleEntryLogsInAndIsRenewedWithTheStrongForm) {
    std::string accounts = daemon.dir("config") + "/accounts";
    // An entry is name:password:address. It is written straight into the file, as addAccount would
    // not be sure to produce the old form.
    writeFile(accounts, "carol:" + std::string(kLegacySecret) + ":carol@example.org\n", 0600);
    ProjectClient session(daemon, 3);
    EXPECT_EQ(session.reply("login carol secret"), "OK LOGIN completed");
    std::string renewed = readFile(accounts);
    // The old hash must be gone, replaced by one that starts with $, while name, address and the
    // single line stay as they were.
    EXPECT_TRUE(std::regex_match(renewed, std::regex(R"(carol:\$[^:]+:carol@example\.org\n)"))) << renewed;

    ProjectClient later(daemon, 3);
    EXPECT_EQ(later.reply("login carol secret"), "OK LOGIN completed");
    // An entry already in the strong form is left byte for byte alone; only the old form causes a
    // rewrite at login.
    EXPECT_EQ(readFile(accounts), renewed);
}

// The password tools and the daemon change the file at once, each in
// processes of its own: no change is lost and no reader sees half a file.
TEST_F(Login, AccountsChangedAtOnceByTheToolsAndTheDaemonAreAllKept) {
    // Together the loops make 4 * 12 = 48 additions, 2 * 20 = 40 changes by the tool and 3 * 20 =
    // 60 by the daemon.
    constexpr int kAdders = 4, kAdded = 12, kPasswdLoops = 2, kConnections = 3, kChanges = 20;
    // Builds both account names and passwords: name("pw", 1, 20) gives "pw1-20". The check at the
    // end can therefore work out each expected password again.
    auto name = [](const char* kind, int loop, int step) { return kind + std::to_string(loop) + "-" + std::to_string(step); };
    // The accounts whose passwords change must exist before the threads start; a lost one could
    // otherwise not be told from one not yet added.
    for (int loop = 0; loop < kPasswdLoops; ++loop) addAccount(daemon, name("tool", loop, 0), "start");
    for (int loop = 0; loop < kConnections; ++loop) addAccount(daemon, name("client", loop, 0), "start");
    std::vector<std::thread> loops;
    std::atomic<int> failures{0};
    // An exception that leaves a thread's function ends the whole process through std::terminate,
    // so it is counted instead. The body is captured by copy because the returned lambda outlives
    // this call.
    auto guarded = [&](auto body) {
        return [&failures, body] {
            try {
                body();
            } catch (const std::exception&) {
                ++failures;
            }
        };
    };
    // loop is captured by value, as the for statement goes on changing it while the threads run;
    // the rest is shared by reference and lives until the join.
    for (int loop = 0; loop < kAdders; ++loop)
        loops.emplace_back(guarded([&, loop] {
            for (int step = 0; step < kAdded; ++step) addAccount(daemon, name("new", loop, step), name("pw", loop, step));
        }));
    for (int loop = 0; loop < kPasswdLoops; ++loop)
        loops.emplace_back(guarded([&, loop] {
            for (int step = 1; step <= kChanges; ++step)
                runPasswordTool(daemon, "Qlnpasswd", name("tool", loop, 0), name("pw", loop, step));
        }));
    for (int loop = 0; loop < kConnections; ++loop)
        loops.emplace_back(guarded([&, loop] {
            // One login serves for all the changes: the session stays logged in although its own
            // password is replaced 20 times.
            ProjectClient session(daemon, name("client", loop, 0), "start");
            for (int step = 1; step <= kChanges; ++step)
                if (session.reply("changePassword " + name("pw", loop, step)) != "OK ") ++failures;
        }));
    // The threads must be done before their counter and the final state of the file are looked at.
    for (std::thread& thread : loops) thread.join();
    EXPECT_EQ(failures, 0);

    // One connection logs in as one user after another. An update lost to another writer shows up
    // here as an unknown user or as a password that is no longer the last one.
    ProjectClient check(daemon, 4);
    for (int loop = 0; loop < kAdders; ++loop)
        for (int step = 0; step < kAdded; ++step)
            EXPECT_EQ(check.reply("login " + name("new", loop, step) + " " + name("pw", loop, step)), "OK LOGIN completed");
    // The first letter selects the number of loops, 2 for "tool" and 3 for "client". Only the
    // password of the last step, such as "pw1-20", may be valid.
    for (const char* kind : {"tool", "client"})
        for (int loop = 0; loop < (kind[0] == 't' ? kPasswdLoops : kConnections); ++loop)
            EXPECT_EQ(check.reply("login " + name(kind, loop, 0) + " " + name("pw", loop, kChanges)), "OK LOGIN completed");
}

// Guessing once ran at hundreds of logins a second over a few connections.
TEST(LoginFailures, WaitLongerForEachFailureOfAnAddressOnAnyConnection) {
    // 100 ms is the delay after the first failure. It doubles with each further one and stops
    // growing at eight times the start: 100, 200, 400, 800, 800.
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "off"}, {"loginFailureDelay", "100"}}});
    addAccount(daemon, "alice", "right");
    // Both connections come from 127.0.0.1. The cases switch between them and between user names,
    // so a count kept per connection or per user would give shorter delays.
    ProjectClient first(daemon, 4), second(daemon, 4);
    auto start = std::chrono::steady_clock::now();
    struct Case {
        ProjectClient& session;
        const char* line;
        const char* reply;
    } cases[] = {
        {first, "login alice wrong1", "ERR Invalid password."},
        {second, "login alice wrong2", "ERR Invalid password."},
        {first, "login nobody wrong3", "ERR Unknown user."},
        {second, "login alice wrong4", "ERR Invalid password."},
        {first, "login alice wrong5", "ERR Invalid password."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.session.reply(c.line), c.reply) << c.line;
    // The answers are awaited one after the other, so the delays add up to at least 2300 ms. There
    // is no upper bound, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100 + 200 + 400 + 800 + 800));
    // Earlier failures slow the answers down but do not lock the account: the right password still
    // logs in.
    EXPECT_EQ(second.reply("login alice right"), "OK LOGIN completed");

    std::string log = daemon.output();
    // The groups are the user name, the reason as the client was told it, and the delay in
    // milliseconds.
    std::regex failure("login failed for (\\w+) from 127\\.0\\.0\\.1: ([^;]+); answer delayed ([0-9]+) ms");
    std::vector<std::string> seen;
    for (std::sregex_iterator it(log.begin(), log.end(), failure), end; it != end; ++it)
        seen.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    // Compares order and number too, so a failure logged twice or not at all breaks the test.
    EXPECT_EQ(seen, (std::vector<std::string>{"alice Invalid password. 100", "alice Invalid password. 200",
                                              "nobody Unknown user. 400", "alice Invalid password. 800",
                                              "alice Invalid password. 800"}));
    // Every guess begins with "wrong", so this one search covers the five of them.
    EXPECT_EQ(log.find("wrong"), std::string::npos);
}

TEST_F(Login, BelowProtocolThreeAnswersOkButLogsNobodyIn) {
    addAccount(daemon, "alice", "pw");
    ProjectClient session(daemon, 2);
    // At level 2 the reply is OK even for a wrong password, so it proves nothing; the noop after
    // it shows that the connection is still anonymous.
    EXPECT_EQ(session.reply("login alice wrong"), "OK LOGIN completed");
    EXPECT_EQ(session.reply("noop"), "ERR Anonymous use is not permitted.");
}

TEST_F(Login, WithoutAnonymousUseOnlyIdentityCommandsPassBeforeLogin) {
    Client client(daemon.port());
    // The greeting has to be read first, or its lines would be taken for the reply to the first
    // command.
    client.greeting();
    // "CLIENT" shows that case does not matter. newAccount answers with its own complaint about
    // the name, which proves that it got past the login check without an account being made.
    struct Case {
        const char* line;
        const char* reply;
    } allowed[] = {
        {"client Quillpad 2", "OK "}, {"system Linux 6.1", "OK "}, {"user 1000 joe", "OK "},
        {"vm Java", "OK "},           {"setProtocol 1", "OK "},    {"CLIENT", "OK "},
        {"newAccount bin x@example.org", "ERR reserved user name"},
    };
    for (const Case& c : allowed) EXPECT_EQ(client.reply(c.line), c.reply) << c.line;
    // cancel is refused too, and so answered, like every other command.
    for (const char* line : {"noop", "quit", "changePassword x", "setSpeed 4", "cancel", "frobnicate", ""})
        EXPECT_EQ(client.reply(line), "ERR Anonymous use is not permitted.") << line;
}

TEST(Identity, ProtocolLevelMustBeOneDecimalNumber) {
    Daemon daemon;
    Client client(daemon.port());
    client.greeting();
    // A missing or second argument, a word, trailing letters and the hexadecimal form are all
    // refused.
    for (const char* line : {"setProtocol", "setProtocol 4 5", "setProtocol four", "setProtocol 4x", "setProtocol 0x4"})
        EXPECT_EQ(client.reply(line), "ERR invalid") << line;
    // A sign is part of a decimal number, so -1 passes. The identity commands take any number of
    // words, none included.
    for (const char* line : {"setProtocol 4", "setProtocol -1", "client", "vm anything at all", "system", "user"})
        EXPECT_EQ(client.reply(line), "OK ") << line;
}

TEST(FeatureHints, FollowTheSettingsInTheirOrder) {
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "off"},
                                             {"askForProjectInfo", "on"},
                                             {"audioCDSupport", "off"},
                                             {"defaultSpeed", "12"},
                                             {"feature.calculateMD5", "1"},
                                             {"PAM", "on"},
                                             {"managedAccounts", "on"},
                                             {"maxMBytesPerSession", "650"},
                                             {"MP3decoding", "on"},
                                             {"oggDecoding", "on"},
                                             {"overburnSupport", "on"},
                                             {"verify", "1"},
                                             {"saveImageAs", "off"}}});
    Client client(daemon.port());
    // The whole list is compared, with its order and repeats: managedAccounts has to come twice.
    // Settings that are off, such as audioCDSupport and saveImageAs, leave no hint, and
    // maxMBytesPerSession 650 appears as "maxMBTransferPerProject 650".
    std::vector<std::string> expected = {"askForProjectInfo", "copySupport", "defaultSpeed 12 4 4", "md5=1", "managedAccounts",
                                         "maxCopies 10", "maxSpeed 8", "maxMBTransferPerProject 650", "largeFiles", "mp3", "ogg",
                                         "overburnSupport", "verify=1", "managedAccounts", "writeProtection"};
    EXPECT_EQ(hintsOf(client.greeting()), expected);
}

TEST(FeatureHints, DefaultServerAnnouncesAnonymousUseAndAudio) {
    Daemon daemon;
    Client client(daemon.port());
    // Without any settings the defaults show through, such as 800 MB and verify=2, and hints like
    // mp3 and ogg that need a setting are absent.
    std::vector<std::string> expected = {"anonymousUse", "audioCDSupport", "copySupport", "defaultSpeed 8 4 4", "maxCopies 10", "maxSpeed 8",
                                         "maxMBTransferPerProject 800", "largeFiles", "verify=2", "saveImageAs", "writeProtection"};
    EXPECT_EQ(hintsOf(client.greeting()), expected);
}

namespace {
// A stand-in for the system's mail program, first on the daemon's PATH: it
// records its arguments and its standard input, and fails while a file "fail" exists.
class NewAccount : public ::testing::Test {
protected:
    static std::string makeMailDir() {
        std::string dir = makeTempDir("qln-mail");
        // The script finds its own directory through $0 and leaves args and body there, one
        // argument per line. It writes both before it looks for "fail", so even a failed mailing
        // can be examined. Mode 0755 lets the daemon execute it.
        writeFile(dir + "/mail",
                  "#!/bin/sh\n"
                  "dir=$(dirname \"$0\")\n"
                  "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                  "cat > \"$dir/body\"\n"
                  "[ -e \"$dir/fail\" ] && exit 1\n"
                  "exit 0\n",
                  0755);
        return dir;
    }
    // A daemon is a local of the test body and so is gone before the fixture, and with it the
    // directory on its PATH, is destroyed.
    ~NewAccount() override { removeTree(mailDir); }

    // The old PATH is kept behind the mail directory, because the script itself needs dirname and
    // cat.
    Daemon start(std::map<std::string, std::string> settings = {}) {
        return Daemon(DaemonOptions{.settings = std::move(settings),
                                    .environment = {{"PATH", mailDir + ":" + std::getenv("PATH")}}});
    }
    std::string accounts(const Daemon& daemon) const { return readFile(daemon.dir("config") + "/accounts"); }

    std::string mailDir = makeMailDir();
};
}  // namespace

TEST_F(NewAccount, MailsAPasswordThatLogsIn) {
    Daemon daemon = start({{"anonymousUse", "off"}});
    ProjectClient session(daemon, 4);
    EXPECT_EQ(session.reply("newAccount dave dave@example.org"), "OK added");
    // The subject is one argument despite its space, and "--" ends the options, so what follows
    // can only be read as an address.
    EXPECT_EQ(readFile(mailDir + "/args"), "-s\nQuillon Account\n--\ndave@example.org\n");
    std::smatch match;
    std::string body = readFile(mailDir + "/body");
    // The body must be exactly this one line; the group catches the eight capital letters for the
    // login below.
    ASSERT_TRUE(std::regex_match(body, match, std::regex("User: dave, Password: ([A-Z]{8})\n"))) << body;
    // The generated password goes out by mail only and must not turn up in the daemon's log.
    EXPECT_EQ(daemon.output().find(match[1].str()), std::string::npos);

    EXPECT_EQ(session.reply("login dave " + match[1].str()), "OK LOGIN completed");
    EXPECT_EQ(session.reply("newAccount dave other@example.org"), "ERR ID already in use.");
}

TEST_F(NewAccount, RefusesReservedAndInvalidNamesAndCountsArguments) {
    Daemon daemon = start();
    Client client(daemon.port());
    client.greeting();
    // The cases cover a wrong number of arguments, reserved names and characters or dots that a
    // name may not hold. Dots are not refused as such: "my.log" fails as reserved, "a..b" and
    // ".hidden" as invalid.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"newAccount dave", "ERR error in command"},
        {"newAccount dave a@b c", "ERR error in command"},
        {"newAccount bin x@example.org", "ERR reserved user name"},
        {"newAccount lineStr x@example.org", "ERR reserved user name"},
        {"newAccount jobNumber x@example.org", "ERR reserved user name"},
        {"newAccount statusHistory x@example.org", "ERR reserved user name"},
        {"newAccount my.log x@example.org", "ERR reserved user name"},
        {"newAccount a.vlogger x@example.org", "ERR reserved user name"},
        {"newAccount Bin x@example.org", "OK added"},  // names are exact
        {"newAccount a-b x@example.org", "ERR invalid user name"},
        {"newAccount a:b x@example.org", "ERR invalid user name"},
        {"newAccount a/b x@example.org", "ERR invalid user name"},
        {"newAccount a..b x@example.org", "ERR invalid user name"},
        {"newAccount . x@example.org", "ERR invalid user name"},
        {"newAccount .hidden x@example.org", "ERR invalid user name"},
    };
    for (const Case& c : cases) EXPECT_EQ(client.reply(c.line), c.reply) << c.line;
}

// An account "." once listed, read and replaced every user's projects.
TEST_F(NewAccount, AccountNamedDotCannotReachOtherUsersProjects) {
    Daemon daemon = start({{"anonymousUse", "off"}});
    addAccount(daemon, "alice", "pw");
    {
        // The inner block closes alice's connection before the accounts file is edited.
        ProjectClient alice(daemon, "alice", "pw");
        EXPECT_EQ(alice.reply("saveProject secret"), "OK ");
        EXPECT_EQ(alice.reply("add mine"), "OK ");
        EXPECT_EQ(alice.reply("noop"), "OK ");  // ends the recording, which then takes its name
    }
    // An entry made by hand, as the daemon once made it for newAccount.
    std::string accounts = readFile(daemon.dir("config") + "/accounts");
    // Cuts from the first colon up to, but without, the last: "alice:HASH:address" gives ":HASH".
    // This relies on alice's entry being the only one in the file.
    std::string alicePassword = accounts.substr(accounts.find(':'), accounts.rfind(':') - accounts.find(':'));
    // The new entry ".:HASH:" has alice's password, so the login with "pw" below can fail only
    // because of the name.
    writeFile(daemon.dir("config") + "/accounts", accounts + "." + alicePassword + ":\n", 0600);
    ProjectClient session(daemon, 4);
    EXPECT_EQ(session.reply("newAccount . x@example.org"), "ERR invalid user name");
    EXPECT_EQ(session.reply("login . pw"), "ERR Unknown user.");
    EXPECT_EQ(session.reply("listProjects"), "ERR Anonymous use is not permitted.");
    // The refused commands left alice's saved project as she recorded it.
    EXPECT_EQ(readFile(daemon.dir("projects") + "/alice/secret"), "add mine\n");
}

TEST_F(NewAccount, FailedMailTakesTheAccountBack) {
    Daemon daemon = start();
    // The file's mere presence makes the script exit with 1.
    writeFile(mailDir + "/fail", "");
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("newAccount erin erin@example.org"), "ERR Sending an eMail to erin@example.org failed.");
    // The arguments show that mailing was really tried, so the empty accounts file below means
    // that the entry was withdrawn.
    EXPECT_EQ(readFile(mailDir + "/args"), "-s\nQuillon Account\n--\nerin@example.org\n");
    EXPECT_EQ(accounts(daemon), "");
}

TEST_F(NewAccount, AMissingMailProgramIsLogged) {
    std::string empty = makeTempDir("qln-nomail");
    // Built without start(), so that the PATH holds nothing but an empty directory and the
    // fixture's script is out of reach.
    Daemon daemon(DaemonOptions{.environment = {{"PATH", empty}}});
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("newAccount erin erin@example.org"), "ERR Sending an eMail to erin@example.org failed.");
    EXPECT_NE(daemon.output().find("sendMail: no mail program found on the PATH"), std::string::npos) << daemon.output();
    removeTree(empty);
}

TEST_F(NewAccount, AddressesThatMailWouldReadAsCommandsOrOptionsAreNotMailed) {
    Daemon daemon = start();
    ProjectClient session(daemon, 4);
    // %20 and %60 stand for a space and a backtick. The list has a pipe, an option, file paths, a
    // second @ and a command substitution.
    for (const char* address : {"|touch%20/tmp/x", "-Sx=y", "/tmp/mbox", "a@b@c", "x%60id%60@example.org", "~/f"}) {
        std::string line = std::string("newAccount frank ") + address;
        EXPECT_TRUE(session.reply(line).starts_with("ERR Sending an eMail to ")) << line;
    }
    // No args file means that the mail program was not even started, unlike a mailing that fails;
    // nor may an account remain.
    EXPECT_FALSE(std::filesystem::exists(mailDir + "/args"));
    EXPECT_EQ(readFile(daemon.dir("config") + "/accounts"), "");
}

TEST_F(NewAccount, WithManagedAccountsOnlyTheAdminAddsAccounts) {
    Daemon daemon = start({{"managedAccounts", "on"}});
    Client client(daemon.port());
    client.greeting();
    EXPECT_EQ(client.reply("newAccount dave dave@example.org"), "ERR Ask the admin for an account!");
    EXPECT_FALSE(std::filesystem::exists(mailDir + "/args"));
}

TEST_F(NewAccount, ManyConnectionsAtOnceNeverLoseOrMixLines) {
    // 8 + 16 = 24 sessions may be open at the same time, which the limit of 40 leaves room for.
    Daemon daemon = start({{"maxOpenConnections", "40"}});
    constexpr int kAdmins = 8, kNewcomers = 16;
    for (int i = 0; i < kAdmins; ++i) addAccount(daemon, "admin" + std::to_string(i), "old");
    std::vector<std::thread> clients;
    // Sized before the threads start, and each thread writes its own element only, so no lock is
    // needed.
    std::vector<std::string> replies(kAdmins + kNewcomers);
    for (int i = 0; i < kAdmins + kNewcomers; ++i) {
        clients.emplace_back([&, i] {
            ProjectClient session(daemon, 4);
            if (i < kAdmins) {
                std::string user = "admin" + std::to_string(i);
                replies[i] = session.reply("login " + user + " old");
                // Both replies go into one string, to be compared as "OK LOGIN completed|OK "
                // after the join.
                replies[i] += "|" + session.reply("changePassword new" + user);
            } else {
                std::string user = "user" + std::to_string(i);
                replies[i] = session.reply("newAccount " + user + " " + user + "@example.org");
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kAdmins + kNewcomers; ++i)
        EXPECT_EQ(replies[i], i < kAdmins ? "OK LOGIN completed|OK " : "OK added") << i;

    std::istringstream file(accounts(daemon));
    std::set<std::string> users;
    for (std::string line; std::getline(file, line);) {
        std::smatch match;
        // Two lines run together or one cut short would not match this pattern of name, strong
        // hash and address.
        ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(([a-z]+[0-9]+):\$[^:]+:(.*))"))) << line;
        users.insert(match[1]);
        // A new account's address is built from its name, so parts of two entries mixed into one
        // line are noticed.
        if (line.starts_with("user")) {
            EXPECT_EQ(match[2].str(), match[1].str() + "@example.org");
        }
    }
    // A set drops repeats, so 24 different names are needed: a lost or doubled entry makes the
    // count or a match fail.
    EXPECT_EQ(users.size(), static_cast<size_t>(kAdmins + kNewcomers));
    // The replies said OK, but only a fresh login shows that the new passwords survived the other
    // writers.
    for (int i = 0; i < kAdmins; ++i) {
        ProjectClient session(daemon, 4);
        EXPECT_EQ(session.reply("login admin" + std::to_string(i) + " newadmin" + std::to_string(i)), "OK LOGIN completed");
    }
}
