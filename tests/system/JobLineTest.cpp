// The line of jobs as others see it while two writers are held: the Jobs
// table, /status.json and qlnburn jobs; and a job cancelled from another
// connection of its owner's account, refused to every other one.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tests/client/ClientProcess.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>

using namespace qlntest;

namespace {

// Each test gets a daemon with two simulated writers, so two orders take both and the third has to
// wait in line. The helpers return once the daemon has confirmed a step, which fixes the order of
// the jobs without any sleeping.
class JobLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each call adds one drive; the tests rely on there being exactly two.
        drives.control("create");
        drives.control("create");
        // Reservations outlast the test; nobody inserts a disc.
        daemon = std::make_unique<Daemon>(drives.daemonOptions({{"showUsers", "on"}, {"waitForCD", "10"}}));
        copyWebPages(*daemon);
        addAccount(*daemon, "alice", "pw");
        addAccount(*daemon, "bob", "pw");
    }

    // Without a name the connection stays anonymous; with one it logs in with the password that
    // SetUp gave both accounts.
    std::unique_ptr<Client> connect(const std::string& user = "") {
        auto client = std::make_unique<Client>(daemon->port());
        EXPECT_EQ(client->greeting().back(), "OK connected");
        EXPECT_EQ(client->reply("setProtocol 4"), "OK ");
        if (!user.empty()) {
            EXPECT_EQ(client->reply("login " + user + " pw"), "OK LOGIN completed");
        }
        return client;
    }

    // Orders a blank and reads up to the line that says where it stands: its number.
    int orderBlank(Client& client, const std::string& until) {
        client.send("blank fast");
        // The job's number comes in a HINT line before the awaited one, so it is searched for
        // among the lines already read. Waiting for "HINT rank 1", for instance, also makes sure
        // that the job is in line before the next one is ordered.
        std::vector<std::string> lines = linesUntilStart(client, until);
        std::smatch number;
        for (const std::string& line : lines)
            if (std::regex_match(line, number, std::regex("HINT job ([0-9]+)"))) return std::stoi(number[1]);
        // Marks the test as failed but lets it go on; 0 stands for no number found.
        ADD_FAILURE() << "no job number in " << testing::PrintToString(lines);
        return 0;
    }

    // Runs the command line client against this daemon: the port goes in front of the arguments,
    // and the environment can carry the password.
    ClientResult qlnburn(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment = {}) {
        arguments.insert(arguments.begin(), {"--port", std::to_string(daemon->port())});
        return runClient(arguments, environment);
    }

    // The numbers of the jobs in /status.json's line.
    std::vector<int> jobsListed() {
        std::string json = get(daemon->port(), "/status.json").body;
        size_t start = json.find("\"jobs\":[");
        // Cuts out the part between "jobs" and "history", so that only numbers of current jobs are
        // collected. They keep the order of the line.
        std::string line = json.substr(start, json.find("],\"history\"") - start);
        std::vector<int> numbers;
        std::regex number("\\{\"number\":([0-9]+),");
        for (auto at = std::sregex_iterator(line.begin(), line.end(), number); at != std::sregex_iterator(); ++at)
            numbers.push_back(std::stoi((*at)[1]));
        return numbers;
    }

    // Declared before the daemon and therefore destroyed after it, so the drives outlast the
    // process that uses them.
    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(JobLineTest, TheThirdJobWaitsFirstInLineAndOnlyItsOwnersAccountCancelsIt) {
    // The first two orders hold writers 1 and 2; alice then stands at rank 1 and bob at rank 2.
    // Every order waits for its state, so later checks can count on these places.
    auto first = connect();
    int holding1 = orderBlank(*first, "HINT writer reserved");
    auto second = connect();
    int holding2 = orderBlank(*second, "HINT writer reserved");
    auto alice = connect("alice");
    int waiting = orderBlank(*alice, "HINT rank 1");
    auto behind = connect("bob");
    int next = orderBlank(*behind, "HINT rank 2");

    std::string page = get(daemon->port(), "/status.html").body;
    const std::string cell = "<td bgcolor=\"[^\"]*\">";
    // The cells follow in the table's order. A waiting job has no writer, hence the &nbsp; cell,
    // and its rank comes right after it.
    std::string row = cell + std::to_string(waiting) + "</td>" + cell + "alice</td>" + cell + "blank</td>" + cell +
                      "CD-R</td>" + cell + "1</td>" + cell + "waiting</td>" + cell + "&nbsp;</td>" + cell + "1</td>" +
                      cell + "[0-9]{2}:[0-9]{2}:[0-9]{2}</td>";
    EXPECT_TRUE(std::regex_search(page, std::regex(row))) << page;

    std::string json = get(daemon->port(), "/status.json").body;
    // Describes the four jobs from the opening bracket to the closing one, so a fifth would not
    // match. [^}]* skips fields without leaving the job's object; only the waiting jobs have a
    // rank.
    std::string line = "\"jobs\":\\[\\{\"number\":" + std::to_string(holding1) +
                       ",\"owner\":\"[^\"]*\",\"kind\":\"blank\",\"medium\":\"CD-R\",\"copies\":1,\"state\":\"reserved\","
                       "\"writers\":\\[1\\],\"since\":[0-9]+\\},\\{\"number\":" + std::to_string(holding2) +
                       ",[^}]*\"state\":\"reserved\",\"writers\":\\[2\\],[^}]*\\},\\{\"number\":" + std::to_string(waiting) +
                       ",\"owner\":\"alice\",\"kind\":\"blank\",\"medium\":\"CD-R\",\"copies\":1,\"state\":\"waiting\","
                       "\"writers\":\\[\\],\"rank\":1,\"since\":[0-9]+\\},\\{\"number\":" + std::to_string(next) +
                       ",\"owner\":\"bob\",[^}]*\"state\":\"waiting\",\"writers\":\\[\\],\"rank\":2,[^}]*\\}\\]";
    EXPECT_TRUE(std::regex_search(json, std::regex(line))) << json;

    ClientResult table = qlnburn({"--plain", "jobs"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(std::regex_search(table.out, std::regex("^job +owner +kind +medium +copies +state +writers +rank +since\n")))
        << table.out;
    // A job of a connection without login is listed as owned by "unknown", and a job that holds a
    // writer shows "-" for its rank.
    EXPECT_TRUE(std::regex_search(table.out, std::regex("\n" + std::to_string(holding2) +
                                                        " +unknown +blank +CD-R +1 +reserved +2 +- +[0-9:]{8}\n")))
        << table.out;
    // Both waiting jobs are in one pattern, so bob's row must directly follow alice's.
    EXPECT_TRUE(std::regex_search(table.out, std::regex("\n" + std::to_string(waiting) +
                                                        " +alice +blank +CD-R +1 +waiting +- +1 +[0-9:]{8}\n" +
                                                        std::to_string(next) + " +bob +blank +CD-R +1 +waiting +- +2 ")))
        << table.out;
    ClientResult listed = qlnburn({"--json", "jobs"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(std::regex_search(listed.out, std::regex("\\{\"event\":\"job\",\"number\":" + std::to_string(waiting) +
                                                         ",\"owner\":\"alice\",\"kind\":\"blank\",\"medium\":\"CD-R\","
                                                         "\"copies\":1,\"state\":\"waiting\",\"writers\":\\[\\],\"rank\":1,")))
        << listed.out;

    // Another account, and a client that is no account's, are refused.
    auto bob = connect("bob");
    // The refusals differ by cause: a different account, no account at all, a number that no job
    // has, and no number.
    EXPECT_EQ(bob->reply("cancelJob " + std::to_string(waiting)), "ERR job " + std::to_string(waiting) + " belongs to another account");
    auto anonymous = connect();
    EXPECT_EQ(anonymous->reply("cancelJob " + std::to_string(waiting)), "ERR log in to cancel a job of another connection");
    EXPECT_EQ(bob->reply("cancelJob 99999"), "ERR no job 99999");
    EXPECT_EQ(bob->reply("cancelJob"), "ERR missing or invalid argument");

    // Alice's second connection cancels it: the job ends as at a cancel from its own client.
    ClientResult refused = qlnburn({"--user", "bob", "cancel", std::to_string(waiting)}, {{"QLNBURN_PASSWORD", "pw"}});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(contains(refused.err, "job " + std::to_string(waiting) + " belongs to another account")) << refused.err;
    ClientResult cancelled = qlnburn({"--user", "alice", "cancel", std::to_string(waiting)}, {{"QLNBURN_PASSWORD", "pw"}});
    EXPECT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_TRUE(contains(cancelled.out, "job " + std::to_string(waiting) + ": cancel requested")) << cancelled.out;
    // The requester hears only that the cancel was requested; the job's end is reported on the
    // connection that ordered it.
    EXPECT_EQ(linesUntilStart(*alice, "ERR").back(), "ERR waiting for writer cancelled");
    // The cancel ended the job and not the connection, which still takes commands.
    EXPECT_EQ(alice->reply("noop"), "OK ");
    // With alice's job gone bob's moves up from rank 2 to 1 and his client is told, which also
    // means the list below is already up to date.
    linesUntilStart(*behind, "HINT rank 1");
    EXPECT_EQ(jobsListed(), (std::vector<int>{holding1, holding2, next}));
    behind->send("cancel");
    EXPECT_EQ(linesUntilStart(*behind, "ERR").back(), "ERR waiting for writer cancelled");

    // A job that has its writer ends with "reservation cancelled", one still in line with "waiting
    // for writer cancelled".
    first->send("cancel");
    EXPECT_EQ(linesUntilStart(*first, "ERR").back(), "ERR reservation cancelled");
    second->send("cancel");
    EXPECT_EQ(linesUntilStart(*second, "ERR").back(), "ERR reservation cancelled");
}

// A job at its writer waits for a disc, and an offline one, whose client is no
// longer read, waits in line: a cancel from elsewhere ends both.
TEST_F(JobLineTest, AJobWaitingForItsDiscAndAnOfflineOneInLineEndWhenCancelledFromElsewhere) {
    // The holder and alice's first job take the two writers, which forces the offline order into
    // the line.
    auto holder = connect();
    int held = orderBlank(*holder, "HINT writer reserved");
    auto reserved = connect("alice");
    int atWriter = orderBlank(*reserved, "HINT writer reserved");
    ProjectClient offline(*daemon, "alice", "pw");
    ASSERT_EQ(offline.reply("newSession disc"), "OK ");
    ASSERT_EQ(offline.putFile("readme.txt", "read me\n"), "OK file stored");
    // The reply comes first; the client hears nothing after it, not even the job's number.
    ASSERT_EQ(offline.reply("burnSession --reserveWriterOffline"), "OK reserving and burning offline");
    std::smatch number;
    // The rank picks out the offline job, the only one waiting; [^}]* keeps number and state
    // within the same job.
    std::regex waiting("\"number\":([0-9]+),[^}]*\"state\":\"waiting\",\"writers\":\\[\\],\"rank\":1,");
    std::string json;
    // The job may enter the line after the reply, so the page is fetched repeatedly. The match
    // points into json, which is why that string lives outside the lambda and must not change
    // until the number has been read.
    ASSERT_TRUE(eventually([&] { return std::regex_search(json = get(daemon->port(), "/status.json").body, number, waiting); }));
    int inLine = std::stoi(number[1]);

    auto again = connect("alice");
    EXPECT_EQ(again->reply("cancelJob " + std::to_string(inLine)), "OK job " + std::to_string(inLine) + ": cancel requested");
    // No client is listening for the offline job's end, so it can only be seen in the daemon's
    // output.
    EXPECT_TRUE(daemon->waitForOutput("exception: waiting for writer cancelled"));
    EXPECT_EQ(again->reply("cancelJob " + std::to_string(atWriter)), "OK job " + std::to_string(atWriter) + ": cancel requested");
    EXPECT_EQ(linesUntilStart(*reserved, "ERR").back(), "ERR reservation cancelled");
    // Both of alice's jobs have left the list and the other writer's holder is untouched.
    EXPECT_EQ(jobsListed(), std::vector<int>{held});

    holder->send("cancel");
    EXPECT_EQ(linesUntilStart(*holder, "ERR").back(), "ERR reservation cancelled");
}
