// qlnburn burning, blanking and fetching images on the real daemon with
// simulated writers; the discs are read back from the simulator.
#include "ClientProcess.h"
#include "IsoImage.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <utime.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
// Sets access and modification time alike, in whole seconds.
void stamp(const std::string& path, time_t time) {
    utimbuf times{time, time};
    utime(path.c_str(), &times);
}

// Gives each test a daemon of its own with simulated writers and a sample tree to burn. Tests
// prepare discs with simulator commands, run the client through at(), and read the finished discs
// with shelf().
class Burning : public ::testing::Test {
protected:
    // The default is a single CD writer; derived fixtures pass their own drives and settings. The
    // daemon is set up in the initialiser list, while the tree is made in the body, when work and
    // tree have their values.
    explicit Burning(std::vector<std::string> drives = {"--reads CD:48 --writes CD-R:48,CD-RW:24"},
                     std::map<std::string, std::string> settings = {})
        : daemon(options(std::move(drives), std::move(settings))) {
        makeSampleTree();
    }
    static DaemonOptions options(std::vector<std::string> drives, std::map<std::string, std::string> settings) {
        // insert() leaves keys that are already there, so a derived fixture's value wins over
        // these defaults. The mkisofs argument has its counterpart in genisoimage(), and the two
        // must stay the same for the images to compare equal.
        settings.insert({{"MP3decoding", "on"}, {"mkisofsArgs", "-disable-deep-relocation"}});
        return DaemonOptions{.settings = std::move(settings), .drives = std::move(drives)};
    }
    ~Burning() override { removeTree(work); }

    // A tree with blanks and "%" in its names, an empty directory, a file that takes several pieces, and old times.
    void makeSampleTree() {
        fs::create_directories(tree + "/deep/er");
        fs::create_directories(tree + "/empty");
        writeFile(tree + "/a b.txt", "first file\n", 0600);
        writeFile(tree + "/100% sure.txt", "second\n");
        // 3 << 20 is 3145728 bytes, which the client reports as 3.0 MB. The fixed seed gives the
        // same bytes in each run.
        std::string data(3 << 20, '\0');
        std::mt19937 random(7);
        for (char& c : data) c = static_cast<char>(random());
        writeFile(tree + "/deep/er/data.bin", data);
        // Stamping waits until all entries exist, because creating a file renews the time of its
        // directory. Each name gets an hour of its own: "a b.txt" 1500003600, and so on to
        // "empty", the sixth, with 1500021600.
        time_t time = 1500000000;
        for (const char* name : {"a b.txt", "100% sure.txt", "deep/er/data.bin", "deep/er", "deep", "empty"})
            stamp(tree + "/" + name, time += 3600);
    }

    // Contents of the finished discs, in whatever order the directory yields them, so tests with
    // several discs must not rely on an index. The error code turns a shelf that does not exist
    // yet into an empty list instead of an exception.
    std::vector<std::string> shelf() const {
        std::vector<std::string> discs;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(daemon.dir("qlnsim") + "/shelf", none))
            if (entry.path().extension() == ".img") discs.push_back(readFile(entry.path()));
        return discs;
    }

    // Puts the connection options in front of the subcommand: {"blank", "fast"} becomes --port N
    // --plain blank fast.
    std::vector<std::string> at(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--port", std::to_string(daemon.port()), "--plain"});
        return arguments;
    }

    // What genisoimage makes of the local tree with the server's options for a project with Joliet and
    // Rock Ridge names; the texts that the server makes up come from the image being checked.
    std::string genisoimage(const std::string& image, const std::string& volumeID) {
        // The project's top directory is the server's own; its time is the one thing the client cannot send.
        stamp(tree, rootTime(image));
        // Lies beside the tree, not in it: a file created inside would become part of the image
        // and would renew the directory time just stamped.
        std::string output = work + "/expected.iso";
        EXPECT_TRUE(runTool({"genisoimage", "-quiet", "-disable-deep-relocation", "-joliet", "-follow-links",
                             "-full-iso9660-filenames", "-rational-rock", "-volid", volumeID, "-preparer", preparer(image),
                             "-publisher", publisher(image), "-o", output, tree}))
            << "genisoimage of " << tree;
        return readFile(output);
    }

    Daemon daemon;
    // Must stay ahead of tree, whose initial value is built from it.
    std::string work = makeTempDir("qlnburn-burn");
    std::string tree = work + "/tree";
};

// Two equal drives that share the copies of one order. The simulator counts them from 0 and the
// client from 1, so drive "1" here is "writer 2" in the output.
class TwoWriters : public Burning {
protected:
    TwoWriters() : Burning({"--reads CD:48 --writes CD-R:48,CD-RW:24", "--reads CD:48 --writes CD-R:48,CD-RW:24"}) {}

    // Returns once the verification of the disc in the drive waits for its release (fault
    // hold-verify, which the release ends).
    bool verifyHeld(const std::string& drive) const {
        return contains(daemon.simulator("await-verify " + drive), "verify waiting");
    }
};

// One writer of every DVD type, whose disc stays in its closed tray.
class DvdWriter : public Burning {
protected:
    // The eject settings keep the disc in the drive between jobs, so that a test can read the
    // drive's device file after burning and then blank the same disc.
    DvdWriter()
        : Burning({"--reads CD:48,DVD:16 --writes CD-R:48,CD-RW:24,DVD-R:16,DVD-RW:6,DVD+R:16,DVD+RW:8"},
                  {{"ejectOnReservation", "off"}, {"ejectOnDone", "off"}}) {}
};

// A disc put in stays in its closed tray when the job starts, and after it.
class DiscInTheTray : public Burning {
protected:
    // The audio test looks at the drive with "show 0" after the job, which needs the disc still in
    // it.
    DiscInTheTray()
        : Burning({"--reads CD:48 --writes CD-R:48,CD-RW:24"}, {{"ejectOnReservation", "off"}, {"ejectOnDone", "off"}}) {}
};
}  // namespace

// Burns the tree and holds the disc against an image that genisoimage makes locally from the same
// tree, so names, times and contents are checked together.
TEST_F(Burning, BurnsATreeThatReadsBackAsGenisoimageWouldWriteIt) {
    daemon.simulator("autoload 0 CD-R");
    ClientResult result = runClient(at({"burn", tree, "--volume-id", "Sample Disc"}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // A leading line break in a text ties it to the start of a line, and a trailing one to its
    // end.
    for (const char* step : {"uploading 100% (3.0 of 3.0 MB", "\njob 1\nwriter 1: waiting for disc 1", "creating the image",
                             "writing the disc", "fixating the disc", "disc closed", "\ncdrecord success\n"})
        EXPECT_TRUE(contains(result.out, step)) << step << "\n" << result.out;
    std::vector<std::string> discs = shelf();
    ASSERT_EQ(discs.size(), 1u);
    // The disc itself is an input here: its root time, preparer and publisher go into the expected
    // image, as the server chose them.
    std::string expected = genisoimage(discs[0], "Sample Disc");
    // The disc may be longer than the image but not shorter; without this check the substr() below
    // could hand over a truncated image.
    ASSERT_GE(discs[0].size(), expected.size());
    EXPECT_EQ(compareImages(expected, discs[0].substr(0, expected.size())), "");
    // What follows the image on the disc is padding.
    EXPECT_EQ(discs[0].find_first_not_of('\0', expected.size()), std::string::npos);
}

TEST_F(Burning, VerifiesTheDiscWhenAsked) {
    daemon.simulator("autoload 0 CD-R");
    ClientResult result = runClient(at({"burn", tree, "--verify"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Being a whole line of its own, this cannot be satisfied by a longer message that merely
    // mentions verifying.
    EXPECT_TRUE(contains(result.out, "\nverifying the disc\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;
}

// Takes the path of a burn up to the finished image, which comes back to the client as a file
// instead of going to a writer.
TEST_F(Burning, FetchesTheImageThatGenisoimageMakesOfTheSameTree) {
    std::string image = work + "/fetched.iso";
    ClientResult result = runClient(at({"image", tree, "-o", image, "--volume-id", "Sample Image"}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // More than the 3.0 MB of files, because the image also carries the file system's own
    // structures and padding.
    EXPECT_TRUE(contains(result.out, "image of 3.4 MB written to " + image)) << result.out;
    std::string fetched = readFile(image);
    // Compared whole, unlike a burnt disc, since no padding of the medium follows a fetched image.
    EXPECT_EQ(compareImages(genisoimage(fetched, "Sample Image"), fetched), "");
    EXPECT_TRUE(shelf().empty()) << "an image needs no disc";
}

TEST_F(DiscInTheTray, BurnsWavAndMp3FilesAsAnAudioCD) {
    // The WAV file already has the CD's format of 44100 Hz, stereo and 16 bits. The MP3 is made
    // from a mono recording at 22050 Hz, so the server has to change rate and channels besides
    // decoding it.
    std::string wav = work + "/tone.wav", mp3 = work + "/voice.mp3", mono = work + "/mono.wav";
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "5", "sine", "440"}));
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", mono, "synth", "5", "sine", "300"}));
    ASSERT_TRUE(runTool({"lame", "--quiet", mono, mp3}));
    daemon.simulator("insert 0 CD-R");
    ClientResult result = runClient(at({"audio", wav, mp3}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "track 1: " + wav + "\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "track 2: " + mp3 + "\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;

    std::string disc = daemon.simulator("show 0");
    // A CD plays 75 sectors a second, so five seconds are 5 * 75 = 375.
    EXPECT_TRUE(contains(disc, "\ntrack 1 session 1 start 0 length 375 audio\n")) << disc;
    EXPECT_TRUE(contains(disc, "\ntrack 2 session 1 ")) << disc;
    // A CD-format WAV file goes onto the disc as its samples; the MP3 comes as five seconds of CD audio.
    std::string samples = readFile(daemon.dir("qlnsim") + "/drive0-0-0.track01.cdda");
    // 44 bytes is the length of the plain WAV header. The samples, 5 * 44100 * 4 = 882000 bytes,
    // fill 375 sectors of 2352 bytes exactly, so equality holds without padding. EXPECT_TRUE keeps
    // a failure from printing all that binary data.
    EXPECT_TRUE(samples == readFile(wav).substr(44)) << samples.size();
    // Only a lower bound, because MP3 coding adds some silence around the sound; for the same
    // reason the length of track 2 is left open above.
    EXPECT_GE(readFile(daemon.dir("qlnsim") + "/drive0-0-0.track02.cdda").size(), 5u * 44100 * 4);
}

// Runs the same order twice on one daemon, differing only in --accept-medium, so the change from
// refusal to success comes from that option.
TEST_F(Burning, ARefusedMediumIsTakenWithTheOption) {
    daemon.simulator("autoload 0 CD-R");
    ClientResult refused = runClient(at({"burn", tree, "--medium", "CD-RW"}));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.err, "qlnburn: disc refused: CD-RW expected, CD-R found -> eject (--accept-medium takes it)\n");
    // The refused disc must not have been written.
    EXPECT_TRUE(shelf().empty());

    ClientResult taken = runClient(at({"burn", tree, "--medium", "CD-RW", "--accept-medium"}));
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    EXPECT_TRUE(contains(taken.out, "taking the disc (--accept-medium)")) << taken.out;
    EXPECT_EQ(shelf().size(), 1u);
}

TEST_F(Burning, CtrlCWhileWaitingForADiscCancelsTheJob) {
    ClientProcess burn(at({"burn", tree}));
    // No disc is supplied, so the job stays at this point until the signal comes. Signalling
    // earlier could hit the client before it has a reservation to cancel.
    ASSERT_TRUE(burn.waitForOutput("writer 1: waiting for disc 1"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    // 130 is 128 + SIGINT (2). wait() would report the same for a client killed outright by the
    // signal; the message checked next shows that it handled the signal and cancelled the job
    // first.
    EXPECT_EQ(result.status, 130) << result.out;
    EXPECT_EQ(result.err, "qlnburn: cancelled: reservation cancelled\n");
    // The writer is free again for the next job.
    daemon.simulator("autoload 0 CD-R");
    EXPECT_EQ(runClient(at({"burn", tree})).status, 0);
}

// Stops the daemon during an upload and expects status 3, the one for connection failures, not the
// 1 of a failed job.
TEST_F(Burning, AServerThatGoesAwayMidUploadEndsTheClientWithAConnectionError) {
    std::string big = work + "/big.bin";
    writeFile(big, "");
    // Extending the file makes 300 MB without writing them. The size matters: the upload must
    // still be running when the daemon is stopped after 10%.
    fs::resize_file(big, 300 << 20);
    ClientProcess burn(at({"burn", big}));
    ASSERT_TRUE(burn.waitForOutput("uploading 10%"));
    daemon.stop();
    ClientResult result = burn.wait();
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_EQ(result.err, "qlnburn: the connection to the server was lost\n");
}

TEST_F(DiscInTheTray, BlanksARewritableDisc) {
    std::string image = work + "/old.iso";
    // The disc goes in with an old image on it, so that there is something to blank.
    ASSERT_TRUE(runTool({"genisoimage", "-quiet", "-o", image, tree}));
    daemon.simulator("insert 0 CD-RW --image '" + image + "'");
    ClientResult result = runClient(at({"blank", "fast"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Blanking has nothing to upload, so the job number is the first thing printed.
    EXPECT_TRUE(result.out.starts_with("job 1\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "blanking the disc\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;
}

TEST_F(Burning, OfflineHandsTheJobOverAndTheDiscIsBurnedAnyway) {
    // No disc is available yet, so the client can end with success only by leaving the job to the
    // server.
    ClientResult result = runClient(at({"burn", tree, "--offline"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "the server burns the job on its own now")) << result.out;
    daemon.simulator("autoload 0 CD-R");
    // With the client gone there is no process to wait for, so the shelf is polled every 50 ms,
    // for 30 seconds at most. A disc that never comes shows in the count below.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shelf().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(shelf().size(), 1u);
}

TEST_F(TwoWriters, BurnsEveryCopyWithTheVolumeNameAskedFor) {
    daemon.simulator("autoload 0 CD-R");
    daemon.simulator("autoload 1 CD-R");
    ClientResult result = runClient(at({"burn", tree, "--copies", "3", "--volume-id", "Copies"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> discs = shelf();
    // The loop below reads the name from the primary volume descriptor, in sector 16 at 16 * 2048
    // = 32768. Its volume identifier is 32 bytes at offset 40, filled up with blanks: the 6
    // letters of "Copies" and 26 blanks.
    ASSERT_EQ(discs.size(), 3u);
    // Each copy has an image of its own, made at its own time; the volume name is the same.
    std::string volumeID = "Copies" + std::string(26, ' ');
    // Both writers take copies from one counter; a fast one may take them all.
    for (const std::string& disc : discs) EXPECT_EQ(disc.substr(32768 + 40, 32), volumeID);
}

// Each writer holds its first disc at the verification, so that both take one.
TEST_F(TwoWriters, ReportsEachDiscWithItsWriter) {
    for (const char* drive : {"0", "1"}) {
        daemon.simulator(std::string("autoload ") + drive + " CD-R");
        daemon.simulator(std::string("fault ") + drive + " hold-verify");
    }
    ClientProcess burn(at({"burn", tree, "--copies", "3", "--verify"}));
    // Both writers must be held before either is released; otherwise the first one free could take
    // the remaining copies alone. On failure, burn.wait() lets the client end, or kills it after
    // its time-out, to show what it printed.
    for (const char* drive : {"0", "1"}) ASSERT_TRUE(verifyHeld(drive)) << burn.wait().out;
    for (const char* drive : {"0", "1"}) daemon.simulator(std::string("release ") + drive);
    ClientResult result = burn.wait();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    std::smatch match;
    std::regex written("\nwriter ([12]): disc ([123]) written, verified\n");
    std::set<std::string> writers, discs;
    // The pattern begins and ends with a line break, and neighbouring lines share one. Going on
    // from one character before the end of the match gives that break back; without it, the second
    // of two adjacent reports would be missed.
    for (auto at = result.out.cbegin(); std::regex_search(at, result.out.cend(), match, written); at = match[0].second - 1) {
        writers.insert(match[1]);
        discs.insert(match[2]);
    }
    // Sets, because it is open which writer gets which disc; what counts is that both took part
    // and no disc number is lacking.
    EXPECT_EQ(writers, (std::set<std::string>{"1", "2"})) << result.out;
    EXPECT_EQ(discs, (std::set<std::string>{"1", "2", "3"})) << result.out;
    // The further writer's reservation message reaches the client too.
    EXPECT_TRUE(contains(result.out, "No. 2 (QLNSIM DVDRW SIM-1 1.00)")) << result.out;
    EXPECT_FALSE(contains(result.out, "writer reserved, waiting for a disc")) << result.out;
    EXPECT_EQ(shelf().size(), 3u);
}

TEST_F(TwoWriters, ADiscThatFailsOnAnotherWriterFailsTheOrder) {
    daemon.simulator("autoload 0 CD-R");
    daemon.simulator("autoload 1 CD-R");
    // Writer 1 is held with its first copy so that it cannot finish the order before writer 2 has
    // taken a copy and failed on it.
    daemon.simulator("fault 0 hold-verify");
    daemon.simulator("fault 1 sense 3 0C 00 write error");
    ClientProcess burn(at({"burn", tree, "--copies", "3", "--verify"}));
    // The job at writer 2 has taken a copy and failed while the one at writer 1 waits at its verification.
    ASSERT_TRUE(daemon.waitForOutput("write error", 20000)) << daemon.output();
    ASSERT_TRUE(verifyHeld("0")) << burn.wait().out;
    // Only now can writer 1 go on to the copy that is left, which brings the total to 2 of 3.
    daemon.simulator("release 0");
    ClientResult result = burn.wait();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The writer that failed leaves the order; the other one writes the rest.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("qlnburn: 2 of 3 discs written; writer 2: disc [12] failed: .+\n"))) << result.err;
    EXPECT_EQ(shelf().size(), 2u);
}

TEST_F(Burning, NamesReachTheDiscAsTheUserWroteThem) {
    std::string names = work + "/names";
    fs::create_directories(names);
    for (const char* name : {"café.txt", "日本語.txt", "emoji 😀.txt"}) writeFile(names + "/" + name, name);
    daemon.simulator("autoload 0 CD-R");
    ClientResult result = runClient(at({"burn", names}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> discs = shelf();
    ASSERT_EQ(discs.size(), 1u);
    // Sorted, as the order in the image's directory is not the point. The expected names are
    // spelled out as UTF-8 bytes and stand in byte order: "c", "e", then 0xe6.
    std::vector<std::string> rockRidge = rockRidgeRootNames(discs[0]);
    std::sort(rockRidge.begin(), rockRidge.end());
    EXPECT_EQ(rockRidge, (std::vector<std::string>{"caf\xc3\xa9.txt", "emoji \xf0\x9f\x98\x80.txt", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"}));
    // Joliet's UCS-2 holds every name of the basic plane; the image tool cuts a name at a character beyond it.
    std::vector<std::string> joliet = jolietRootNames(discs[0]);
    for (const char* name : {"café.txt", "日本語.txt"})
        EXPECT_NE(std::find(joliet.begin(), joliet.end(), name), joliet.end()) << name;
}

TEST_F(Burning, AFailedJobShowsTheToolsLastLinesWithoutVerbose) {
    daemon.simulator("autoload 0 CD-R");
    daemon.simulator("fault 0 sense 3 0C 00 write error");
    ClientResult result = runClient(at({"burn", tree}));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    size_t tail = result.out.find("the server's tools said last:\n");
    ASSERT_NE(tail, std::string::npos) << result.out;
    std::string lines = result.out.substr(tail);
    EXPECT_TRUE(contains(lines, "write error")) << lines;
    // Six line breaks are the heading and at most five lines of the tools' output.
    EXPECT_LE(std::count(lines.begin(), lines.end(), '\n'), 6) << lines;
}

TEST_F(Burning, AnImageLargerThanTheDiscNamesQlnburnsOwnOptions) {
    daemon.simulator("autoload 0 CD-R");
    // Makes the simulated drive the cause of the failure, so the small sample tree will do.
    daemon.simulator("fault 0 may-not-fit");
    ClientResult result = runClient(at({"burn", tree}));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // This server writes CDs only and does not overburn: there is no other way to name.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("qlnburn: the image does not fit on the disc \\(\\d+ MB, \\d+ MB free\\)\n")))
        << result.err;
    // Both streams are searched: the burning tool's own option must not reach the user through the
    // job's output either.
    EXPECT_FALSE(contains(result.out + result.err, "-overburn")) << result.out;
}

TEST_F(DvdWriter, BurnsADvdAndBlanksARewritableOne) {
    std::string disc = daemon.dir("qlnsim") + "/drive0-0-0.dev";
    daemon.simulator("insert 0 DVD+R");
    ClientResult burnt = runClient(at({"burn", tree, "--medium", "DVD+R"}));
    ASSERT_EQ(burnt.status, 0) << burnt.out << burnt.err;
    EXPECT_TRUE(contains(burnt.out, "\nwriting the disc\n")) << burnt.out;
    // isoinfo reads the file straight from the drive's device file, so all 3 MB of data are
    // compared, not just a directory entry.
    EXPECT_EQ(commandOutput("isoinfo -R -i " + disc + " -x '/deep/er/data.bin'"), readFile(tree + "/deep/er/data.bin"));

    // The tray stayed closed after the burn, so the first disc has to come out before the next
    // goes in.
    daemon.simulator("remove 0");
    daemon.simulator("insert 0 DVD-RW");
    ClientResult formatted = runClient(at({"burn", tree, "--medium", "DVD-RW"}));
    ASSERT_EQ(formatted.status, 0) << formatted.out << formatted.err;
    EXPECT_TRUE(contains(formatted.out, "\nformatting the disc\n")) << formatted.out;
    // Works on the disc that the job before has just written and left in the drive.
    ClientResult blanked = runClient(at({"blank", "fast", "--medium", "DVD-RW"}));
    EXPECT_EQ(blanked.status, 0) << blanked.out << blanked.err;
    EXPECT_TRUE(contains(blanked.out, "blanking the disc\n")) << blanked.out;
    EXPECT_EQ(commandOutput("isoinfo -R -f -i " + disc).find("data.bin"), std::string::npos);
}

TEST_F(Burning, ASavedProjectBurnsAgainFromTheFilesAsTheyAreNow) {
    addAccount(daemon, "alice", "wonder land");
    std::map<std::string, std::string> alice = {{"QLNBURN_PASSWORD", "wonder land"}};
    // An empty list at first shows that the entry found later comes from --save.
    ClientResult none = runClient(at({"-u", "alice", "projects"}), alice);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "no saved projects\n");
    daemon.simulator("autoload 0 CD-R");
    ClientResult first = runClient(at({"-u", "alice", "burn", tree, "--save", "trip plan"}), alice);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ClientResult listed = runClient(at({"-u", "alice", "projects"}), alice);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("trip plan: ")) << listed.out;

    // Same path, new content: if the server reused what was uploaded for the first burn, the
    // second disc would hold the old text.
    writeFile(tree + "/a b.txt", "changed since\n");
    ClientResult again = runClient(at({"-u", "alice", "reburn", "trip plan"}), alice);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // Three more bytes in a small file do not show in the rounded total.
    EXPECT_TRUE(contains(again.out, "uploading 100% (3.0 of 3.0 MB")) << again.out;
    std::vector<std::string> discs = shelf();
    ASSERT_EQ(discs.size(), 2u);
    // Each text must be on exactly one disc, which tells the two burns apart without relying on
    // the order of the shelf.
    for (const char* text : {"first file\n", "changed since\n"})
        EXPECT_EQ(std::count_if(discs.begin(), discs.end(), [&](const std::string& disc) { return contains(disc, text); }), 1) << text;
}
