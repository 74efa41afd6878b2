/*
 * Burns discs through the burn page's HTTP interface, with a daemon working on simulated drives,
 * and compares the events the page receives with what the drives then hold. The fixture's start()
 * has to run first in a test, as daemon and page are null until then; it leaves a logged-in page
 * with a small data project. A test then orders a burn, reads the event stream up to a marker such
 * as the done event, and asks the drives whether a track was written.
 */
#include "BurnPage.h"
#include "tools/fixture/RunTool.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <regex>
#include <gtest/gtest.h>

using namespace qlntest;

namespace {
class BurnApiBurn : public ::testing::Test {
protected:
    // Runs from the test body, not from SetUp, because the number of writers differs between
    // tests. The drives are created before daemonOptions() is taken from them. A failed ASSERT
    // here leaves only this function, so the test itself still goes on.
    void start(int writers) {
        for (int i = 0; i < writers; ++i) drives.control("create");
        daemon = std::make_unique<Daemon>(drives.daemonOptions());
        addAccount(*daemon, "bob", "pw");
        page = std::make_unique<BurnPage>(*daemon);
        ASSERT_EQ(statusOf(page->login("bob", "pw")), 200);
        ASSERT_EQ(statusOf(page->call("POST", "project", "{\"kind\":\"data\",\"name\":\"disc\"}")), 200);
        ASSERT_EQ(statusOf(page->call("PUT", "file?path=readme.txt&size=8", "read me\n")), 200);
        // The size given matches the body, 5000 bytes here and 8 above, so both files are whole
        // before a burn is ordered.
        ASSERT_EQ(statusOf(page->call("PUT", "file?path=docs/notes.txt&size=5000", std::string(5000, 'n'))), 200);
    }
    // Orders the burn and returns its job number.
    int burn(const std::string& options) {
        Answer answer = page->call("POST", "burn", options);
        EXPECT_EQ(statusOf(answer), 200) << answer.body;
        std::string job = jsonField(answer.body, "job");
        // The check for an empty string keeps std::stoi from throwing when the answer holds no job
        // number; 0 then stands for no job.
        return job.empty() ? 0 : std::stoi(job);
    }
    // The space after the number keeps "track 10" from passing for track 1.
    bool written(int drive) const { return drives.control("show " + std::to_string(drive)).find("track 1 ") != std::string::npos; }

    // Members are destroyed in reverse order: the page goes before its daemon, and the daemon
    // before the drives it was started with.
    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BurnPage> page;
};

}  // namespace

TEST_F(BurnApiBurn, TwoCopiesOnTwoWritersEndInEachDiscsResult) {
    start(2);
    // Each writer holds its copy in the verify until both have one, so that neither writes both.
    for (int drive = 0; drive < 2; ++drive) {
        drives.control("insert " + std::to_string(drive) + " CD-R");
        drives.control("fault " + std::to_string(drive) + " hold-verify");
    }
    int job = burn("{\"medium\":\"CD-R\",\"copies\":2,\"verify\":true,\"volume\":\"WEB\",\"multisession\":false}");
    ASSERT_GT(job, 0);
    // Both awaits come before the first release: a writer let go early could finish and take the
    // second copy as well.
    for (const char* step : {"await-verify 0", "await-verify 1", "release 0", "release 1"}) drives.control(step);
    // Opened only after both copies reached their verify, the stream must still begin with the job
    // event, so earlier events have to be replayed.
    EventStream stream(*page);
    std::vector<std::string> events = stream.until("\"type\":\"done\"");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "{\"type\":\"job\",\"job\":" + std::to_string(job) + ",\"ahead\":0}");
    EXPECT_EQ(events.back(), "{\"type\":\"done\",\"ok\":true,\"text\":\"cdrecord success\"}") << testing::PrintToString(events);
    std::vector<std::string> discs;
    for (const std::string& event : events)
        if (event.starts_with("{\"type\":\"disc\"")) discs.push_back(event);
    // Fatal, because the lines below index both elements.
    ASSERT_EQ(discs.size(), 2u) << testing::PrintToString(events);
    // The writers may finish in either order, so the events are put in a fixed one first.
    std::sort(discs.begin(), discs.end());
    EXPECT_TRUE(discs[0].ends_with(",\"disc\":1,\"result\":\"written, verified\"}")) << discs[0];
    EXPECT_TRUE(discs[1].ends_with(",\"disc\":2,\"result\":\"written, verified\"}")) << discs[1];
    EXPECT_NE(discs[0].substr(0, 30), discs[1].substr(0, 30));  // one at each writer
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.find("\"phase\":\"writing\"") != std::string::npos; }));
    EXPECT_TRUE(written(0));
    EXPECT_TRUE(written(1));
    // Not meant for more sessions: both discs are closed.
    for (int drive = 0; drive < 2; ++drive)
        EXPECT_TRUE(std::regex_search(drives.control("show " + std::to_string(drive)), std::regex("medium CD-R capacity [0-9]+ closed")))
            << drive;
    // The stream ended after the burn; a reconnect after its last event waits for the next burn.
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(statusOf(page->call("GET", "project")), 409);  // the burn took the project
}

TEST_F(BurnApiBurn, AQuestionAnsweredYesTakesTheDisc) {
    start(1);
    drives.control("insert 0 CD-R");
    // A CD-RW is ordered while the drive holds a CD-R; this mismatch brings up the question.
    int job = burn("{\"medium\":\"CD-RW\",\"copies\":1}");
    EventStream stream(*page);
    std::vector<std::string> asked = stream.until("\"type\":\"question\"");
    ASSERT_FALSE(asked.empty());
    const std::string& question = asked.back();
    EXPECT_EQ(question, "{\"type\":\"question\",\"id\":\"q1\",\"text\":\"CD-RW expected, CD-R found -> eject\",\"choices\":[\"yes\",\"no\"]}");
    // While the job runs, the project takes no commands; an answer to another question is refused.
    EXPECT_EQ(statusOf(page->call("PUT", "file?path=late.txt&size=1", "x")), 409);
    // The refusal must leave the question open, as the next line still answers it.
    EXPECT_EQ(statusOf(page->call("POST", "answer", "{\"id\":\"q7\",\"answer\":\"yes\"}")), 409);
    EXPECT_EQ(statusOf(page->call("POST", "answer", "{\"id\":\"q1\",\"answer\":\"yes\"}")), 200);
    std::vector<std::string> rest = stream.until("\"type\":\"done\"");
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "{\"type\":\"done\",\"ok\":true,\"text\":\"cdrecord success\"}") << testing::PrintToString(rest);
    EXPECT_TRUE(written(0));
    // A stream opened afresh replays the burn from its job; one that names its last event starts after it.
    EventStream replay(*page);
    EXPECT_EQ(replay.next(), "{\"type\":\"job\",\"job\":" + std::to_string(job) + ",\"ahead\":0}");
    // Relies on event ids rising by one: if the done event had id 12, the new stream would name 11
    // and receive just 12. The fallback "0" avoids std::stol on an empty string.
    EventStream resumed(*page, stream.lastId.empty() ? "0" : std::to_string(std::stol(stream.lastId) - 1));
    EXPECT_EQ(resumed.next(), rest.back());
    EXPECT_FALSE(resumed.next());
}

TEST_F(BurnApiBurn, TheOwnerCancelsWhileTheJobWaitsForADisc) {
    start(1);
    // No disc was inserted, so the job stays in its waiting phase until it is cancelled.
    int job = burn("{\"copies\":1}");
    EventStream stream(*page);
    std::vector<std::string> waiting = stream.until("\"phase\":\"waiting for disc\"");
    ASSERT_FALSE(waiting.empty());
    EXPECT_NE(waiting.back().find("\"type\":\"phase\""), std::string::npos);
    // While its own burn runs, the session cancels that one only.
    EXPECT_EQ(statusOf(page->call("POST", "cancel", "{\"job\":" + std::to_string(job + 1) + "}")), 409);
    EXPECT_EQ(statusOf(page->call("POST", "cancel", "{\"job\":" + std::to_string(job) + "}")), 200);
    std::vector<std::string> rest = stream.until("\"type\":\"done\"");
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "{\"type\":\"done\",\"ok\":false,\"text\":\"reservation cancelled\"}") << testing::PrintToString(rest);
    EXPECT_FALSE(written(0));
    // The session takes commands again.
    EXPECT_EQ(statusOf(page->call("POST", "project", "{\"kind\":\"data\"}")), 200);
}

TEST_F(BurnApiBurn, AnotherSessionOfTheSameLoginCancelsTheJobAndOtherAccountsCannot) {
    start(1);
    addAccount(*daemon, "carol", "pw");
    int job = burn("{\"copies\":1}");
    EventStream stream(*page);
    ASSERT_FALSE(stream.until("\"phase\":\"waiting for disc\"").empty());
    std::string order = "{\"job\":" + std::to_string(job) + "}";
    BurnPage carol(*daemon);
    ASSERT_EQ(statusOf(carol.login("carol", "pw")), 200);
    // Carol tries first, while the job still waits, so her 403 cannot come from a job that is
    // already over.
    Answer refused = carol.call("POST", "cancel", order);
    EXPECT_EQ(statusOf(refused), 403) << refused.body;
    // A page of its own means a session of its own; what it shares with the first is the login.
    BurnPage second(*daemon);
    ASSERT_EQ(statusOf(second.login("bob", "pw")), 200);
    Answer cancelled = second.call("POST", "cancel", order);
    EXPECT_EQ(statusOf(cancelled), 200) << cancelled.body;
    std::vector<std::string> rest = stream.until("\"type\":\"done\"");
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(rest.back().starts_with("{\"type\":\"done\",\"ok\":false,")) << rest.back();
    EXPECT_FALSE(written(0));
}

TEST_F(BurnApiBurn, AnAudioTrackUploadedInTwoPiecesIsBurnt) {
    start(1);
    drives.control("insert 0 CD-R");
    std::string wav = daemon->dir("export") + "/tone.wav";
    // Five seconds of 16-bit stereo at 44100 Hz make 5 * 44100 * 4 = 882000 bytes of samples, plus
    // the WAV header.
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "5", "sine", "440"}));
    std::string track = readFile(wav);
    // Replaces the data project that start() set up.
    ASSERT_EQ(statusOf(page->call("POST", "project", "{\"kind\":\"audio\",\"name\":\"music\"}")), 200);
    EXPECT_EQ(statusOf(page->call("PUT", "track?name=tone.txt&size=4", "tone")), 400);
    std::string where = "track?name=t%C3%B6ne.wav&size=" + std::to_string(track.size());
    // The second piece runs from here to the end, so an odd size loses nothing: 11 bytes would go
    // up as 5 and 6.
    size_t half = track.size() / 2;
    EXPECT_EQ(page->call("PUT", where, track.substr(0, half)).body, "{\"received\":" + std::to_string(half) + ",\"complete\":false}");
    EXPECT_EQ(page->call("PUT", where + "&offset=" + std::to_string(half), track.substr(half)).body,
              "{\"received\":" + std::to_string(track.size()) + ",\"complete\":true}");
    EXPECT_EQ(page->call("GET", "file?path=t%C3%B6ne.wav").body,
              "{\"received\":" + std::to_string(track.size()) + ",\"size\":" + std::to_string(track.size()) + ",\"complete\":true}");
    // The name sent percent-encoded comes back as raw UTF-8. The escape \xB6 ends there only
    // because n is no hex digit; a letter from a to f would be read into it.
    EXPECT_TRUE(page->call("GET", "project").has("{\"path\":\"t\xC3\xB6ne.wav\",\"type\":\"track\",\"size\":" + std::to_string(track.size()) + "}"));
    burn("{\"copies\":1}");
    EventStream stream(*page);
    std::vector<std::string> events = stream.until("\"type\":\"done\"");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "{\"type\":\"done\",\"ok\":true,\"text\":\"cdrecord success\"}") << testing::PrintToString(events);
    EXPECT_TRUE(written(0));
}
