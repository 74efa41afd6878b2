// qlnburn with several real daemons: the job goes to the server where it
// starts soonest, silent servers are skipped, and `servers` lists the
// configured ones and what avahi-browse finds with each one's free writers.
#include "ClientProcess.h"
#include "tools/fixture/DaemonFixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {

// A port that takes connections into its backlog and never answers.
class SilentServer {
public:
    // Port 0 in the zeroed address lets the kernel pick a free one. Nothing ever calls accept: the
    // kernel completes the handshake for the backlog, so a client connects and then waits for a
    // greeting that does not come.
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // getsockname has to follow bind, since the port is assigned there; it overwrites the
        // address with the real one, and length serves as input and output.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no silent server");
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd); }
    int port = 0;

private:
    int fd = -1;
};

// Two daemons, each with a simulated writer loaded with a CD-R, and one small project tree to
// burn. Tests tell the daemons apart by port in the client's output and by the disc images left in
// each daemon's directory.
class SeveralServers : public ::testing::Test {
protected:
    SeveralServers() {
        fs::create_directories(tree);
        writeFile(tree + "/notes.txt", "Day one.\n");
        writeFile(tree + "/data.bin", std::string(2 << 20, 'q'));
        a.simulator("autoload 0 CD-R");
        b.simulator("autoload 0 CD-R");
    }
    ~SeveralServers() override { removeTree(work); }

    static std::string on(const Daemon& daemon) { return "127.0.0.1:" + std::to_string(daemon.port()); }

    // A burn on a that holds its only writer halfway through the disc until it is cancelled.
    std::unique_ptr<ClientProcess> holdWriterOfA() {
        // The fault has to be in place before the client starts, or the burn could run through and
        // leave the writer free.
        a.simulator("fault 0 hang 50");
        auto burn = std::make_unique<ClientProcess>(std::vector<std::string>{"--port", std::to_string(a.port()), "--plain", "burn", tree});
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(burn->waitForOutput("writing the disc"));
        return burn;
    }
    // Ends a burn begun by holdWriterOfA and checks that it still succeeds. On return the client
    // has exited, so a test can go on to count on a's writer.
    void release(ClientProcess& burn) {
        // The release comes before the wait; the other way round, wait would sit on a burn that
        // hangs at 50 percent.
        a.simulator("release 0");
        ClientResult held = burn.wait();
        EXPECT_EQ(held.status, 0) << held.out << held.err;
    }

    // Counts the .img files on the simulator's shelf. With the error_code overload a shelf that
    // does not exist yet gives an empty iteration, so a daemon that has burned nothing counts 0
    // instead of throwing.
    static size_t discsWritten(const Daemon& daemon) {
        size_t count = 0;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(daemon.dir("qlnsim") + "/shelf", none))
            count += entry.path().extension() == ".img";
        return count;
    }

    // Declared before tree, whose initializer uses it; members are initialized in the order of
    // declaration.
    std::string work = makeTempDir("qln-servers");
    std::string tree = work + "/holiday";
    Daemon a, b;
};

}  // namespace

// The held burn occupies a first, so naming a ahead of b shows that a free writer outweighs the
// order of the list. Once a is released the same list goes to a.
TEST_F(SeveralServers, TheBurnGoesToTheServerWithAFreeWriterAndSaysSo) {
    std::unique_ptr<ClientProcess> held = holdWriterOfA();
    ClientResult result = runClient({"--server", on(a) + "," + on(b), "--plain", "burn", tree});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.starts_with("using " + on(b) + ": a writer for CD-R is free\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;
    // The held burn has left no image on a's shelf yet, so the single new image on b proves where
    // the job went.
    EXPECT_EQ(discsWritten(b), 1u);
    EXPECT_EQ(discsWritten(a), 0u);
    release(*held);

    // With both free, the first named takes it; a medium only one writes decides too.
    ClientResult first = runClient({"--server", on(a) + "," + on(b), "--json", "burn", tree});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    // The expected text stops after the address, inside the JSON string, because the reason is
    // repeated there after it.
    EXPECT_TRUE(contains(first.out, "{\"event\":\"chosen\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(a.port()) +
                                        ",\"reason\":\"a writer for CD-R is free\",\"text\":\"using " + on(a)))
        << first.out;
    // Both servers answer but neither has a writer for DVD+R: the skipped servers go to standard
    // output, the final error to standard error, and the status is 1.
    ClientResult dvd = runClient({"--server", on(a) + "," + on(b), "--plain", "burn", "--medium", "DVD+R", tree});
    EXPECT_EQ(dvd.status, 1) << dvd.out;
    EXPECT_EQ(dvd.out, "skipping " + on(a) + ": no writer for DVD+R\nskipping " + on(b) + ": no writer for DVD+R\n");
    EXPECT_EQ(dvd.err, "qlnburn: none of the servers writes DVD+R\n");
}

// Covers two ways of not answering, a connection that stays silent and a port where nothing was
// started. Both get the same message, and the burn still reaches the third server.
TEST_F(SeveralServers, AServerThatDoesNotAnswerWithinASecondIsSkipped) {
    SilentServer silent;
    std::string silentAddress = "127.0.0.1:" + std::to_string(silent.port);
    std::string closedAddress = "127.0.0.1:" + std::to_string(freePort());
    // The list comes from the configuration file here.
    std::string home = work + "/home";
    fs::create_directories(home + "/.config/qlnburn");
    // The order in this line is the order of the skipping lines expected below. HOME points the
    // client at this file, and no --server option is given.
    writeFile(home + "/.config/qlnburn/config", "servers=" + silentAddress + "," + closedAddress + "," + on(b) + "\n");
    ClientResult result = runClient({"--plain", "burn", tree}, {{"HOME", home}});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.starts_with("skipping " + silentAddress + ": no answer within a second\nskipping " + closedAddress +
                                       ": no answer within a second\nusing " + on(b) + ": a writer for CD-R is free\n"))
        << result.out;
    EXPECT_EQ(discsWritten(b), 1u);

    ClientResult none = runClient({"--server", silentAddress + "," + closedAddress, "--plain", "burn", tree});
    // Status 3 stands for no server answering at all, unlike the 1 given when servers answer but
    // none has a suitable writer.
    EXPECT_EQ(none.status, 3) << none.out;
    EXPECT_EQ(none.err, "qlnburn: none of the servers answered\n");
}

// Walks through the sources of the list in turn: announcements alone, announcements with
// configured servers, configured servers without avahi-browse, servers named by option, and
// avahi-browse missing, failing or finding nothing. The held burn makes the two daemons differ in
// their free writers.
TEST_F(SeveralServers, ServersListsTheAnnouncedServersWithTheirFreeWriters) {
    std::unique_ptr<ClientProcess> held = holdWriterOfA();
    // avahi-browse as it answers on a network where both announce themselves.
    std::string bin = work + "/bin";
    fs::create_directories(bin);
    // Stands in for the real tool and exits with 9 unless it gets exactly these arguments. The
    // doubled backslash leaves \032 in the script, and printf's %s passes it on unchanged, so the
    // client itself has to turn it into the space of "Quillon A". The line with + carries no
    // address; those with = give host, address and port.
    writeFile(bin + "/avahi-browse",
              "#!/bin/sh\n"
              "[ \"$*\" = '--resolve --parsable --terminate _quillon._tcp' ] || exit 9\n"
              "printf '%s\\n' '+;lo;IPv4;Quillon\\032A;_quillon._tcp;local'\n"
              "printf '%s\\n' '=;lo;IPv4;Quillon\\032A;_quillon._tcp;local;a.local;127.0.0.1;" + std::to_string(a.port()) + ";\"media=CD-R,CD-RW\"'\n"
              "printf '%s\\n' '=;lo;IPv4;Quillon\\032B;_quillon._tcp;local;b.local;127.0.0.1;" + std::to_string(b.port()) + ";\"media=CD-R,CD-RW\"'\n",
              0755);
    // The fake directory goes in front, so its avahi-browse is found before an installed one.
    std::string path = bin + ":" + std::getenv("PATH");
    ClientResult listed = runClient({"--plain", "servers"}, {{"PATH", path}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // A server without a free writer shows no media in parentheses: a is at 0 of 1, while b names
    // CD-R and CD-RW. The + line for A adds no second entry.
    EXPECT_EQ(listed.out, "Quillon A (a.local:" + std::to_string(a.port()) + "): 0 of 1 writers free, no job waits\n"
                          "Quillon B (b.local:" + std::to_string(b.port()) + "): 1 of 1 writers free (CD-R, CD-RW), no job waits\n");

    // The servers of the settings file come first, marked, an announced one of them under its name.
    std::string closedAddress = "127.0.0.1:" + std::to_string(freePort());
    std::string home = work + "/home";
    fs::create_directories(home + "/.config/qlnburn");
    writeFile(home + "/.config/qlnburn/config", "servers=" + on(b) + "," + closedAddress + "\n");
    ClientResult configured = runClient({"--plain", "servers"}, {{"PATH", path}, {"HOME", home}});
    // b is both configured and announced, yet appears once, with its announced name and the
    // configured address. The closed port keeps its place from the file, and a, which is just
    // announced, comes last.
    EXPECT_EQ(configured.out, "Quillon B (" + on(b) + ", configured): 1 of 1 writers free (CD-R, CD-RW), no job waits\n" +
                                  closedAddress + " (configured): no answer within a second\n"
                                  "Quillon A (a.local:" + std::to_string(a.port()) + "): 0 of 1 writers free, no job waits\n")
        << configured.out;
    // Without avahi-browse the configured ones are listed all the same.
    fs::create_directories(work + "/no-avahi");
    // PATH holds nothing but an empty directory, so an avahi-browse installed on the test machine
    // cannot be found either.
    ClientResult unannounced = runClient({"--plain", "servers"}, {{"PATH", work + "/no-avahi"}, {"HOME", home}});
    // A missing avahi-browse is a remark here and not an error, because the configured servers
    // still give a list; without them it ends with status 1, as the first case below shows.
    EXPECT_EQ(unannounced.status, 0) << unannounced.err;
    EXPECT_EQ(unannounced.out, "servers that announce themselves are not listed: avahi-browse is not installed (Debian's avahi-utils): "
                               "name the servers with --server HOST,...\n" +
                                   on(b) + " (configured): 1 of 1 writers free (CD-R, CD-RW), no job waits\n" +
                                   closedAddress + " (configured): no answer within a second\n")
        << unannounced.out;
    release(*held);

    SilentServer silent;
    // Servers named by option are listed in the order given, without a name or the word
    // "configured", and a silent one does not make the list fail.
    ClientResult given = runClient({"--plain", "--server", on(b) + ",127.0.0.1:" + std::to_string(silent.port), "servers"});
    EXPECT_EQ(given.out, on(b) + ": 1 of 1 writers free (CD-R, CD-RW), no job waits\n127.0.0.1:" + std::to_string(silent.port) +
                             ": no answer within a second\n")
        << given.out;

    // One outcome of avahi-browse when no server is configured or named; what also serves as the
    // name of the case's directory.
    struct Case {
        const char* what;
        std::string script;  // avahi-browse's; none: not installed
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {"not installed", "", "", "qlnburn: avahi-browse is not installed (Debian's avahi-utils): name the servers with --server HOST,...\n", 1},
        {"no avahi-daemon", "echo 'Failed to create client object: Daemon not running' >&2; exit 1", "",
         "qlnburn: avahi-browse failed: Failed to create client object: Daemon not running\n", 1},
        {"nobody announces", "exit 0", "no server announces itself on the network\n", "", 0},
    };
    for (const Case& c : cases) {
        // A directory for each case keeps one script from being found by the next. PATH is this
        // directory alone, which is enough for the scripts: /bin/sh is named by its full path, and
        // echo and exit are built into the shell.
        std::string only = work + "/" + c.what;
        fs::create_directories(only);
        if (!c.script.empty()) writeFile(only + "/avahi-browse", "#!/bin/sh\n" + c.script + "\n", 0755);
        ClientResult result = runClient({"--plain", "servers"}, {{"PATH", only}});
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
    }
}
