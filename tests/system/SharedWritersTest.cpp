// Three clients share two simulated writers as the people of an office do:
// the third job is seen waiting first in line on the status page, in
// /status.json and in qlnburn jobs; its owner cancels it from a second
// connection, which another account may not; an administrator pauses a
// writer, so that the next job goes to the other one; and the totals and the
// history outlast logrotate with the package's rules and a restart.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

using namespace qlntest;

namespace {

// The job's number from the first line of its order.
int orderNumber(Client& client, const std::string& order) {
    client.send(order);
    std::smatch number;
    std::string first = client.readLine().value_or("");
    if (!std::regex_match(first, number, std::regex("HINT job ([0-9]+)"))) {
        ADD_FAILURE() << "no job number: " << first;
        return 0;
    }
    return std::stoi(number[1]);
}

class SharedWritersTest : public ::testing::Test {
protected:
    void start(const std::string& root = "") {
        DaemonOptions options = drives.daemonOptions({{"adminUsers", "carol"}, {"showUsers", "on"}, {"waitForCD", "10"}});
        options.root = root;
        daemon = std::make_unique<Daemon>(options);
        if (root.empty()) {
            copyWebPages(*daemon);
            for (const char* user : {"alice", "bob", "carol"}) addAccount(*daemon, user, std::string(user) + "-pw");
        }
    }

    std::unique_ptr<Client> connect(const std::string& user = "") {
        auto client = std::make_unique<Client>(daemon->port());
        EXPECT_EQ(client->greeting().back(), "OK connected");
        EXPECT_EQ(client->reply("setProtocol 4"), "OK ");
        if (!user.empty()) {
            EXPECT_EQ(client->reply("login " + user + " " + user + "-pw"), "OK LOGIN completed");
        }
        return client;
    }

    // The package's rules for the test's log directory and daemon, with a
    // state file of the test's own; the daemon runs as the test's user.
    void rotateLogs() {
        std::ifstream shipped(QLN_TEST_SOURCE_DIR "/share/logrotate/quillon");
        std::stringstream rules;
        rules << shipped.rdbuf();
        std::string text = std::regex_replace(rules.str(), std::regex("/var/log/Quillon"), daemon->dir("log"));
        text = std::regex_replace(text, std::regex("/run/Quillon.pid"), daemon->dir("Quillon.pid"));
        text = std::regex_replace(text, std::regex("\n\tsu [^\n]*"), "");
        text = std::regex_replace(text, std::regex("(\n\tcreate 0600) [^\n]*"), "$1");
        writeFile(daemon->dir("logrotate.conf"), text);
        writeFile(daemon->dir("Quillon.pid"), std::to_string(daemon->pid()) + "\n");
        std::string output = commandOutput("logrotate -f -s '" + daemon->dir("logrotate.state") + "' '" +
                                           daemon->dir("logrotate.conf") + "'");
        EXPECT_TRUE(std::filesystem::exists(daemon->dir("log") + "/sessions.1")) << output;
    }

    // What qlnburn prints with the arguments (words for the shell), logged in with the password if one is given.
    std::string qlnburn(const std::string& arguments, const std::string& password = "") const {
        std::string environment = password.empty() ? "" : "QLNBURN_PASSWORD='" + password + "' ";
        return commandOutput(environment + "'" + binDir() + "/qlnburn' --port " + std::to_string(daemon->port()) + " " +
                             arguments);
    }

    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(SharedWritersTest, TheLineIsSeenAndSteeredAndTheHistoryLasts) {
    drives.control("create");
    drives.control("create");
    start();
    const std::string cell = "<td bgcolor=\"[^\"]*\">";

    // Two jobs hold the writers, each waiting for a disc; the third waits first in line.
    auto atWriter1 = connect("alice");
    int blank1 = orderNumber(*atWriter1, "blank fast");
    linesUntilMatch(*atWriter1, "INFO Writer No\\. 1 .*");
    auto atWriter2 = connect("bob");
    int blank2 = orderNumber(*atWriter2, "blank fast");
    linesUntilMatch(*atWriter2, "INFO Writer No\\. 2 .*");
    auto third = connect("alice");
    int waiting = orderNumber(*third, "blank fast");
    linesUntilMatch(*third, "HINT rank 1");

    std::string page = get(daemon->port(), "/status.html").body;
    EXPECT_TRUE(std::regex_search(page, std::regex(cell + std::to_string(waiting) + "</td>" + cell + "alice</td>" + cell +
                                                   "blank</td>(" + cell + "[^<]*</td>){2}" + cell + "waiting</td>" + cell +
                                                   "&nbsp;</td>" + cell + "1</td>")))
        << page;
    std::string json = get(daemon->port(), "/status.json").body;
    EXPECT_TRUE(std::regex_search(json, std::regex("\\{\"number\":" + std::to_string(waiting) +
                                                   ",\"owner\":\"alice\",[^}]*\"state\":\"waiting\",[^}]*\"rank\":1,")))
        << json;

    std::string listed = qlnburn("--json jobs");
    EXPECT_TRUE(std::regex_search(listed, std::regex("\"number\":" + std::to_string(waiting) +
                                                     ",\"owner\":\"alice\",\"kind\":\"blank\",[^}]*\"state\":\"waiting\",[^}]*\"rank\":1")))
        << listed;

    // Another account may not cancel it; a second connection of its owner's may.
    EXPECT_EQ(qlnburn("--user bob cancel " + std::to_string(waiting), "bob-pw"),
              "qlnburn: job " + std::to_string(waiting) + " belongs to another account\n");
    EXPECT_EQ(qlnburn("--user alice cancel " + std::to_string(waiting), "alice-pw"),
              "job " + std::to_string(waiting) + ": cancel requested\n");
    EXPECT_EQ(linesUntilMatch(*third, "ERR .*").back(), "ERR waiting for writer cancelled");
    auto bob = connect("bob");

    // The administrator pauses writer 2 and cancels its job, anyone's; it takes no new one.
    auto carol = connect("carol");
    EXPECT_EQ(bob->reply("pauseWriter 2"), "ERR administrators only");
    EXPECT_EQ(carol->reply("pauseWriter 2"), "OK writer 2 paused");
    EXPECT_EQ(carol->reply("cancelJob " + std::to_string(blank2)), "OK job " + std::to_string(blank2) + ": cancel requested");
    EXPECT_EQ(linesUntilMatch(*atWriter2, "ERR .*").back(), "ERR reservation cancelled");
    auto next = std::make_unique<ProjectClient>(*daemon, "bob", "bob-pw");
    ASSERT_EQ(next->reply("newSession shared"), "OK ");
    ASSERT_EQ(next->putFile("readme.txt", "read me\n"), "OK file stored");
    ASSERT_EQ(next->reply("setMedium CD-RW"), "OK ");
    int burn = orderNumber(next->client, "burnSession");
    linesUntilMatch(next->client, "HINT rank 1");
    linesUntilMatch(next->client, "199 2 .* paused");
    EXPECT_TRUE(std::regex_search(qlnburn("--plain jobs"), std::regex("\nwriter 2 \\([^)]*\\) paused: it takes no new job\n")));
    EXPECT_TRUE(std::regex_search(get(daemon->port(), "/status.json").body,
                                  std::regex("\"number\":2,[^}]*\"state\":\"free\",\"paused\":true")));
    // Writer 1's job gets its disc and ends; the next job takes writer 1.
    drives.control("insert 0 CD-RW");
    EXPECT_EQ(linesUntilMatch(*atWriter1, "OK .*").back(), "OK cdrecord success") << "job " << blank1;
    linesUntilMatch(next->client, "INFO Writer No\\. 1 .*");
    EXPECT_EQ(linesUntilMatch(next->client, "OK .*").back(), "OK cdrecord success") << "job " << burn << daemon->output();
    ASSERT_EQ(next->reply("noop"), "OK ");  // the job's records are written

    std::string before = get(daemon->port(), "/status.json").body;
    ASSERT_EQ(jsonValue(before, "okJobsTotal"), "1") << before;
    rotateLogs();
    atWriter1.reset();
    atWriter2.reset();
    third.reset();
    bob.reset();
    carol.reset();
    next.reset();
    daemon->stop();
    std::string root = daemon->root();
    std::unique_ptr<Daemon> first = std::move(daemon);
    start(root);
    std::string after = get(daemon->port(), "/status.json").body;
    EXPECT_EQ(jsonValue(after, "history"), jsonValue(before, "history")) << after;
    for (const char* total : {"okJobsTotal", "mbWrittenTotal"}) EXPECT_EQ(jsonValue(after, total), jsonValue(before, total)) << total;
    // The history's row names the login, as it did before.
    std::string history = get(daemon->port(), "/status.html").body;
    EXPECT_TRUE(std::regex_search(history, std::regex("<td[^>]*>bob</td><td[^>]*>[0-9]+ KB</td><td[^>]*>OK</td></tr>"))) << history;
    daemon.reset();
}
