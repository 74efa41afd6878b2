// Jobs waiting for a writer and for a disc, against simulated drives: rank
// and writer status lines, cancelling, the refused media with their answers
// and the lines one client may send to the job at another writer.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

class ReservationTest : public ::testing::Test {
protected:
    bool waitForTray(int drive, const std::string& state) {
        return eventually([&] { return drives.show(drive, "tray") == state; });
    }

    std::unique_ptr<Client> connect() {
        auto client = std::make_unique<Client>(daemon->port());
        std::vector<std::string> greeting = client->greeting();
        EXPECT_EQ(greeting.back(), "OK connected");
        return client;
    }

    void start(std::map<std::string, std::string> settings = {}) {
        daemon = std::make_unique<Daemon>(drives.daemonOptions(std::move(settings)));
    }

    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(ReservationTest, ASecondJobWaitsWithRankAndStatusLinesAndCanBeCancelled) {
    drives.control("create");
    start();
    auto first = connect();
    first->send("blank fast");
    std::vector<std::string> reserved = linesUntilStart(*first, "HINT writer reserved");
    EXPECT_FALSE(anyStartsWith(reserved, "HINT rank"));
    ASSERT_GE(reserved.size(), 3u);
    EXPECT_TRUE(std::regex_match(reserved[reserved.size() - 3],
                                 std::regex("INFO Writer No\\. 1 \\(.*SIM.*\\) is reserved for you for 1 minutes\\.")))
        << reserved[reserved.size() - 3];
    EXPECT_EQ(reserved[reserved.size() - 2],
              "INFO Put a CD-R(W) into its tray and close it; take the disc out only when the job has finished.");

    auto second = connect();
    second->send("blank fast");
    linesUntilStart(*second, "HINT rank 1");
    std::vector<std::string> status = linesUntilStart(*second, "199 ");
    EXPECT_TRUE(std::regex_match(status.back(), std::regex("199 1 .*SIM.* reserved by unknown 00:0[01]:[0-9][0-9]")))
        << status.back();

    second->send("cancel");
    EXPECT_EQ(linesUntilStart(*second, "ERR").back(), "ERR waiting for writer cancelled");
    EXPECT_EQ(second->reply("noop"), "OK ");  // the cancel line itself got no reply

    first->send("cancel");
    EXPECT_EQ(linesUntilStart(*first, "ERR").back(), "ERR reservation cancelled");
    EXPECT_EQ(drives.show(0, "tray"), "closed");

    // The writer is free again and the next job gets it without waiting.
    second->send("blank fast");
    EXPECT_FALSE(anyStartsWith(linesUntilStart(*second, "HINT writer reserved"), "HINT rank"));
    second->send("cancel");
    EXPECT_EQ(linesUntilStart(*second, "ERR").back(), "ERR reservation cancelled");
}

TEST_F(ReservationTest, TheReservationMessageIsFilledInForTheWriterAndMedium) {
    drives.control("create");
    drives.control("create --model SECOND");
    start({{"waitForCD", "7"}});
    writeFile(daemon->dir("config") + "/waitForCD", "Writer $writerNo: $reservedMinutes\nInsert a CD-R(W) into $writerType within %d minutes\nnot ended");
    auto holder = connect();
    holder->send("blank fast");
    linesUntilStart(*holder, "HINT writer reserved");
    auto client = connect();
    ASSERT_EQ(client->reply("setMedium DVD+RW"), "OK ");
    client->send("blank fast");
    std::vector<std::string> lines = linesUntilStart(*client, "HINT writer reserved");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "INFO Writer 2: 7");
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex("INFO Insert a DVD\\+RW into .*SECOND.* within 7 minutes")))
        << lines[lines.size() - 2];
    for (Client* waiting : {client.get(), holder.get()}) {
        waiting->send("cancel");
        EXPECT_EQ(linesUntilStart(*waiting, "ERR").back(), "ERR reservation cancelled");
    }
}

TEST_F(ReservationTest, AnyOtherLineWhileWaitingForADiscCancelsAndRunsAfterTheJob) {
    drives.control("create");
    start();
    auto client = connect();
    client->send("blank fast");
    linesUntilStart(*client, "HINT writer reserved");
    client->send("noop");
    EXPECT_EQ(linesUntilStart(*client, "ERR").back(), "ERR reservation cancelled");
    EXPECT_EQ(client->readLine(), "OK ");
}

// A reserved writer's holder once showed as user@address on the status page
// and in /status.json, whatever showUsers said.
TEST_F(ReservationTest, TheStatusPagesShowAReservedWritersHolderOnlyAsTheSettingsAllow) {
    drives.control("create");
    struct Case {
        const char* showUsers;
        const char* showPeers;
        const char* page;  // what follows "reserved" in the writers table
        const char* json;  // the holder, or "" for none
    } cases[] = {
        {"on", "off", "reserved by unknown<", "unknown"},
        {"off", "on", "reserved by 127.0.0.1<", "127.0.0.1"},
        {"off", "off", "reserved<", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("showUsers ") + c.showUsers + ", showPeers " + c.showPeers);
        start({{"showUsers", c.showUsers}, {"showPeers", c.showPeers}});
        copyWebPages(*daemon);
        auto holder = connect();
        holder->send("blank fast");
        linesUntilStart(*holder, "HINT writer reserved");
        Answer page = get(daemon->port(), "/status.html");
        Answer json = get(daemon->port(), "/status.json");
        EXPECT_TRUE(page.has(c.page)) << page.body;
        EXPECT_EQ(json.has("\"holder\""), *c.json != '\0') << json.body;
        if (*c.json) {
            EXPECT_TRUE(json.has(std::string("\"holder\":\"") + c.json + "\"")) << json.body;
        }
        for (const char* hidden : {"unknown", "127.0.0.1"}) {
            if (std::string(c.page).find(hidden) != std::string::npos) continue;
            EXPECT_FALSE(page.has(hidden)) << hidden << page.body;
            EXPECT_FALSE(json.has(hidden)) << hidden << json.body;
        }
        holder->send("cancel");
        EXPECT_EQ(linesUntilStart(*holder, "ERR").back(), "ERR reservation cancelled");
        holder.reset();
        daemon.reset();
    }
}

TEST_F(ReservationTest, AClientThatLeavesCancelsItsWait) {
    drives.control("create");
    start();
    auto client = connect();
    client->send("blank fast");
    linesUntilStart(*client, "HINT writer reserved");
    client->close();
    EXPECT_TRUE(daemon->waitForOutput("reservation cancelled", 20000));
    auto next = connect();
    next->send("blank fast");
    linesUntilStart(*next, "HINT writer reserved");
}

TEST_F(ReservationTest, AReservationWithoutADiscTimesOutAndClosesTheTray) {
    drives.control("create");
    start({{"waitForCD", "0"}});
    auto client = connect();
    client->send("blank fast");
    linesUntilStart(*client, "HINT writer reserved");
    // Consumed without ending the wait, so the wait looks at the clock early.
    client->send("setAcceptEmptyCD");
    EXPECT_EQ(linesUntilStart(*client, "ERR").back(),
              "ERR reservation timeout: no disc was inserted in writer No. 1 within 0 minutes");
    EXPECT_EQ(drives.show(0, "tray"), "closed");
    EXPECT_EQ(client->reply("noop"), "OK ");

    // A disc that was there but refused is named as such.
    drives.control("insert 0 CD-R");
    ASSERT_EQ(client->reply("setMedium CD-RW"), "OK ");
    client->send("blank fast");
    linesUntilStart(*client, "901 CD-RW expected");
    client->send("setAcceptEmptyCD");
    EXPECT_EQ(linesUntilStart(*client, "ERR").back(),
              "ERR reservation timeout: no usable disc was inserted in writer No. 1 within 0 minutes");
}

TEST_F(ReservationTest, RefusedMediaAreAcceptedAfterTheMatchingAnswer) {
    struct Case {
        const char* name;
        const char* option;
        const char* preparer;  // of the disc's session; none: a blank disc
        const char* refusal;
        const char* answer;
    };
    const Case cases[] = {
        {"other medium", "setMedium CD-R", nullptr, "901 CD-R expected, CD-RW found -> eject", "setAcceptMedium"},
        {"blank", "setRejectEmptyCD", nullptr, "902 medium is blank -> eject", "setAcceptEmptyCD"},
        {"no user ID", "setRejectWithoutUserID", "somebody", "904 no user ID -> eject", "setAcceptWithoutUserID"},
        {"other key", "setAcceptKey abd", "Key: abc, somebody", "905 invalid user ID \"abc\" -> eject", "setAcceptKey2 ABC"},
    };
    drives.control("create");
    start({{"writeProtection", "on"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drives.control("remove 0");
        if (c.preparer)
            drives.insertWrittenDisc(0, "CD-RW", c.preparer);
        else
            drives.control("insert 0 CD-RW");
        auto client = connect();
        ASSERT_EQ(client->reply(c.option), "OK ");
        client->send("blank fast");
        EXPECT_FALSE(contains(linesUntilStart(*client, c.refusal), "HINT CD detected"));
        EXPECT_TRUE(waitForTray(0, "open"));
        client->send(c.answer);
        std::vector<std::string> accepted = linesUntilStart(*client, "OK ");
        EXPECT_TRUE(contains(accepted, "HINT CD detected")) << testing::PrintToString(accepted);
        EXPECT_EQ(accepted.back(), "OK cdrecord success");
        EXPECT_EQ(client->reply("noop"), "OK ");  // the answer was consumed, not kept as a command
    }
}

// The ATIP tells the two CD types apart: an erasable CD is a CD-RW (the
// refusal of a CD-RW for a CD-R job is a case of the test above).
TEST_F(ReservationTest, ACDRWNamedByTheClientIsBlanked) {
    drives.control("create");
    drives.control("insert 0 CD-RW");
    start({{"writeProtection", "on"}});
    auto client = connect();
    ASSERT_EQ(client->reply("setMedium CD-RW"), "OK ");
    client->send("blank fast");
    std::vector<std::string> lines = linesUntilStart(*client, "OK ");
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("901 "); }))
        << testing::PrintToString(lines);
}

TEST_F(ReservationTest, NumberedLinesNameTheWriterFromProtocolFive) {
    drives.control("create");
    drives.control("create");
    drives.control("insert 1 CD-RW");
    start({{"writeProtection", "on"}});
    auto holder = connect();
    holder->send("blank fast");  // takes the first writer, which has no disc
    linesUntilStart(*holder, "HINT writer reserved");
    auto client = connect();
    ASSERT_EQ(client->reply("setProtocol 5"), "OK ");
    ASSERT_EQ(client->reply("setRejectEmptyCD"), "OK ");
    client->send("blank fast");
    linesUntilStart(*client, "902 W1 medium is blank -> eject");
    client->send("cancel");
    EXPECT_EQ(linesUntilStart(*client, "ERR").back(), "ERR reservation cancelled");
    holder->send("cancel");
    linesUntilStart(*holder, "ERR reservation cancelled");
}

TEST_F(ReservationTest, ALineForAnotherUsersWriterIsDropped) {
    drives.control("create");
    drives.control("create");
    start();
    auto victim = connect();
    victim->send("blank fast");
    linesUntilStart(*victim, "HINT writer reserved");  // at writer 0
    auto other = connect();
    other->send("blank fast");
    linesUntilStart(*other, "HINT writer reserved");  // at writer 1
    other->send("W0 cancel");
    ASSERT_TRUE(daemon->waitForOutput("input while a writer works: dropped <W0 cancel> for writer 0"));
    // Neither wait ended: each job still answers its own cancel.
    EXPECT_EQ(victim->readLine(1500), std::nullopt);
    EXPECT_EQ(other->readLine(100), std::nullopt);
    victim->send("cancel");
    EXPECT_EQ(linesUntilStart(*victim, "ERR").back(), "ERR reservation cancelled");
    other->send("cancel");
    EXPECT_EQ(linesUntilStart(*other, "ERR").back(), "ERR reservation cancelled");
    EXPECT_EQ(other->reply("noop"), "OK ");  // the dropped line is no command either
}

TEST_F(ReservationTest, AWriterLineReachesTheWorkerOfTheSendersOwnOrder) {
    drives.control("create");
    drives.control("create");
    drives.control("insert 0 CD-R");
    drives.control("insert 1 CD-R");
    start({{"writeProtection", "on"}});
    ProjectClient project(*daemon);
    ASSERT_EQ(project.reply("newSession copies"), "OK ");
    ASSERT_EQ(project.putFile("readme.txt", "read me\n"), "OK file stored");
    for (const char* option : {"setProtocol 5", "setCopies 2", "setRejectEmptyCD"}) ASSERT_EQ(project.reply(option), "OK ");
    project.client.send("burnSession");
    // The own job says at which writer it refused its blank disc; the worker
    // at the other writer refused its disc too, without a word to the client.
    std::string refusal = linesUntilStart(project.client, "902 W").back();
    ASSERT_TRUE(refusal == "902 W0 medium is blank -> eject" || refusal == "902 W1 medium is blank -> eject") << refusal;
    int own = refusal[5] - '0';
    int worker = 1 - own;
    auto written = [&](int drive) { return drives.control("show " + std::to_string(drive)).find("track 1 ") != std::string::npos; };
    // A line for a writer reaches a worker only once it holds that writer:
    // its refusal opened the tray.
    ASSERT_TRUE(eventually([&] { return drives.show(worker, "tray") == "open"; }, 20000));

    project.client.send("W" + std::to_string(worker) + " setAcceptEmptyCD");
    EXPECT_TRUE(eventually([&] { return written(worker); }, 20000));
    EXPECT_FALSE(written(own));  // its tray stays open until its own answer

    project.client.send("setAcceptEmptyCD");
    EXPECT_EQ(linesUntilStart(project.client, "OK ").back(), "OK cdrecord success");
    EXPECT_TRUE(written(own));
}
