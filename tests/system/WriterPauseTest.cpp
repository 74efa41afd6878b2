// Administrators pause and resume writers: who may, what a paused writer
// still does, where the next job goes and what everyone sees of it.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

class WriterPauseTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives.control("create");
        drives.control("create");
        daemon = std::make_unique<Daemon>(drives.daemonOptions({{"adminUsers", "alice, carol"}}));
        addAccount(*daemon, "alice", "secret1");
        addAccount(*daemon, "bob", "secret2");
        copyWebPages(*daemon);
    }

    std::unique_ptr<Client> connect() {
        auto client = std::make_unique<Client>(daemon->port());
        EXPECT_EQ(client->greeting().back(), "OK connected");
        return client;
    }

    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(WriterPauseTest, OnlyAnAdministratorPausesOrResumesAWriterThatExists) {
    ProjectClient anonymous(*daemon);
    ProjectClient alice(*daemon, "alice", "secret1");
    ProjectClient bob(*daemon, "bob", "secret2");
    // Below protocol level 3 a login is answered without a look at the password.
    ProjectClient unchecked(*daemon, 2);
    ASSERT_EQ(unchecked.reply("login alice guessed"), "OK LOGIN completed");
    struct Case {
        ProjectClient& who;
        const char* line;
        const char* reply;
    } cases[] = {
        {anonymous, "pauseWriter 1", "ERR Not logged in."},
        {unchecked, "pauseWriter 1", "ERR Not logged in."},
        {bob, "pauseWriter 1", "ERR administrators only"},
        {alice, "pauseWriter 0", "ERR no such writer"},
        {alice, "pauseWriter 3", "ERR no such writer"},
        {alice, "pauseWriter two", "ERR no such writer"},
        {alice, "pauseWriter", "ERR error in command"},
        {alice, "pauseWriter 2", "OK writer 2 paused"},
        {alice, "PAUSEWRITER 2", "OK writer 2 paused"},  // still paused, said once in the log
        {bob, "resumeWriter 2", "ERR administrators only"},
        {alice, "resumeWriter 2", "OK writer 2 resumed"},
        // A listed name without an account yet is not for whoever asks first.
        {anonymous, "newAccount carol carol@localhost", "ERR reserved user name"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.who.reply(c.line), c.reply) << c.line;
    std::string log = daemon->output();
    EXPECT_EQ(log.find("writer 2 paused by alice"), log.rfind("writer 2 paused by alice")) << log;
    EXPECT_NE(log.find("writer 2 resumed by alice"), std::string::npos) << log;
}

TEST_F(WriterPauseTest, APausedWriterFinishesItsJobThenTakesNoNewOneAndShowsPaused) {
    ProjectClient alice(*daemon, "alice", "secret1");
    auto holder = connect();
    holder->send("blank fast");
    linesUntilMatch(*holder, "INFO Writer No\\. 1 .*");
    linesUntilMatch(*holder, "HINT writer reserved");
    ASSERT_EQ(alice.reply("pauseWriter 1"), "OK writer 1 paused");
    ASSERT_EQ(alice.reply("pauseWriter 2"), "OK writer 2 paused");

    // Writer 2 is free but takes no job: the next one waits behind the pause.
    auto waiting = connect();
    waiting->send("blank fast");
    linesUntilMatch(*waiting, "HINT rank 1");
    linesUntilMatch(*waiting, "199 2 .* paused");
    Answer json = get(daemon->port(), "/status.json");
    EXPECT_TRUE(std::regex_search(json.body, std::regex("\"number\":1,[^}]*\"state\":\"reserved\",\"paused\":true"))) << json.body;
    EXPECT_TRUE(std::regex_search(json.body, std::regex("\"number\":2,[^}]*\"state\":\"free\",\"paused\":true"))) << json.body;
    Answer page = get(daemon->port(), "/status.html");
    EXPECT_TRUE(page.has("reserved by unknown, paused<")) << page.body;
    EXPECT_TRUE(std::regex_search(page.body, std::regex(">2</td>(<td[^>]*>[^<]*</td>){2}<td[^>]*>paused</td>"))) << page.body;

    // The job at the paused writer 1 goes on to its end.
    drives.control("insert 0 CD-RW");
    EXPECT_EQ(linesUntilMatch(*holder, "OK .*").back(), "OK cdrecord success");
    // Both writers are free now and neither takes the waiting job.
    std::vector<std::string> seen = linesUntilMatch(*waiting, "199 1 .* paused");
    EXPECT_FALSE(anyStartsWith(seen, "HINT writer reserved")) << testing::PrintToString(seen);

    ASSERT_EQ(alice.reply("resumeWriter 2"), "OK writer 2 resumed");
    linesUntilMatch(*waiting, "INFO Writer No\\. 2 .*");
    linesUntilMatch(*waiting, "HINT writer reserved");
    waiting->send("cancel");
    EXPECT_EQ(linesUntilMatch(*waiting, "ERR .*").back(), "ERR reservation cancelled");
    json = get(daemon->port(), "/status.json");
    EXPECT_TRUE(std::regex_search(json.body, std::regex("\"number\":1,[^}]*\"paused\":true"))) << json.body;
    EXPECT_TRUE(std::regex_search(json.body, std::regex("\"number\":2,[^}]*\"paused\":false"))) << json.body;
}
