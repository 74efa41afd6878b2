// Disc copies through the protocol: the server reserves a reader and a
// writer, asks for the master CD, and copies it with cdrecord or cdrdao onto
// simulated drives, whose discs are then compared with the master.
#include "ProjectClient.h"
#include "tools/fixture/SimulatedDrives.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAskForMaster = "INFO Please insert the master CD into the drive No. 1 (";

// A WAV file of the CD format, five seconds of samples that count up.
std::string wav() {
    auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i) & 0xFF);
        return text;
    };
    std::string data;
    for (size_t i = 0; i < 5 * 44100 * 4; ++i) data += static_cast<char>(i * 7 % 251);
    return "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
           le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(data.size(), 4) + data;
}

class CopyTest : public ::testing::Test {
protected:
    CopyTest() {
        // The reader is the first drive, the writer the second.
        sim("create");
        sim("create");
        master = drives.dir() + "/master.iso";
        fs::create_directories(drives.dir() + "/tree");
        writeFile(drives.dir() + "/tree/file.txt", std::string(100000, 'm'));
        EXPECT_TRUE(runTool({"genisoimage", "-quiet", "-R", "-o", master, drives.dir() + "/tree"}));
    }
    void TearDown() override {
        client.reset();
        daemon.reset();
    }

    std::string sim(const std::string& args) const { return drives.control(args); }
    std::string disc(int k) const { return drives.dir() + "/drive0-" + std::to_string(k) + "-0.dev"; }

    void start(std::map<std::string, std::string> settings = {}) {
        settings.insert({"anonymousUse", "on"});
        daemon = std::make_unique<Daemon>(drives.daemonOptions(settings));
        client = std::make_unique<ProjectClient>(*daemon);
    }

    // Orders the copy and puts the master in when the server asks for it; every line up to the reply.
    std::vector<std::string> copy(const std::string& masterDisc) {
        client->client.send("burnCopy");
        std::vector<std::string> lines = linesUntil(kAskForMaster);
        if (!lines.empty() && lines.back().starts_with(kAskForMaster)) sim("insert 0 " + masterDisc);
        std::vector<std::string> rest = linesUntil("");
        lines.insert(lines.end(), rest.begin(), rest.end());
        return lines;
    }

    // A copy onto a blank CD-R, up to the server's request for the master.
    void orderUntilTheMasterIsAskedFor() {
        sim("insert 1 CD-R");
        client->client.send("burnCopy");
        std::vector<std::string> lines = linesUntil(kAskForMaster);
        ASSERT_TRUE(!lines.empty() && lines.back().starts_with(kAskForMaster)) << daemon->output();
    }

    // Lines up to one that starts with the text, or up to the final reply.
    std::vector<std::string> linesUntil(const std::string& start) {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = client->client.readLine(20000)) {
            lines.push_back(*line);
            if (isFinal(*line) || (!start.empty() && line->starts_with(start))) break;
        }
        return lines;
    }

    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<ProjectClient> client;
    std::string master;
};

}  // namespace

TEST_F(CopyTest, DataMasterIsCopiedAndVerifiedWithCdrecordOrCdrdao) {
    for (const char* cdrdao : {"off", "on"}) {
        SCOPED_TRACE(std::string("cdrdao ") + cdrdao);
        start({{"cdrdao", cdrdao}});
        sim("insert 1 CD-R");
        ASSERT_EQ(client->reply("setVerify"), "OK ");
        std::vector<std::string> lines = copy("CD-R --image " + master);
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        EXPECT_TRUE(contains(hintsOf(lines), "verifying"));
        std::string image = readFile(master);
        EXPECT_EQ(readFile(disc(1)).substr(0, image.size()), image);
        std::string sessions = readFile(daemon->dir("log") + "/sessions");
        EXPECT_NE(sessions.find(" C OK"), std::string::npos);
        // A copy has no project: no time spent preparing one.
        std::istringstream fields(sessions);
        std::string date, time, user, preparing;
        fields >> date >> time >> user >> preparing;
        EXPECT_EQ(preparing, "00:00:00") << sessions;
        EXPECT_NE(daemon->output().find(std::string(cdrdao) == "on" ? "--source-device" : "-isosize"), std::string::npos);
        client.reset();
        daemon.reset();
        sim("remove 0");
        sim("remove 1");
    }
}

TEST_F(CopyTest, AudioMasterIsCopiedByCdrdaoWithoutAVerify) {
    start({{"cdrdao", "on"}});
    std::string track = drives.dir() + "/song.wav";
    writeFile(track, wav());
    sim("insert 1 CD-R");
    ASSERT_EQ(client->reply("setVerify"), "OK ");
    std::vector<std::string> lines = copy("CD-R --audio " + track + " --audio " + track);
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_FALSE(contains(hintsOf(lines), "verifying"));
    EXPECT_NE(sim("show 1").find("track 2 session 1"), std::string::npos) << sim("show 1");
    EXPECT_EQ(readFile(drives.dir() + "/drive0-1-0.track02.cdda"), readFile(drives.dir() + "/drive0-0-0.track02.cdda"));
}

TEST_F(CopyTest, CopiesOfOneMasterGoOntoSeveralDiscs) {
    start();
    sim("autoload 1 CD-R");
    sim("open 1");
    ASSERT_EQ(client->reply("setCopies 2"), "OK ");
    ASSERT_EQ(copy("CD-R --image " + master).back(), "OK cdrecord success") << daemon->output();
    std::string image = readFile(master);
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(drives.dir() + "/shelf")) copies.push_back(readFile(entry.path()));
    if (sim("show 1").find("track 1") != std::string::npos) copies.push_back(readFile(disc(1)));
    ASSERT_EQ(copies.size(), 2u);
    for (const std::string& written : copies) EXPECT_EQ(written.substr(0, image.size()), image);
}

TEST_F(CopyTest, AMasterThatNeverComesEndsTheOrderNamingTheReader) {
    start({{"waitForCD", "0"}});
    orderUntilTheMasterIsAskedFor();
    // Consumed without ending the wait, so the wait looks at the clock early.
    client->client.send("setAcceptEmptyCD");
    EXPECT_EQ(linesUntil("").back(), "ERR reservation timeout: no master CD was inserted in drive No. 1 within 0 minutes");
}

TEST_F(CopyTest, CancelWhileWaitingForTheMasterFreesBothDrives) {
    start();
    orderUntilTheMasterIsAskedFor();
    client->client.send("cancel");
    EXPECT_EQ(linesUntil("").back(), "ERR waiting for the master CD cancelled");
    // The blank disc came out again; the same drives take the next order.
    EXPECT_EQ(drives.show(1, "tray"), "open");
    sim("close 1");
    ASSERT_EQ(copy("CD-R --image " + master).back(), "OK cdrecord success") << daemon->output();
}

TEST_F(CopyTest, ADriveThatCannotWriteTheMediumReadsTheMaster) {
    // A DVD reader after the two writers: it reads the master, so that a writer is left for the copy.
    sim("create --reads CD:48,DVD:16 --writes DVD+R:16");
    start();
    sim("insert 0 CD-R");
    client->client.send("burnCopy");
    std::vector<std::string> lines = linesUntil("INFO Please insert the master CD into the drive No. 3 (");
    ASSERT_TRUE(!lines.empty() && lines.back().starts_with("INFO Please insert the master CD into the drive No. 3 ("))
        << testing::PrintToString(lines);
    sim("insert 2 CD-R --image " + master);
    ASSERT_EQ(linesUntil("").back(), "OK cdrecord success") << daemon->output();
    std::string image = readFile(master);
    EXPECT_EQ(readFile(disc(0)).substr(0, image.size()), image);
}

TEST_F(CopyTest, ServerWithoutCopySupportRefusesTheOrder) {
    start({{"copySupport", "off"}});
    EXPECT_EQ(client->reply("burnCopy"), "ERR not supported");
}
