// Whole burns through the protocol: the daemon in simulation mode writes on
// simulated drives, and the written discs are read back with isoinfo.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {

// Splits at newlines. The newline that ends a record leaves no empty element behind it, and an
// empty text gives an empty vector, so the size of the result is the number of records in a file.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A test creates drives and inserts discs through sim(), then calls start() with its settings, and
// only then has a client to talk to. The drives exist from the fixture's construction on; daemon
// and client are null until start() has run, so the record helpers, which ask the daemon for its
// directories, must not be called before it.
class BurnTest : public ::testing::Test {
protected:
    // The client goes before the daemon it is connected to, and both go before the drives, which
    // are released only when the fixture itself is destroyed.
    void TearDown() override {
        client.reset();
        daemon.reset();
    }

    // Passes one command line to the drive simulator and returns its answer. With "show" that
    // answer describes the drive, its tray and its tracks, and the tests search it as text.
    std::string sim(const std::string& args) const { return drives->control(args); }
    const std::string& simDir() const { return drives->dir(); }
    // The device file that holds drive k's disc.
    std::string disc(int k) const { return simDir() + "/drive0-" + std::to_string(k) + "-0.dev"; }
    // The image name is pasted between single quotes in a shell command. A caller can therefore
    // close the quote and add options: an argument of "x' -T '5" becomes -i 'x' -T '5', as the
    // multisession test does. A name that holds a quote of its own would break the command.
    std::string listing(const std::string& image) const { return commandOutput("isoinfo -R -l -i '" + image + "'"); }

    // Drives are numbered from 0 in the order of creation, and the same number serves sim()
    // commands and disc().
    void createDrives(int n) {
        for (int i = 0; i < n; ++i) sim("create");
    }

    // On the directories of the daemon that ran before, when there was one.
    void start(std::map<std::string, std::string> settings = {}, std::map<std::string, std::string> environment = {},
               const std::string& root = "") {
        // These switches hold for each test unless it names them itself: the loop below assigns by
        // key, so a test's value replaces the default instead of being added beside it.
        std::map<std::string, std::string> base = {
            {"anonymousUse", "on"}, {"audioCDSupport", "on"}, {"MP3decoding", "on"}, {"oggDecoding", "on"}};
        for (auto& [key, value] : settings) base[key] = value;
        // The daemon's options come from the drives, which ties this daemon to the simulated
        // devices of the fixture's current set. Drives replaced later are not seen by a daemon
        // that already runs.
        DaemonOptions options = drives->daemonOptions(base);
        options.environment.insert(environment.begin(), environment.end());
        options.root = root;
        daemon = std::make_unique<Daemon>(options);
        // The client connects while it is constructed from the running daemon, so the daemon has
        // to come first.
        client = std::make_unique<ProjectClient>(*daemon);
    }

    // A small data project: a text file and a directory with a file.
    void dataProject(const std::string& id = "disc", const std::string& prefix = "") {
        // An ASSERT in a helper leaves only the helper, not the test that called it; a test then
        // goes on with an incomplete project and fails at a later check. A prefix such as "two/"
        // puts the files in a directory of their own, so that sessions on one disc don't hold the
        // same paths.
        ASSERT_EQ(client->reply("newSession " + id), "OK ");
        ASSERT_EQ(client->reply("setRockRidge"), "OK ");
        ASSERT_EQ(client->putFile(prefix + "readme.txt", "read me\n"), "OK file stored");
        ASSERT_EQ(client->putFile(prefix + "docs/notes.txt", std::string(5000, 'n')), "OK file stored");
    }

    // Stops the daemon and starts another on its directories with the same
    // settings; the first is returned, as it removes the directories when it goes.
    std::unique_ptr<Daemon> restart(std::map<std::string, std::string> settings = {}) {
        // The order matters: the client lets go of its connection, the daemon stops using its
        // directories, and the root is read while the pointer still holds the daemon. A caller
        // must keep the returned object for as long as the new daemon runs, or the directories
        // vanish under it.
        client.reset();
        daemon->stop();
        std::string root = daemon->root();
        std::unique_ptr<Daemon> first = std::move(daemon);
        start(std::move(settings), {}, root);
        return first;
    }

    // Holds one line for each copy that was burned, good or failed. A line ends with the number of
    // its order, so copies of one order share that number.
    std::string sessionsRecord() const { return readFile(daemon->dir("log") + "/sessions"); }
    // The record of an order's last copy is written after the order's reply;
    // the reply to the connection's next command shows it written.
    void awaitRecords() const { ASSERT_EQ(client->reply("noop"), "OK "); }
    std::string cdinfosRecord() const { return readFile(daemon->dir("log") + "/CDinfos"); }
    // Counts the discs the simulator has put aside as .img files. The directory need not exist,
    // and iterating over a missing one would throw, so that case counts as 0.
    int shelvedDiscs() const {
        int count = 0;
        if (fs::exists(simDir() + "/shelf"))
            for (auto& entry : fs::directory_iterator(simDir() + "/shelf")) count += entry.path().extension() == ".img";
        return count;
    }

    // Members are destroyed in reverse order of declaration, so drives must stay declared ahead of
    // the daemon and the client that depend on them.
    std::unique_ptr<SimulatedDrives> drives = std::make_unique<SimulatedDrives>();
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<ProjectClient> client;
};

}  // namespace

// Runs the same burn twice, once with mkisofs feeding the writer directly and once by way of an
// image file in the spool directory; hints and disc contents must not differ between the two.
TEST_F(BurnTest, DataDiscOnTheFlyAndThroughTheImageFile) {
    for (const char* onTheFly : {"on", "off"}) {
        SCOPED_TRACE(std::string("imageOnTheFly ") + onTheFly);
        createDrives(1);
        sim("insert 0 CD-R");
        start({{"imageOnTheFly", onTheFly}, {"removeSessions", "on"}});
        dataProject();
        // command() is used instead of reply() because the hints that precede the final line are
        // checked too.
        std::vector<std::string> lines = client->command("burnSession");
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        std::vector<std::string> hints = hintsOf(lines);
        for (const char* hint : {"writer reserved", "CD detected", "making image", "image ready", "cdrecord started",
                                 "fixating"})
            EXPECT_TRUE(contains(hints, hint)) << hint;
        EXPECT_TRUE(anyStartsWith(hints, "capacity "));
        EXPECT_TRUE(anyStartsWith(hints, "Track 01: "));

        std::string files = listing(disc(0));
        EXPECT_NE(files.find("readme.txt"), std::string::npos) << files;
        EXPECT_NE(files.find("notes.txt"), std::string::npos) << files;
        // The writer's image file is emptied after the job when sessions are removed.
        if (std::string(onTheFly) == "off") {
            EXPECT_EQ(fs::file_size(daemon->dir("spool") + "/cdimage0.iso"), 0u);
        }
        // The second round needs an untouched drive 0. Client and daemon go first since they work
        // on the old drives; the new set then counts from 0 again, so "insert 0" and disc(0) keep
        // their meaning.
        client.reset();
        daemon.reset();
        drives = std::make_unique<SimulatedDrives>();
    }
}

// "multi" leaves the disc open, so the second burn finds the first session and has to build its
// image on top of it. The second project holds only second.txt; that readme.txt is listed as well
// shows that the sessions were merged.
TEST_F(BurnTest, SecondSessionJoinsTheFirstOnAMultisessionDisc) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    dataProject("one");
    ASSERT_EQ(client->reply("burnSession multi"), "OK cdrecord success") << daemon->output();
    ASSERT_EQ(client->reply("newSession two"), "OK ");
    ASSERT_EQ(client->reply("setRockRidge"), "OK ");
    ASSERT_EQ(client->putFile("second.txt", "the second session\n"), "OK file stored");
    std::vector<std::string> lines = client->command("burnSession multi");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();

    // The hints are joined into one text so that a single expression can find the line. The
    // pattern ends in a newline, which makes the group take the whole number. The first value is
    // 0, the start of the first session; the second is where the next one may begin and must lie
    // beyond it.
    std::smatch msinfo;
    std::string hints;
    for (const std::string& hint : hintsOf(lines)) hints += hint + "\n";
    ASSERT_TRUE(std::regex_search(hints, msinfo, std::regex("msinfo 0 ([0-9]+)\n"))) << hints;
    EXPECT_GT(std::stoi(msinfo[1]), 0);
    // The second session's file system also lists what the first one holds.
    std::string files = listing(disc(0) + "' -T '" + std::to_string(std::stoi(msinfo[1]) / 2));
    EXPECT_NE(files.find("second.txt"), std::string::npos) << files;
    EXPECT_NE(files.find("readme.txt"), std::string::npos) << files;
    EXPECT_NE(sim("show 0").find("track 2 session 2"), std::string::npos) << sim("show 0");
}

TEST_F(BurnTest, AudioDiscFromWavMp3AndOggTracks) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    ASSERT_EQ(client->reply("newSession audio"), "OK ");
    std::string wav = daemon->dir("export") + "/tone.wav";
    // Five seconds of tone keep the track above cdrecord's minimum of four seconds. The MP3 and
    // Ogg files are encoded from this one WAV file, so the three tracks differ only in their
    // format.
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "5", "sine", "440"}));
    ASSERT_TRUE(runTool({"lame", "--silent", wav, wav + ".mp3"}));
    ASSERT_TRUE(runTool({"oggenc", "-Q", wav, "-o", wav + ".ogg"}));
    // The first element names its type, from which the list's type is deduced; the others can then
    // be plain braces.
    for (auto [kind, path] : {std::pair{"wav", wav}, {"mp3", wav + ".mp3"}, {"ogg", wav + ".ogg"}}) {
        std::string bytes = readFile(path);
        // The command announces the exact number of bytes that follow it. Since audio data may
        // hold any byte, the length is what marks its end, not a newline.
        ASSERT_EQ(client->upload(std::string("putTrack ") + kind + " " + std::to_string(bytes.size()), bytes),
                  "OK file stored");
    }
    ASSERT_EQ(client->reply("burnSession"), "OK cdrecord success") << daemon->output();
    // Track 3 present and track 4 absent together prove exactly three tracks, and no " data" means
    // that none of them was written as a data track.
    std::string shown = sim("show 0");
    EXPECT_NE(shown.find("track 3 session 1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("track 4"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(" data"), std::string::npos) << shown;
    awaitRecords();
    // The kind field reads A for an audio disc, where the data discs of the other tests have S.
    EXPECT_NE(sessionsRecord().find(" A OK"), std::string::npos) << sessionsRecord();
}

// The reply of a burn is the client's to wait for: the records of its last
// copy follow it, and without ejectOnDone the writer is not asked about its
// disc once more.
TEST_F(BurnTest, TheReplyWaitsNeitherForTheRecordsNorForADiscCheck) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    // Writing the record blocks until the test reads it.
    std::string records = daemon->dir("log") + "/sessions";
    // Opening a FIFO for writing blocks until someone opens it for reading. The FIFO takes the
    // place of the record after the daemon has started and before the first burn, so a daemon that
    // wrote the record ahead of its reply would never get to the reply.
    ASSERT_EQ(mkfifo(records.c_str(), 0600), 0);
    dataProject();
    std::vector<std::string> lines = client->command("burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();

    // This open releases the daemon's blocked one. The loop below reads until read() returns 0,
    // which happens once the daemon has closed its end, so the record is complete by then.
    int fifo = open(records.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::string record;
    char buffer[4096];
    for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) record.append(buffer, static_cast<size_t>(n));
    close(fifo);
    EXPECT_TRUE(record.ends_with(" S OK 1\n")) << record;
    awaitRecords();
    std::string log = daemon->output();
    // Searching from the last success message keeps disc checks made before and during the burn
    // out of the result; only an -inq call logged after it counts.
    size_t done = log.rfind("cdrecord success");
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_EQ(log.find("\"-inq\"", done), std::string::npos) << log.substr(done);
}

// Three copies on two writers force one writer to take a second disc. The trays start open and
// each drive has discs to load by itself, so no client has to step in between copies.
TEST_F(BurnTest, ThreeCopiesOnTwoWritersMakeExactlyThreeDiscsAndOneReply) {
    createDrives(2);
    sim("autoload 0 CD-R");
    sim("autoload 1 CD-R");
    sim("open 0");
    sim("open 1");
    start({{"ejectOnDone", "on"}});
    dataProject();
    ASSERT_EQ(client->reply("setCopies 3"), "OK ");
    std::vector<std::string> lines = client->command("burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    // One order gives one final line however many copies it makes. The 300 ms of reading that
    // follow would catch a second reply sent a little later by the other writer.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isFinal), 1);
    EXPECT_FALSE(client->client.readLine(300));

    // The last disc of each writer still lies in its open tray.
    int inTrays = 0;
    // Each comparison adds 0 or 1. The blank after "track 1" keeps "track 10" from matching. With,
    // say, one disc on the shelf and one in each tray the sum is 1 + 2 = 3.
    for (int k = 0; k < 2; ++k) inTrays += sim("show " + std::to_string(k)).find("track 1 ") != std::string::npos;
    EXPECT_EQ(shelvedDiscs() + inTrays, 3);
    awaitRecords();
    std::string records = sessionsRecord();
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3) << records;
    EXPECT_NE(daemon->output().find("worker "), std::string::npos);
}

// With --reserveWriterOffline the reply comes before the burn, so it says nothing about the
// result. The test learns of the end from the record and then checks that the connection stays
// silent.
TEST_F(BurnTest, OfflineBurningGetsExactlyOneReply) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    dataProject();
    EXPECT_EQ(client->reply("burnSession --reserveWriterOffline"), "OK reserving and burning offline");
    EXPECT_TRUE(eventually([&] { return sessionsRecord().find(" S OK") != std::string::npos; }));
    EXPECT_FALSE(client->client.readLine(300));
    EXPECT_NE(listing(disc(0)).find("readme.txt"), std::string::npos);
}

// The disc is made so small that another session would not fit after this one. Although "multi"
// asks for an open disc, the job must succeed, say so in a hint and leave the disc closed.
TEST_F(BurnTest, TooLittleRoomForAnotherSessionClosesTheDisc) {
    createDrives(1);
    sim("insert 0 CD-R --blocks 10400");
    sim("grace 2"); // the job quits the first write at its last-chance line
    start();
    dataProject();
    std::vector<std::string> lines = client->command("burnSession multi");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(contains(hintsOf(lines), "CD was closed"));
    EXPECT_NE(sim("show 0").find(" closed"), std::string::npos) << sim("show 0");
    EXPECT_NE(listing(disc(0)).find("readme.txt"), std::string::npos);
}

// The decision to close belongs to each disc and not to the order: the first copy goes on a disc
// of 10400 blocks and closes it, the second goes on one of normal size and must leave it open as
// "multi" asked.
TEST_F(BurnTest, OnlyTheCopyWithoutRoomForAnotherSessionClosesItsDisc) {
    createDrives(1);
    sim("insert 0 CD-R --blocks 10400");
    sim("grace 2");
    start({{"ejectOnDone", "on"}});
    dataProject();
    ASSERT_EQ(client->reply("setCopies 2"), "OK ");
    client->client.send("burnSession multi");
    // The first copy's line in the record is the sign that its disc is finished. Swapping discs
    // any earlier would pull it out of a running burn.
    ASSERT_TRUE(eventually([&] { return linesOf(sessionsRecord()).size() == 1; }, 20000)) << daemon->output();
    sim("remove 0");
    sim("insert 0 CD-R");
    // Sent without waiting for a reply of its own: the command lets the waiting order go on with
    // the empty disc, and the next final line on the connection is that of the burn.
    client->client.send("setAcceptEmptyCD");
    std::vector<std::string> lines = client->client.greeting();
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    std::string second = sim("show 0");
    EXPECT_NE(second.find("track 1 "), std::string::npos) << second;
    EXPECT_EQ(second.find(" closed"), std::string::npos) << second;
}

TEST_F(BurnTest, VerifyPassesAndFindsDifferences) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    dataProject("good");
    ASSERT_EQ(client->reply("setVerify"), "OK ");
    std::vector<std::string> lines = client->command("burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(contains(hintsOf(lines), "verifying"));
    EXPECT_TRUE(anyStartsWith(lines, "Qlnverify "));

    sim("remove 0");
    sim("insert 0 CD-R");
    dataProject("changed");
    ASSERT_EQ(client->reply("setVerify"), "OK ");
    // The fault holds the verify at its start, which gives the test a fixed moment at which to
    // change the source. Without it the change would race against the reading.
    sim("fault 0 hold-verify");
    client->client.send("burnSession");
    // Reads up to the hint. A final reply before it would mean that the job ended without
    // verifying, and the assertion stops the test there instead of letting it wait for a hint that
    // can't come.
    std::optional<std::string> line;
    while ((line = client->client.readLine()) && *line != "HINT verifying") ASSERT_FALSE(isFinal(*line)) << *line;
    // The source changes between writing and verifying: the held verify reads only after the release.
    for (auto& entry : fs::recursive_directory_iterator(daemon->dir("spool")))
        if (entry.path().filename() == "notes.txt")
            writeFile(entry.path().string(), std::string(5000, 'x'));
    // The file in the spool still has 5000 bytes, but now of x where the disc has n. It is the one
    // file that changed, hence the count of 1 in the reply.
    sim("release 0");
    std::vector<std::string> rest = client->client.greeting();
    EXPECT_EQ(rest.back(), "ERR 1 verify errors");
    awaitRecords();
    // The record separates its fields by blanks, so the blanks in a message are written as
    // underscores to keep it one field.
    EXPECT_NE(sessionsRecord().find(" S 1_verify_errors"), std::string::npos) << sessionsRecord();
}

// The number comes before any other line of the job, and the next daemon on
// the same directories goes on from the last one given.
TEST_F(BurnTest, EveryOrderIsNumberedFirstAndNumbersGoOnAfterARestart) {
    createDrives(1);
    start();
    // Uses up two numbers, the given one for the blanking and the next for the burn. The calls
    // with 1 and 3 thus cover orders 1 to 4 across the restart.
    auto blankAndBurn = [&](int blankNumber) {
        sim("remove 0");
        sim("insert 0 CD-RW");
        // The disc is a CD-RW since only that kind can be blanked.
        std::vector<std::string> lines = client->command("blank fast");
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        EXPECT_EQ(lines.front(), "HINT job " + std::to_string(blankNumber));
        dataProject();
        lines = client->command("burnSession");
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        EXPECT_EQ(lines.front(), "HINT job " + std::to_string(blankNumber + 1));
        awaitRecords();
    };
    blankAndBurn(1);
    std::unique_ptr<Daemon> first = restart();
    blankAndBurn(3);

    // Only the burns are recorded.
    std::vector<std::string> sessions = linesOf(sessionsRecord()), infos = linesOf(cdinfosRecord());
    ASSERT_EQ(sessions.size(), 2u) << sessionsRecord();
    ASSERT_EQ(infos.size(), 2u) << cdinfosRecord();
    // Blankings took the numbers 1 and 3 and left no line, so line i belongs to order 2 * i + 2:
    // the first line ends in 2, the second in 4.
    for (size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_TRUE(sessions[i].ends_with(" S OK " + std::to_string(2 * i + 2))) << sessions[i];
        EXPECT_TRUE(infos[i].ends_with(" OK " + std::to_string(2 * i + 2))) << infos[i];
    }
    // The history read back from the record still finds the results.
    Answer json = get(daemon->port(), "/status.json");
    EXPECT_TRUE(json.has("\"okJobsTotal\":2")) << json.body;
    // The local variable first is destroyed at the end of the test body, before TearDown runs, and
    // takes the directories with it. The second daemon works on these directories, so it has to be
    // gone by then.
    client.reset();
    daemon.reset();
}

// The history once came from the current "sessions" record alone, and named
// a job by the client's reported user until the daemon read it back.
TEST_F(BurnTest, TheHistoryOutlastsARotatedRecordAndARestartAndNamesTheLoginAtOnce) {
    // Kept in a variable because both daemons need the same settings; otherwise the two status
    // pages could differ for that reason alone.
    std::map<std::string, std::string> shown = {{"showUsers", "on"}, {"showPeers", "on"}};
    createDrives(1);
    sim("insert 0 CD-R");
    start(shown);
    addAccount(*daemon, "alice", "pw");
    // Replaces the anonymous connection that start() made, as the account exists only now.
    client = std::make_unique<ProjectClient>(*daemon, "alice", "pw");
    // The client reports itself as root while it is logged in as alice. The history must name the
    // login, already before any restart.
    ASSERT_EQ(client->reply("user 0 root"), "OK ");
    dataProject();
    ASSERT_EQ(client->reply("burnSession"), "OK cdrecord success") << daemon->output();
    awaitRecords();
    std::string before = get(daemon->port(), "/status.json").body;
    EXPECT_NE(jsonValue(before, "history").find("\"user\":\"alice@127.0.0.1\""), std::string::npos) << before;
    EXPECT_EQ(jsonValue(before, "okJobsTotal"), "1") << before;

    // As logrotate does it: the record moves away and an empty one takes its place.
    std::string record = daemon->dir("log") + "/sessions";
    fs::rename(record, record + ".1");
    // With the current record empty, the results shown after the restart can't come from it; they
    // must be found in the record that was moved away.
    writeFile(record, "");
    std::unique_ptr<Daemon> first = restart(shown);
    std::string after = get(daemon->port(), "/status.json").body;
    EXPECT_EQ(jsonValue(after, "history"), jsonValue(before, "history"));
    for (const char* total : {"okJobsTotal", "mbWrittenTotal"}) EXPECT_EQ(jsonValue(after, total), jsonValue(before, total)) << total;
    // The counter without "Total" covers only the running daemon, so it starts again at 0 while
    // the totals carry on.
    EXPECT_EQ(jsonValue(after, "okJobs"), "0");
    client.reset();
    daemon.reset();
}

TEST_F(BurnTest, BlanksFastAndAll) {
    // The discs get this image as their contents, so that each blanking has a track to remove; on
    // an empty disc the check for a missing track would prove nothing.
    std::string image = simDir() + "/master.iso";
    ASSERT_TRUE(runTool({"genisoimage", "-quiet", "-o", image, "/etc/hostname"}));
    createDrives(1);
    start();
    for (const char* mode : {"fast", "all"}) {
        SCOPED_TRACE(mode);
        sim("remove 0");
        sim("insert 0 CD-RW --image " + image);
        std::vector<std::string> lines = client->command(std::string("blank ") + mode);
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        EXPECT_TRUE(contains(hintsOf(lines), "cdrecord started"));
        EXPECT_TRUE(contains(hintsOf(lines), "percentDone 100"));
        std::string shown = sim("show 0");
        EXPECT_EQ(shown.find("track 1"), std::string::npos) << shown;
    }
    EXPECT_NE(daemon->output().find("blank=all"), std::string::npos);
}

namespace {
// The image of a createImage reply: the 701 sectors in order, the 702 placeholder lines.
struct StreamedImage {
    std::string bytes;
    std::vector<std::string> placeholders;
    // The numbers as the daemon sent them, not counted here. They skip the sectors that a
    // placeholder stands for, so they can run ahead of the number of sectors received.
    std::vector<long> sectorNumbers;
    std::vector<double> percents;  // of the percentDone hints
    std::vector<std::string> messages;  // mkisofs's own lines
    std::string reply;
};

// Sends the command and sorts what comes back until the final reply. If the connection ends or a
// sector is cut short, reply stays empty, and a caller that compares it sees the failure. Lines of
// other kinds are passed over.
StreamedImage receiveImage(Client& client) {
    StreamedImage image;
    client.send("createImage");
    while (std::optional<std::string> line = client.readLine()) {
        if (line->starts_with("701 sector ")) {
            image.sectorNumbers.push_back(std::stol(line->substr(11)));
            // The 2048 bytes after a sector line are raw data that may hold newlines or text
            // looking like a reply, so they are read by count. Reading them as lines would lose
            // step with the protocol.
            std::optional<std::string> sector = client.readBytes(2048);
            if (!sector) break;
            image.bytes += *sector;
        } else if (line->starts_with("HINT percentDone ")) {
            image.percents.push_back(std::stod(line->substr(17)));
        } else if (line->starts_with("MKISOFS ")) {
            image.messages.push_back(line->substr(8));
        } else if (line->starts_with("702 ")) {
            image.placeholders.push_back(line->substr(4));
        } else if (isFinal(*line)) {
            image.reply = *line;
            break;
        }
    }
    return image;
}

// Megabytes whose every 2048-byte block says which it is, so that a sector
// lost, repeated or sent out of order shows. Larger than the daemon holds
// between mkisofs and the socket.
std::string numberedBlocks(size_t megabytes = 16) {
    // 16 << 20 are 16777216 bytes, which make 8192 blocks. Each begins with its label, from "block
    // 0" to "block 8191", and is filled up with dots. A label replaces as many bytes as it is
    // long, so the total size and the block borders stay put.
    std::string bytes(megabytes << 20, '.');
    for (size_t block = 0; block * 2048 < bytes.size(); ++block) {
        std::string label = "block " + std::to_string(block) + "\n";
        bytes.replace(block * 2048, label.size(), label);
    }
    return bytes;
}
}  // namespace

TEST_F(BurnTest, CreateImageStreamsTheImageToTheClient) {
    createDrives(1);
    start();
    dataProject();
    // 10000 bytes take five sectors of 2048, since four hold only 8192. The content is never
    // uploaded; the daemon names the file in a 702 line at the point where the client would put it
    // in.
    ASSERT_EQ(client->reply("putDummy huge.bin 10000 644 0 huge.bin"), "OK dummy created");
    StreamedImage image = receiveImage(client->client);
    EXPECT_EQ(image.reply, "OK cdrecord success") << daemon->output();
    EXPECT_EQ(image.placeholders, std::vector<std::string>{"10000 huge.bin"});
    // The four sectors after the placeholder's head are skipped, not sent.
    ASSERT_FALSE(image.sectorNumbers.empty());
    EXPECT_EQ(image.sectorNumbers.front(), 1);
    // Five numbers are missing from the 701 lines, one for each sector of the dummy. If 200
    // sectors arrive, the last one is therefore number 205.
    EXPECT_EQ(image.sectorNumbers.back(), static_cast<long>(image.sectorNumbers.size()) + 5);
    // Only mkisofs's "% done" lines are progress; its closing extent count is not.
    EXPECT_TRUE(std::all_of(image.percents.begin(), image.percents.end(), [](double p) { return p <= 100; }))
        << testing::PrintToString(image.percents);

    ASSERT_EQ(client->reply("newSession big"), "OK ");
    // 31457280 bytes are 30 MB, large enough that mkisofs reports progress on the way, which the
    // check for at least one percentage needs.
    ASSERT_EQ(client->reply("putDummy big.bin 31457280 644 0 big.bin"), "OK dummy created");
    image = receiveImage(client->client);
    ASSERT_EQ(image.reply, "OK cdrecord success") << daemon->output();
    ASSERT_FALSE(image.percents.empty());
    EXPECT_TRUE(std::is_sorted(image.percents.begin(), image.percents.end())) << testing::PrintToString(image.percents);
    EXPECT_LE(image.percents.back(), 100) << testing::PrintToString(image.percents);

    ASSERT_EQ(client->reply("newSession plain"), "OK ");
    ASSERT_EQ(client->reply("setRockRidge"), "OK ");
    // Without this setting mkisofs's own lines are not asked for; with it they come marked with
    // "MKISOFS " between the sectors.
    ASSERT_EQ(client->reply("setShowMkisofs"), "OK ");
    ASSERT_EQ(client->putFile("readme.txt", "read me\n"), "OK file stored");
    image = receiveImage(client->client);
    ASSERT_EQ(image.reply, "OK cdrecord success");
    // mkisofs's closing lines come after the image's last byte; they still arrive.
    EXPECT_TRUE(std::any_of(image.messages.begin(), image.messages.end(),
                            [](const std::string& m) { return m.find("extents written") != std::string::npos; }))
        << testing::PrintToString(image.messages);
    // This project has no placeholder, so the received sectors are the whole image and isoinfo can
    // read them from a file.
    std::string path = simDir() + "/streamed.iso";
    writeFile(path, image.bytes);
    EXPECT_NE(listing(path).find("readme.txt"), std::string::npos) << listing(path);
    // A plain answer shows that the stream left no stray byte or line on the connection.
    EXPECT_EQ(client->reply("noop"), "OK ");
}

TEST_F(BurnTest, CreateImageSendsALargeImageWholeAndInOrder) {
    createDrives(1);
    start();
    dataProject();
    std::string big = numberedBlocks();
    ASSERT_EQ(client->putFile("big.bin", big), "OK file stored");
    StreamedImage image = receiveImage(client->client);
    ASSERT_EQ(image.reply, "OK cdrecord success") << daemon->output();
    // One number for each 2048 bytes, and with no placeholder in the project the numbers must run
    // 1, 2, 3 without a gap. The loop asserts, so it stops at the first wrong number instead of
    // reporting thousands.
    ASSERT_EQ(image.sectorNumbers.size(), image.bytes.size() / 2048);
    for (size_t i = 0; i < image.sectorNumbers.size(); ++i) ASSERT_EQ(image.sectorNumbers[i], static_cast<long>(i + 1));
    // The image format stores the file in one piece, so its 16 MB must appear as a single run; one
    // exchanged or repeated sector would break it.
    EXPECT_NE(image.bytes.find(big), std::string::npos);
}

TEST_F(BurnTest, ClientLeavingDuringCreateImageEndsItAndTheServerGoesOn) {
    createDrives(1);
    start();
    dataProject();
    ASSERT_EQ(client->putFile("big.bin", numberedBlocks()), "OK file stored");
    client->client.send("createImage");
    std::optional<std::string> line;
    // Waits for the first sector line, which proves that the transfer is under way. The sector's
    // bytes stay unread, and the file is too large for the daemon to have sent everything before
    // the connection closes.
    while ((line = client->client.readLine()) && !line->starts_with("701 ")) {
    }
    ASSERT_TRUE(line) << daemon->output();
    client->client.close();
    // The command ends only once what read mkisofs's image has stopped.
    EXPECT_TRUE(daemon->waitForOutput("exception: Unexpected end of outStream")) << daemon->output();
    // A second connection is needed as the first is closed. Its answer shows that the daemon
    // survived the broken transfer.
    ProjectClient next(*daemon);
    EXPECT_EQ(next.reply("noop"), "OK ");
}

TEST_F(BurnTest, AccentedNamesBecomeAnImageWhateverTheLocale) {
    createDrives(1);
    start();
    dataProject();
    ASSERT_EQ(client->reply("setProtocol 4"), "OK ");
    ASSERT_EQ(client->reply("setJoliet"), "OK ");
    // The name is sent in plain ASCII with %u00E9 for the accented letter, so no locale has a part
    // in the upload.
    ASSERT_EQ(client->putFile("caf%u00E9.txt", "accent\n"), "OK file stored");
    StreamedImage image = receiveImage(client->client);
    ASSERT_EQ(image.reply, "OK cdrecord success") << daemon->output();
    std::string path = simDir() + "/accented.iso";
    writeFile(path, image.bytes);
    std::string joliet = commandOutput("isoinfo -J -j iso8859-1 -l -i '" + path + "' 2>&1");
    // isoinfo is told to print in ISO 8859-1, where the letter is the single byte E9 and not the
    // two bytes of UTF-8. The dot after the escape also ends it; a hex digit there would be taken
    // as part of it.
    EXPECT_NE(joliet.find("caf\xe9.txt"), std::string::npos) << joliet;  // the Joliet name holds U+00E9
}

TEST_F(BurnTest, CreateImageIsRefusedBeyondTheTransferAllowance) {
    createDrives(1);
    start({{"transferLimitMB", "0"}});
    dataProject();
    StreamedImage image = receiveImage(client->client);
    EXPECT_EQ(image.reply,
              "ERR The transfer of image files is currently limited by the owner of the server to 0 MB!");
    EXPECT_TRUE(image.bytes.empty());
    // The refused command has used up the project: a second try finds no session, where it would
    // otherwise give the same refusal again.
    EXPECT_EQ(client->reply("createImage"), "ERR no open session");
}

TEST_F(BurnTest, CreateImageSendsWhatTheAllowanceCoversBeforeTheRefusal) {
    createDrives(1);
    start({{"transferLimitMB", "1"}});
    dataProject();
    // Three megabytes of file data make the image exceed the allowance of one, whatever the file
    // system around it adds.
    ASSERT_EQ(client->putFile("three.bin", std::string(3 << 20, 't')), "OK file stored");
    StreamedImage image = receiveImage(client->client);
    EXPECT_EQ(image.reply,
              "ERR The transfer of image files is currently limited by the owner of the server to 1 MB!");
    // Exactly one megabyte of sectors, in order, arrives before the refusal.
    ASSERT_EQ(image.sectorNumbers.size(), 512u);
    EXPECT_EQ(image.sectorNumbers.front(), 1);
    EXPECT_EQ(image.sectorNumbers.back(), 512);
    EXPECT_EQ(image.bytes.size(), size_t{1} << 20);
    EXPECT_EQ(client->reply("noop"), "OK ");
}

// The image of a project with a file of 4.5 GiB comes from xorrisofs; the
// allowance stops it after its first megabyte, the volume descriptors in it.
TEST_F(BurnTest, CreateImageOfAFileOfFourGiBComesFromXorrisofs) {
    createDrives(1);
    start({{"transferLimitMB", "1"}});
    std::string film = daemon->dir("export") + "/film.mkv";
    writeFile(film, "");
    // 4500 << 20 are 4718592000 bytes, beyond the 4294967296 of 4 GiB. The ULL suffix is needed
    // because the shift would overflow an int. Growing an empty file this way writes no data, so
    // the test stays quick, and linking it from the export directory saves the upload.
    fs::resize_file(film, 4500ULL << 20);
    dataProject();
    ASSERT_EQ(client->reply("linkFile film.mkv film.mkv"), "OK file linked");
    StreamedImage image = receiveImage(client->client);
    EXPECT_EQ(image.reply, "ERR The transfer of image files is currently limited by the owner of the server to 1 MB!");
    ASSERT_EQ(image.bytes.size(), size_t{1} << 20);
    // In ISO 9660 the volume descriptors begin at sector 16. The first byte there is the
    // descriptor's type and the next five are the identifier, which puts it at byte 32769.
    EXPECT_EQ(image.bytes.substr(16 * 2048 + 1, 5), "CD001") << "the primary volume descriptor";
    std::string log = daemon->output();
    EXPECT_NE(log.find("xorrisofs\""), std::string::npos) << log;
    EXPECT_NE(log.find(": \"-iso-level\""), std::string::npos) << log;
}

TEST_F(BurnTest, RecordsOfGoodAndFailedJobs) {
    std::string stubs = simDir() + "/stubs";
    fs::create_directories(stubs);
    // Stands in for the mail program: each call appends a line with its arguments and then its
    // standard input to one file. The mode makes the script executable, and its directory goes
    // first in the daemon's PATH so that it is found before any installed one.
    writeFile(stubs + "/mail", "#!/bin/sh\n{ echo \"args: $*\"; cat; } >> '" + stubs + "/mails'\n", 0755);
    createDrives(1);
    sim("insert 0 CD-R");
    start({{"askForProjectInfo", "on"}, {"eMailOnError", "admin@example.org"}},
          {{"PATH", stubs + ":" + std::string(getenv("PATH"))}});
    dataProject();
    ASSERT_EQ(client->reply("setProjectInfo Anna Ben My%20Disc photos"), "OK ");
    ASSERT_EQ(client->reply("burnSession"), "OK cdrecord success") << daemon->output();

    sim("remove 0");
    sim("insert 0 CD-R");
    // The fault is set on the second disc only, so one record of a good job and one of a failed
    // job arise from the same daemon.
    sim("fault 0 sense 3 0C 00 write error");
    dataProject("second");
    std::string failed = client->reply("burnSession");
    ASSERT_TRUE(failed.starts_with("ERR ")) << failed;
    std::string message = failed.substr(4);

    awaitRecords();
    std::vector<std::string> sessions = linesOf(sessionsRecord());
    ASSERT_EQ(sessions.size(), 2u) << sessionsRecord();
    std::vector<std::string> fields;
    // Splitting at blanks must give exactly 13 fields. A value that kept a blank of its own would
    // shift the ones after it, which is why the title sent as My%20Disc has to appear as My_Disc.
    std::istringstream words(sessions[0]);
    for (std::string word; words >> word;) fields.push_back(word);
    ASSERT_EQ(fields.size(), 13u) << sessions[0];
    EXPECT_EQ(fields[12], "1");
    EXPECT_EQ(fields[2], "unknown");
    EXPECT_GT(std::stoll(fields[5]), 0);
    EXPECT_EQ(fields[6], "S");
    EXPECT_EQ(fields[7], "OK");
    EXPECT_EQ(fields[10], "My_Disc");
    std::string underscored = message;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    // In the failed job's line the message stands where the good job has OK, again with
    // underscores for its blanks.
    EXPECT_NE(sessions[1].find(" S " + underscored + " "), std::string::npos) << sessions[1];
    EXPECT_TRUE(sessions[1].ends_with(" 2")) << sessions[1];

    std::vector<std::string> infos = linesOf(cdinfosRecord());
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(infos[0].ends_with(" OK 1")) << infos[0];
    EXPECT_NE(infos[0].find("  -1   -1        unknown  R "), std::string::npos) << infos[0];
    EXPECT_TRUE(infos[1].ends_with(" " + underscored + " 2")) << infos[1];

    std::string mails = readFile(stubs + "/mails");
    EXPECT_EQ(linesOf(mails).at(0), "args: -s CD-Writer-Error -- admin@example.org");
    // The mail quotes the message as the client got it, with its blanks. Two newlines in the whole
    // file mean one call with one line of text, so the good job sent no mail.
    EXPECT_NE(mails.find(" unknown S " + message), std::string::npos) << mails;
    EXPECT_EQ(std::count(mails.begin(), mails.end(), '\n'), 2);
}

TEST_F(BurnTest, AWriteProtectionKeyGuardsTheDiscsFurtherSessions) {
    createDrives(1);
    sim("insert 0 CD-R");
    start({{"writeProtection", "on"}});
    dataProject("one");
    ASSERT_EQ(client->reply("setWriteProtection Secret"), "OK ");
    ASSERT_EQ(client->reply("burnSession multi"), "OK cdrecord success") << daemon->output();
    // The key is kept on the disc itself, in the data preparer field of the volume descriptor,
    // from where a later burn can read it.
    EXPECT_NE(commandOutput("isoinfo -d -i '" + disc(0) + "'").find("Data preparer id: Key: Secret, Quillon"), std::string::npos);

    dataProject("two", "two/");
    // The key is given in lower case while the disc has "Secret": the comparison ignores case, and
    // the 903 line reports the key as the disc holds it.
    ASSERT_EQ(client->reply("setAcceptKey secret"), "OK ");
    std::vector<std::string> lines = client->command("burnSession multi");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(contains(lines, "903 Secret"));

    dataProject("three", "three/");
    ASSERT_EQ(client->reply("setAcceptKey other"), "OK ");
    // A key that doesn't fit gives no final reply; the order goes on waiting for another disc. The
    // test therefore reads line by line up to the 905 notice and then has to cancel.
    client->client.send("burnSession multi");
    std::optional<std::string> line;
    while ((line = client->client.readLine()) && !line->starts_with("905 ")) ASSERT_FALSE(isFinal(*line)) << *line;
    ASSERT_TRUE(line);
    // Accepting a key also writes it: the last session carries it as given then.
    EXPECT_EQ(*line, "905 invalid user ID \"secret\" -> eject");
    client->client.send("cancel");
    std::vector<std::string> rest = client->client.greeting();
    EXPECT_EQ(rest.back(), "ERR reservation cancelled");
    EXPECT_EQ(client->reply("noop"), "OK ");
    // The cancelled order wrote nothing, so only the two successful sessions are on record.
    EXPECT_EQ(linesOf(sessionsRecord()).size(), 2u);
}

TEST_F(BurnTest, CancelDuringVerifyStopsOnlyTheVerify) {
    createDrives(1);
    sim("insert 0 CD-R");
    start();
    dataProject();
    // The 30 MB give the verify something to do. With the small project alone it could be over
    // before the cancel arrives.
    ASSERT_EQ(client->reply("putDummy big.bin 31457280 644 0 big.bin"), "OK dummy created");
    ASSERT_EQ(client->reply("setVerify"), "OK ");
    client->client.send("burnSession");
    std::optional<std::string> line;
    while ((line = client->client.readLine()) && *line != "HINT verifying") ASSERT_FALSE(isFinal(*line)) << *line;
    client->client.send("cancel");
    std::vector<std::string> rest = client->client.greeting();
    EXPECT_EQ(rest.back(), "OK cdrecord success");
    // Written, but not called verified.
    EXPECT_NE(std::find(rest.begin(), rest.end(), "HINT writer 1: disc 1 written, verify cancelled"), rest.end())
        << testing::PrintToString(rest);
    EXPECT_TRUE(daemon->waitForOutput("cancelling Qlnverify..."));
    // The cancel was the verify's; it has no reply of its own.
    EXPECT_EQ(client->reply("noop"), "OK ");
}

TEST_F(BurnTest, AFailingSecondCopyIsRecordedAndEjected) {
    createDrives(1);
    sim("insert 0 CD-R");
    start({{"ejectOnDone", "on"}});
    dataProject();
    ASSERT_EQ(client->reply("setCopies 2"), "OK ");
    client->client.send("burnSession");
    // The first copy must be on record before the disc is changed; its line is the only sign of
    // it, as the reply waits for the second copy.
    ASSERT_TRUE(eventually([&] { return linesOf(sessionsRecord()).size() == 1; })) << daemon->output();
    // The first disc lies ejected in the open tray; the next one brings a fault.
    sim("remove 0");
    sim("fault 0 sense 3 0C 00 write error");
    sim("insert 0 CD-R");
    client->client.send("setAcceptEmptyCD");
    std::vector<std::string> lines = client->client.greeting();
    ASSERT_TRUE(lines.back().starts_with("ERR ")) << lines.back();
    std::string message = lines.back().substr(4);
    std::replace(message.begin(), message.end(), ' ', '_');

    awaitRecords();
    std::vector<std::string> sessions = linesOf(sessionsRecord());
    ASSERT_EQ(sessions.size(), 2u);
    // Both copies are of the one order.
    EXPECT_TRUE(sessions[0].ends_with(" S OK 1")) << sessions[0];
    // The number is 1 again and not 2, since it counts orders and not discs.
    EXPECT_TRUE(sessions[1].ends_with(" S " + message + " 1")) << sessions[1];
    // ejectOnDone holds for a failed copy too, so the spoiled disc must not stay in the closed
    // drive.
    EXPECT_NE(sim("show 0").find("tray open"), std::string::npos) << sim("show 0");
}

TEST_F(BurnTest, AFailedToolSaysWhyInTheReply) {
    createDrives(1);
    sim("insert 0 CD-R");
    start({{"ejectOnDone", "off"}});
    // cdrecord refuses a track under four seconds with a line of its own.
    ASSERT_EQ(client->reply("newSession shortTrack"), "OK ");
    std::string wav = daemon->dir("export") + "/short.wav";
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}));
    std::string bytes = readFile(wav);
    ASSERT_EQ(client->upload("putTrack wav " + std::to_string(bytes.size()), bytes), "OK file stored");
    // The part after the daemon's own prefix is the line cdrecord printed, passed on to the client
    // so that it learns the cause and not just that the tool failed.
    EXPECT_EQ(client->reply("burnSession"), "ERR unknown cdrecord error: cdrecord: Audio track 1 is shorter than 4 seconds.");

}

TEST_F(BurnTest, AFailedImageToolSaysWhyOnTheFlyAndThroughTheImageFile) {
    for (const char* onTheFly : {"on", "off"}) {
        SCOPED_TRACE(std::string("imageOnTheFly ") + onTheFly);
        drives = std::make_unique<SimulatedDrives>();
        createDrives(1);
        sim("insert 0 CD-R");
        start({{"imageOnTheFly", onTheFly}, {"ejectOnDone", "off"}});
        // mkisofs gives up on a boot image that is not in the project.
        dataProject("noBootImage");
        ASSERT_EQ(client->reply("setBootImage missing.img"), "OK ");
        // Both ways of making the image must give the same kind of error, although on the fly the
        // writer is already fed while mkisofs fails. Only the prefix and the file name are
        // compared, as the words between them are mkisofs's own.
        std::string reply = client->reply("burnSession");
        EXPECT_TRUE(reply.starts_with("ERR can't make CD-image: ")) << reply;
        EXPECT_NE(reply.find("missing.img"), std::string::npos) << reply;
    }
}
