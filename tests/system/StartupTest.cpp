/*
 * Starts the built executable as a real process and checks how it begins, which program it acts
 * as, and how it ends on signals. Runs that end by themselves go through a shell pipe and are
 * judged by their output and exit code. Long-running ones go through the Daemon fixture, and the
 * tests look at its log output, the pid file, client connections and the exit status. Each test
 * starts its own processes, so the tests can run in any order.
 */
#include "tools/fixture/DaemonFixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qlntest;

namespace {
// The status is the raw value from pclose, so it has to go through WEXITSTATUS before it is
// compared with an exit code.
struct ToolRun {
    int status;
    std::string output;
};

// Runs the executable under a given name with arguments, collecting its output.
ToolRun runAs(const std::string& name, const std::vector<std::string>& arguments) {
    // A link in a private directory gives the one executable another program name. The name may
    // hold directories, as "bin/Qlnpasswd" does, so the link's parent is created first.
    std::string dir = makeTempDir("qln-run");
    std::string link = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    symlink((binDir() + "/Quillon").c_str(), link.c_str());
    std::string command = link;
    // The quotes keep an argument whole for the shell. An argument that itself holds a single
    // quote would end the quoting early, so callers must not pass one.
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // With /dev/null as input, a tool that asks for something meets the end of input instead of
    // waiting for the terminal.
    command += " </dev/null 2>&1";
    ToolRun run{0, ""};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // Reading goes on to the end of file before pclose, as closing the pipe earlier could end the
    // program with SIGPIPE and falsify its status.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    run.status = pclose(pipe);
    removeTree(dir);
    return run;
}
}  // namespace

TEST(Startup, AnyUnknownArgumentPrintsTheUsageAndExitsZero) {
    for (const char* argument : {"--help", "--fg=1", "-fg", "stdout"}) {
        ToolRun run = runAs("Quillon", {argument});
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << argument;
        EXPECT_TRUE(run.output.starts_with("Quillon Pro 2.6.91b\nUsage: ")) << run.output;
        EXPECT_NE(run.output.find("\t--config=FILE\tthe configuration file to use\n"
                                  "\t--fg\t\tdo not go to the background\n"
                                  "\t--stdout\twrite the log to stdout\n\n"),
                  std::string::npos);
    }
}

TEST(Startup, ThePasswordToolsAreChosenByTheEndOfTheProgramName) {
    for (const char* name : {"Qlnpasswd", "bin/Qlnpasswd", "sbin/Qlnuseradd"}) {
        ToolRun run = runAs(name, {});
        EXPECT_NE(WEXITSTATUS(run.status), 0) << name;
        // The tool's own usage line, not the daemon's.
        EXPECT_TRUE(run.output.starts_with("Usage: ") && run.output.ends_with(" <userid>\n")) << name << ": " << run.output;
    }
}

TEST(Startup, InTheForegroundThePidFileNamesTheStartedProcessUntilItEnds) {
    Daemon daemon;
    std::string pidFile = daemon.root() + "/Quillon.pid";
    // A match shows that the process the fixture started is the one that serves, not a child it
    // left in the background.
    EXPECT_EQ(readFile(pidFile), std::to_string(daemon.pid()) + "\n");
    std::string log = daemon.output();
    EXPECT_NE(log.find("*** Quillon Pro 2.6.91b, "), std::string::npos);
    EXPECT_NE(log.find("uid = " + std::to_string(getuid()) + ", euid = " + std::to_string(geteuid())), std::string::npos);
    // A raw wait status of 0 means a normal exit with code 0, so no macros are needed.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST(Startup, AnEndingDaemonLeavesThePidFileOfAnotherOne) {
    Daemon daemon;
    std::string pidFile = daemon.root() + "/Quillon.pid";
    // The file now names process 1, as if another instance had taken it over. The ending daemon
    // can only keep it by looking at the content before removing it.
    writeFile(pidFile, "1\n");
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(readFile(pidFile), "1\n");
}

TEST(Startup, APidFileInAMissingDirectoryIsSkipped) {
    Daemon daemon(DaemonOptions{.environment = {{"pidFile", "/nonexistent-dir/Quillon.pid"}}});
    Client client(daemon.port());
    EXPECT_EQ(client.greeting().back().substr(0, 3), "OK ");
}

TEST(Startup, WaitsForABusyPortAndBindsWhenItIsFree) {
    // Close-on-exec matters here: a copy of the socket inherited by the daemon would keep the port
    // busy after the close below.
    int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port may still hold closed connections of an earlier test's daemon
    // (TIME_WAIT); they do not keep a listener away, only a bind without this.
    int on = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int port = freePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    // The fixture must not wait for the port in the constructor, as it stays taken until this test
    // closes the blocker.
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}}, .port = port, .waitForPort = false});
    ASSERT_TRUE(daemon.waitForOutput("cannot bind socket to port " + std::to_string(port) + " <Address already in use>", 20000));
    EXPECT_EQ(daemon.output().find("uid = "), std::string::npos) << "bound while the port was busy";
    close(blocker);
    daemon.waitUntilListening();
    Client client(port);
    EXPECT_EQ(client.greeting().back(), "OK connected");
}

TEST(Signals, HangUpReopensTheLogAndDisturbsNoConnection) {
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}}});
    Client client(daemon.port());
    client.greeting();
    kill(daemon.pid(), SIGHUP);
    // The reopen happens at the next log call after the signal has arrived.
    bool reopened = false;
    // Each round gives the daemon another command and then waits only briefly, so the loop ends
    // soon after the line appears and gives up after 100 rounds.
    for (int i = 0; i < 100 && !reopened; ++i) {
        ASSERT_EQ(client.reply("noop"), "OK ");
        reopened = daemon.waitForOutput("sigHupHandler: reopening the log file", 20);
    }
    EXPECT_TRUE(reopened);
    EXPECT_EQ(client.reply("noop"), "OK ");
}

TEST(Signals, TerminateEndsTheDaemonNormally) {
    Daemon daemon;
    int status = daemon.stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(daemon.output().find("sigTermHandler: preparing for termination"), std::string::npos);
}

// Clients that reset their connections while the daemon answers them make
// its writes fail with SIGPIPE, in many threads at once.
TEST(Signals, AStormOfResetsIsLoggedAndSurvived) {
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenConnections", "100"}}});
    std::string commands = "QlnP / HTTP/1.0\r\n\r\n";
    for (int i = 0; i < 4000; ++i) commands += "noop\n";
    std::vector<std::thread> storm;
    // Eight threads with five connections each make 40 in all, below the limit of 100, so no
    // client is turned away for the limit.
    for (int n = 0; n < 8; ++n)
        storm.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                Client client(daemon.port(), false);
                client.sendRaw(commands);
                client.readLine();
                // Lingering switched on with a time of zero makes the close at the end of the
                // round send a reset, while most of the 4000 replies are still unread.
                linger reset{1, 0};
                setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        });
    for (std::thread& thread : storm) thread.join();
    EXPECT_TRUE(daemon.waitForOutput("sigPipeHandler: broken pipe"));
    Client client(daemon.port());
    EXPECT_EQ(client.greeting().back(), "OK connected");
    EXPECT_EQ(client.reply("noop"), "OK ");
    int status = daemon.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(daemon.output().find("sigTermHandler: preparing for termination"), std::string::npos);
}

TEST(Signals, FatalSignalsAreLoggedAndEndTheDaemonAtOnce) {
    struct Case {
        int signal;
        const char* line;
    } cases[] = {
        {SIGSEGV, "sigSegvHandler: preparing for termination"},
        {SIGBUS, "sigBusHandler: preparing for termination"},
        {SIGABRT, "sigAbrtHandler: preparing for termination"},
    };
    // Each signal ends its daemon, so each case needs a new one.
    for (const Case& c : cases) {
        Daemon daemon;
        // To one thread, as a fault arises: a signal for the whole process may
        // reach a thread that is just starting or ending, which the thread
        // sanitizer's runtime cannot take.
        syscall(SYS_tgkill, daemon.pid(), daemon.pid(), c.signal);
        int status = daemon.waitForExit();
        // WIFEXITED would be false if the signal's default action had killed the process, so this
        // also shows that the handler ended it by a normal exit.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.line << " " << status;
        EXPECT_NE(daemon.output().find(c.line), std::string::npos) << c.line;
    }
}
