// Whole DVD burns and blanks through the protocol on simulated DVD writers:
// growisofs writes the sessions, dvd+rw-format prepares rewritable discs,
// and the written discs are read back with isoinfo.
#include "ProjectClient.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {

// Each test calls start(), inserts a disc with sim(), fills a session with project() and writes it
// with burn(). The drives belong to the fixture and not to the daemon, so a test can change discs
// and faults while the daemon runs, or start a second daemon on the same drives.
class DvdBurnTest : public ::testing::Test {
protected:
    // The client goes first so that its connection is closed before the daemon it talks to ends.
    void TearDown() override {
        client.reset();
        daemon.reset();
    }

    std::string sim(const std::string& args) const { return drives.control(args); }
    // The simulator's file for the disc in drive k: disc(1) ends in /drive0-1-0.dev. Tools that
    // read images can open it directly.
    std::string disc(int k) const { return drives.dir() + "/drive0-" + std::to_string(k) + "-0.dev"; }
    std::string isoinfo(const std::string& args) const { return commandOutput("isoinfo " + args); }
    // What libarchive reads of the disc, which trusts the volume size of the descriptors.
    std::string bsdtarListing(int k) const { return commandOutput("bsdtar -tf " + disc(k) + " 2>&1"); }

    // Makes the drives before the daemon starts, so that they are there when it looks for writers.
    // The insert leaves an anonymousUse given by the caller as it is.
    void start(int writers = 1, std::map<std::string, std::string> settings = {}, const std::string& create = "create") {
        for (int i = 0; i < writers; ++i) sim(create);
        settings.insert({"anonymousUse", "on"});
        daemon = std::make_unique<Daemon>(drives.daemonOptions(settings));
        client = std::make_unique<ProjectClient>(*daemon);
    }

    // Opens a new session and stores the files in it. Rock Ridge keeps the names as they are
    // given, which expectOnDisc relies on when it asks isoinfo for them with -R. A failed ASSERT
    // leaves only this helper, and the test itself goes on.
    void project(const std::string& id, const std::map<std::string, std::string>& files) {
        ASSERT_EQ(client->reply("newSession " + id), "OK ");
        ASSERT_EQ(client->reply("setRockRidge"), "OK ");
        for (const auto& [name, content] : files) ASSERT_EQ(client->putFile(name, content), "OK file stored");
    }

    // Returns all lines of the command, the final reply last. The medium is checked with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> burn(const std::string& medium, const std::string& line = "burnSession") {
        EXPECT_EQ(client->reply("setMedium " + medium), "OK ");
        return client->command(line);
    }

    // The record of an order's last copy is written after the order's reply;
    // the reply to the connection's next command shows it written.
    std::string sessionsRecord() const {
        EXPECT_EQ(client->reply("noop"), "OK ");
        return readFile(daemon->dir("log") + "/sessions");
    }

    // Every file of the project, read back from the disc at its full size.
    void expectOnDisc(int k, const std::map<std::string, std::string>& files, const std::string& session = "") {
        // The session text is put right behind the disc's path, so it must bring its own leading
        // space, as in " -T 23040".
        for (const auto& [name, content] : files)
            EXPECT_EQ(isoinfo("-R -i " + disc(k) + session + " -x /" + name), content) << name;
    }

    // Declared first and so destroyed last: the simulator's directory has to outlive the daemon
    // that works on it.
    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<ProjectClient> client;
};

// The two projects share no file name, so both can be looked for on one disc after a second
// session. The 70000 bytes of notes.txt take 35 blocks of 2048 bytes, which makes a short read
// show up, and its directory tests a nested path.
const std::map<std::string, std::string> kFirst = {{"readme.txt", "read me\n"}, {"docs/notes.txt", std::string(70000, 'n')}};
const std::map<std::string, std::string> kSecond = {{"second.txt", "the second session\n"}};

}  // namespace

TEST_F(DvdBurnTest, DataDiscOnABlankDvdPlusRHoldsEveryFileOfItsProject) {
    start();
    sim("insert 0 DVD+R");
    project("disc", kFirst);
    // Verifying is asked for here and shows up as the "verifying" hint below.
    ASSERT_EQ(client->reply("setVerify"), "OK ");
    std::vector<std::string> lines = burn("DVD+R");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    std::vector<std::string> hints = hintsOf(lines);
    EXPECT_TRUE(contains(hints, "growisofs started"));
    EXPECT_TRUE(contains(hints, "verifying"));
    EXPECT_FALSE(contains(hints, "dvd-format started")) << "a DVD+R is written as it is";
    EXPECT_TRUE(contains(hints, "fixating"));
    // The capacity is in KB: 4590208 KB are 2295104 blocks of 2 KB. The trailing space ends the
    // second figure, and what follows it is left open.
    EXPECT_TRUE(anyStartsWith(hints, "capacity 4590208 4590208 "));
    EXPECT_TRUE(anyStartsWith(lines, "MKISOFS Executing '"));
    expectOnDisc(0, kFirst);
    std::string records = sessionsRecord();
    EXPECT_NE(records.find(" SD OK"), std::string::npos) << records;
}

TEST_F(DvdBurnTest, BlankRewritableDvdIsFormattedBeforeItIsWritten) {
    start();
    sim("insert 0 DVD-RW");
    project("disc", kFirst);
    std::vector<std::string> hints = hintsOf(burn("DVD-RW"));
    ASSERT_TRUE(contains(hints, "dvd-format started")) << daemon->output();
    // The ASSERT above makes sure that this finds the hint; with end() the range built below would
    // not be valid.
    auto format = std::find(hints.begin(), hints.end(), "dvd-format started");
    auto write = std::find(hints.begin(), hints.end(), "growisofs started");
    EXPECT_LT(format, write);
    // Only the hints between the two starts are searched, so the 50 percent must come from the
    // formatting and not from the write.
    EXPECT_TRUE(contains(std::vector<std::string>(format, write), "percentDone 50.000000"));
    // The leading space keeps a longer word that ends in "formatted" from matching.
    EXPECT_NE(sim("show 0").find(" formatted"), std::string::npos) << sim("show 0");
    expectOnDisc(0, kFirst);
}

TEST_F(DvdBurnTest, SecondSessionOnADvdPlusRwJoinsTheFirst) {
    start();
    sim("insert 0 DVD+RW");
    project("one", kFirst);
    ASSERT_EQ(burn("DVD+RW").back(), "OK cdrecord success") << daemon->output();
    // The second project is a new session on the same connection, and the disc stays in the drive.
    project("two", kSecond);
    std::vector<std::string> lines = burn("DVD+RW");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_FALSE(contains(hintsOf(lines), "dvd-format started")) << "a written disc is not formatted again";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // mkisofs gets -C with two sector numbers when it makes an image that continues an earlier
        // session: the old session's start before the comma and the new one's after it.
        return line.starts_with("MKISOFS Executing '") && line.find(" -C 16,") != std::string::npos;
    })) << "growisofs adds the session with -M";
    EXPECT_NE(daemon->output().find(" MB already in use"), std::string::npos);
    // No session start is given, so both projects must be found through the descriptors at the
    // front of the disc.
    expectOnDisc(0, kFirst);
    expectOnDisc(0, kSecond);
    // The whole listing is compared, so a file that is missing, doubled or out of order fails the
    // test too.
    EXPECT_EQ(bsdtarListing(0), ".\nreadme.txt\ndocs\ndocs/notes.txt\nsecond.txt\n");
}

TEST_F(DvdBurnTest, FormatOptionStartsAWrittenDiscAnew) {
    start();
    sim("insert 0 DVD+RW");
    project("one", kFirst);
    ASSERT_EQ(burn("DVD+RW").back(), "OK cdrecord success") << daemon->output();
    project("two", kSecond);
    // Set after project() has opened the second session, so that it applies to this burn and not
    // to the first.
    ASSERT_EQ(client->reply("setFormat"), "OK ");
    std::vector<std::string> lines = burn("DVD+RW");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(contains(hintsOf(lines), "dvd-format started"));
    EXPECT_NE(daemon->output().find("-use-the-force-luke=notray,tty"), std::string::npos);
    // A full listing with second.txt alone shows that the first project is gone, not merely that
    // the second was added.
    EXPECT_EQ(isoinfo("-R -f -i " + disc(0)), "/second.txt\n");
}

TEST_F(DvdBurnTest, ImageSessionIsWrittenAsItIs) {
    start();
    sim("insert 0 DVD-R");
    std::string image = drives.dir() + "/master.iso";
    // The image is made outside the daemon, so its bytes are known before the upload and can be
    // compared with the disc.
    ASSERT_TRUE(runTool({"genisoimage", "-quiet", "-R", "-o", image, "/etc/hostname"}));
    ASSERT_EQ(client->reply("newSession image"), "OK ");
    std::string bytes = readFile(image);
    // The command announces the exact byte count, and the raw bytes of the image follow it.
    ASSERT_EQ(client->upload("putTrack iso " + std::to_string(bytes.size()), bytes), "OK file stored");
    ASSERT_EQ(burn("DVD-R").back(), "OK cdrecord success") << daemon->output();
    // The disc's file may be longer than the image, so only as many bytes as the image has are
    // compared.
    EXPECT_EQ(readFile(disc(0)).substr(0, bytes.size()), bytes);
    // An image session is recorded as ID, where the data burn above is recorded as SD.
    EXPECT_NE(sessionsRecord().find(" ID OK"), std::string::npos);
}

TEST_F(DvdBurnTest, SessionBehindDataReportsItsOwnProgress) {
    // mkisofs counts the blocks in use before the new session; its first
    // figure is where the session starts and shows as 0.
    start();
    sim("insert 0 DVD+RW");
    ASSERT_EQ(client->reply("newSession one"), "OK ");
    // 31457280 bytes are 30 MiB or 15360 blocks of 2 KB, and the second session gets as much
    // again.
    ASSERT_EQ(client->reply("putDummy first.bin 31457280 644 0 first.bin"), "OK dummy created");
    ASSERT_EQ(burn("DVD+RW").back(), "OK cdrecord success") << daemon->output();
    ASSERT_EQ(client->reply("newSession two"), "OK ");
    ASSERT_EQ(client->reply("putDummy second.bin 31457280 644 0 second.bin"), "OK dummy created");
    std::vector<std::string> hints = hintsOf(burn("DVD+RW"));
    std::vector<double> percents;
    // The 12 is the length of "percentDone " with its space, so stod sees only the number.
    for (const std::string& hint : hints)
        if (hint.starts_with("percentDone ")) percents.push_back(std::stod(hint.substr(12)));
    // Counted from the front of the disc, the second session would begin near 50 percent, with
    // about 15360 of 30720 blocks already in use. A hint of 0 shows that the blocks before it are
    // taken off.
    EXPECT_TRUE(contains(hints, "percentDone 0.000000")) << testing::PrintToString(percents);
    // The check above needs at least one percentDone hint, as all_of alone would also hold for an
    // empty list.
    EXPECT_TRUE(std::all_of(percents.begin(), percents.end(), [](double p) { return p >= 0 && p <= 100; }))
        << testing::PrintToString(percents);
}

TEST_F(DvdBurnTest, BlanksRewritableDvdsFastAndAll) {
    start();
    struct Case {
        const char* medium;
        const char* mode;
    };
    for (Case c : {Case{"DVD-RW", "fast"}, Case{"DVD-RW", "all"}, Case{"DVD+RW", "fast"}, Case{"DVD+RW", "all"}}) {
        SCOPED_TRACE(std::string(c.medium) + " " + c.mode);
        // Each round gets a fresh disc, so nothing of the round before can decide its result. With
        // 8192 blocks of 2 KB it holds 16 MiB.
        sim("remove 0");
        // A small disc: blanking all writes every block.
        sim(std::string("insert 0 ") + c.medium + " --blocks 8192");
        project("disc", kFirst);
        ASSERT_EQ(burn(c.medium).back(), "OK cdrecord success") << daemon->output();
        // The project is closed first, so blank is sent without an open session.
        ASSERT_EQ(client->reply("closeSession"), "OK ");
        std::vector<std::string> lines = client->command(std::string("blank ") + c.mode);
        ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
        // A DVD is blanked by writing an empty session over it, hence growisofs and not a blanking
        // tool.
        EXPECT_TRUE(contains(hintsOf(lines), "growisofs started"));
        EXPECT_EQ(isoinfo("-R -f -i " + disc(0)).find("readme.txt"), std::string::npos) << isoinfo("-R -f -i " + disc(0));
    }
    // Without a mode word a DVD is left as it is.
    project("disc", kFirst);
    // The disc is still the last round's DVD+RW, blanked and now written again, so there is
    // something to lose.
    ASSERT_EQ(burn("DVD+RW").back(), "OK cdrecord success") << daemon->output();
    ASSERT_EQ(client->reply("closeSession"), "OK ");
    EXPECT_EQ(client->reply("blank"), "ERR blank all | fast | session");
    expectOnDisc(0, kFirst);

    std::string log = daemon->output();
    // The output covers all rounds, so one match from any of the blanks is enough here.
    EXPECT_NE(log.find("=/dev/zero"), std::string::npos);
    // The empty session comes from a directory of the daemon's own, gone after the blank.
    size_t at = log.find("/tmp/Quillon-blank-");
    // Without this check a missing path would make substr throw instead of failing with a clear
    // message.
    ASSERT_NE(at, std::string::npos);
    // The name varies behind the fixed prefix, so the path is cut at the space or line end that
    // follows it in the log.
    std::string emptyDir = log.substr(at, log.find_first_of(" \n", at) - at);
    EXPECT_FALSE(fs::exists(emptyDir)) << emptyDir;
    EXPECT_EQ(log.find("/tmp/Quillon/blank"), std::string::npos);
}

TEST_F(DvdBurnTest, BlankBdReIsFormattedWrittenTwiceAndBlanked) {
    // The media are listed because this test needs a drive that writes BD-RE.
    start(1, {}, "create --writes CD-R:24,DVD+R:16,BD-R:12,BD-RE:2");
    sim("insert 0 BD-RE");
    project("one", kFirst);
    std::vector<std::string> first = burn("BD-RE");
    ASSERT_EQ(first.back(), "OK cdrecord success") << daemon->output();
    std::vector<std::string> hints = hintsOf(first);
    ASSERT_TRUE(contains(hints, "dvd-format started")) << "a blank BD-RE is formatted first";
    EXPECT_LT(std::find(hints.begin(), hints.end(), "dvd-format started"),
              std::find(hints.begin(), hints.end(), "growisofs started"));
    // The capacity is the formatted BD-RE's, not a DVD's.
    EXPECT_TRUE(anyStartsWith(hints, "capacity 23652352 23652352 ")) << testing::PrintToString(hints);

    // The second burn meets a disc that is formatted and written, so it must join the first
    // session without another format.
    project("two", kSecond);
    std::vector<std::string> second = burn("BD-RE");
    ASSERT_EQ(second.back(), "OK cdrecord success") << daemon->output();
    EXPECT_FALSE(contains(hintsOf(second), "dvd-format started"));
    EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const std::string& line) {
        return line.starts_with("MKISOFS Executing '") && line.find(" -C 16,") != std::string::npos;
    })) << "growisofs adds the session with -M";
    expectOnDisc(0, kFirst);
    expectOnDisc(0, kSecond);
    EXPECT_EQ(bsdtarListing(0), ".\nreadme.txt\ndocs\ndocs/notes.txt\nsecond.txt\n");
    // The session has to be closed before the blank that follows, as in the DVD blanking test.
    ASSERT_EQ(client->reply("closeSession"), "OK ");

    std::vector<std::string> blank = client->command("blank fast");
    ASSERT_EQ(blank.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(contains(hintsOf(blank), "growisofs started"));
    // Searching for ".txt" covers the files of both projects at once.
    EXPECT_EQ(isoinfo("-R -f -i " + disc(0)).find(".txt"), std::string::npos) << isoinfo("-R -f -i " + disc(0));
}

TEST_F(DvdBurnTest, SecondSessionOnABdRHoldsBothProjects) {
    start(1, {}, "create --writes CD-R:24,DVD+R:16,BD-R:12,BD-RE:2");
    sim("insert 0 BD-R");
    project("one", kFirst);
    ASSERT_EQ(burn("BD-R").back(), "OK cdrecord success") << daemon->output();
    project("two", kSecond);
    std::vector<std::string> lines = burn("BD-R");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    auto added = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // The first session of this write-once disc starts at sector 0, so the old start before
        // the comma is 0, where the rewritable discs above show 16.
        return line.starts_with("MKISOFS Executing '") && line.find(" -C 0,") != std::string::npos;
    });
    ASSERT_NE(added, lines.end()) << "growisofs adds the session behind the first with -M";
    // Cuts out the new session's start: the 6 is the length of " -C 0,", so " -C 0,23040 -M"
    // leaves "23040 -M" and the next line keeps "23040".
    std::string start = added->substr(added->find(" -C 0,") + 6);
    start = start.substr(0, start.find(' '));
    // The -T option has isoinfo read the tree of the session at that sector. The first project
    // must be found there too, since the second session takes over the files of the one before.
    expectOnDisc(0, kFirst, " -T " + start);
    expectOnDisc(0, kSecond, " -T " + start);
}

TEST_F(DvdBurnTest, EveryFailedGrowisofsFailsTheJob) {
    start();
    std::string image = drives.dir() + "/master.iso";
    ASSERT_TRUE(runTool({"genisoimage", "-quiet", "-R", "-o", image, "/etc/hostname"}));
    // A disc text that ends in a space gets the image's path appended, which inserts a disc that
    // is already written. An empty fault text sets no fault.
    struct Case {
        const char* name;
        const char* disc;
        const char* fault;
    } cases[] = {
        {"result 1: a closed disc", "DVD+R --image ", ""},
        {"result 5: a failed write", "DVD+R", "sense 3 0C 00 write error"},
        {"killed by a signal", "DVD+R", "die 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim("remove 0");
        sim(std::string("insert 0 ") + c.disc + (std::string(c.disc).ends_with(" ") ? image : ""));
        // Clears the fault of the round before, which could otherwise fail this round for the
        // wrong reason.
        sim("fault 0 clear");
        if (*c.fault) sim(std::string("fault 0 ") + c.fault);
        project("disc", kFirst);
        // The reply may add the tool's last line after ": ".
        std::string reply = burn("DVD+R").back();
        EXPECT_TRUE(reply == "ERR growisofs failed" || reply.starts_with("ERR growisofs failed: ")) << reply << "\n" << daemon->output();
    }
    std::string records = sessionsRecord();
    // The record has an underscore where the reply has a space, so the result stays one word.
    EXPECT_NE(records.find(" SD growisofs_failed"), std::string::npos) << records;
}

TEST_F(DvdBurnTest, AFailedFormatFailsTheJobBeforeAnyWrite) {
    start();
    sim("insert 0 DVD-RW");
    // The format is the first tool to work on a blank DVD-RW, so the fault hits it before
    // growisofs can start.
    sim("fault 0 die 50");
    project("disc", kFirst);
    std::vector<std::string> lines = burn("DVD-RW");
    EXPECT_TRUE(lines.back().starts_with("ERR dvd+rw-format failed")) << lines.back();
    EXPECT_TRUE(contains(hintsOf(lines), "dvd-format started"));
    EXPECT_FALSE(contains(hintsOf(lines), "growisofs started"));
    // The disc must not count as formatted after the tool has died halfway.
    EXPECT_EQ(sim("show 0").find(" formatted"), std::string::npos) << sim("show 0");
}

TEST_F(DvdBurnTest, CopiesOfOneOrderGoOntoTwoDvdWriters) {
    start(2, {{"ejectOnDone", "on"}});
    for (int k : {0, 1}) {
        // Three copies on two writers mean that at least one of them needs another disc during the
        // order. The autoload setting supplies blank discs, and both trays start open.
        sim("autoload " + std::to_string(k) + " DVD+R");
        sim("open " + std::to_string(k));
    }
    project("disc", kFirst);
    ASSERT_EQ(client->reply("setCopies 3"), "OK ");
    std::vector<std::string> lines = burn("DVD+R");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    int written = 0;
    // Finished discs are ejected and end up on the simulator's shelf, one entry each, so the count
    // of entries is the count of copies.
    for (const auto& entry : fs::directory_iterator(drives.dir() + "/shelf")) {
        ++written;
        EXPECT_EQ(isoinfo("-R -i " + entry.path().string() + " -x /readme.txt"), "read me\n");
    }
    EXPECT_EQ(written, 3);
}

// A sparse file of 4.5 GiB in the export directory, with marks at its start,
// across the 4 GiB where its first extent ends, and at its end.
std::string sparseFilm(const std::string& path) {
    // The file must exist before it is resized, and opening it for both reading and writing keeps
    // its size. The size is 4500 MiB, or 4718592000 bytes, of which only the marks are written.
    writeFile(path, "");
    fs::resize_file(path, 4500ULL << 20);
    std::fstream film(path, std::ios::in | std::ios::out | std::ios::binary);
    // The middle mark starts at byte 4294967294, two bytes before 4 GiB, so it is whole only if
    // the extents are joined without a gap or overlap. The last one ends on the file's final byte.
    for (auto [offset, mark] : {std::pair<std::streamoff, const char*>{0, "head"}, {(4LL << 30) - 2, "mark"},
                                {(4500LL << 20) - 4, "tail"}}) {
        film.seekp(offset);
        film.write(mark, 4);
    }
    return path;
}

// Compares large files by checksum and length without holding them in memory. Input from a pipe
// has no name, so the output is two numbers, and the cut drops the line end behind them.
std::string cksum(const std::string& command) {
    std::string sum = commandOutput(command + " | cksum");
    return sum.substr(0, sum.find_first_not_of("0123456789 "));
}

TEST_F(DvdBurnTest, AFileOfFourGiBIsRefusedOnACDAndWithoutXorrisofs) {
    // The path leads nowhere, so this daemon has to do without xorrisofs even where it is
    // installed.
    start(1, {{"xorrisofsPath", "/nonexistent/xorrisofs"}});
    sparseFilm(daemon->dir("export") + "/film.mkv");
    std::string withoutTool = "ERR The file videos/film.mkv is 4 GiB or larger, more than a disc image can hold without xorrisofs";
    sim("insert 0 DVD+R");
    project("disc", kFirst);
    ASSERT_EQ(client->reply("linkFile film.mkv videos/film.mkv"), "OK file linked");
    EXPECT_EQ(burn("DVD+R").back(), withoutTool);
    // Creating an image is refused with the same text as a burn, although no medium is involved.
    project("image", kFirst);
    ASSERT_EQ(client->reply("linkFile film.mkv videos/film.mkv"), "OK file linked");
    EXPECT_EQ(client->reply("createImage"), withoutTool);

    // With xorrisofs only CDs refuse it: named as the medium, before any
    // writer is taken, or found in the writer when no medium was named.
    client.reset();
    // The new daemon is started before the assignment destroys the old one. It works on the same
    // drives, but the film is put into its own export directory again.
    daemon = std::make_unique<Daemon>(drives.daemonOptions({{"anonymousUse", "on"}}));
    client = std::make_unique<ProjectClient>(*daemon);
    sparseFilm(daemon->dir("export") + "/film.mkv");
    std::string onCD = "ERR The file videos/film.mkv is 4 GiB or larger, more than a CD image can hold";
    sim("remove 0");
    sim("insert 0 CD-R");
    project("disc", kFirst);
    ASSERT_EQ(client->reply("linkFile film.mkv videos/film.mkv"), "OK file linked");
    std::vector<std::string> named = burn("CD-R");
    EXPECT_EQ(named.back(), onCD);
    // The medium's name alone settles the refusal, so no writer may have been reserved for it.
    EXPECT_FALSE(contains(hintsOf(named), "writer reserved"));
    project("disc", kFirst);
    ASSERT_EQ(client->reply("linkFile film.mkv videos/film.mkv"), "OK file linked");
    // Sent directly because burn() would name a medium first; here the CD-R in the drive must give
    // the reason.
    EXPECT_EQ(client->command("burnSession").back(), onCD) << daemon->output();
    EXPECT_EQ(sim("show 0").find("track 1"), std::string::npos) << "nothing is written";
}

struct LargeFileCase {
    const char* medium;
    const char* capacityHint;  // the disc's capacity in KB, as growisofs starts
};

// Runs on the same fixture once for each medium, which serves both as the disc to insert and as
// the name for setMedium.
class LargeFileBurn : public DvdBurnTest, public ::testing::WithParamInterface<LargeFileCase> {};

// The whole 4.5 GiB goes through xorrisofs and the simulated growisofs, and
// stays holes in the disc file: the test writes next to no real data.
TEST_P(LargeFileBurn, AFileOfFourAndAHalfGiBReadsBackWhole) {
    start(1, {}, "create --writes CD-R:24,DVD+R:16,DVD+R-DL:8,BD-R:12,BD-RE:2");
    std::string film = sparseFilm(daemon->dir("export") + "/film.mkv");
    sim(std::string("insert 0 ") + GetParam().medium);
    project("disc", kFirst);
    ASSERT_EQ(client->reply("linkFile film.mkv videos/film.mkv"), "OK file linked");
    std::vector<std::string> lines = burn(GetParam().medium);
    ASSERT_EQ(lines.back(), "OK cdrecord success") << daemon->output();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("MKISOFS Executing '") && line.find("xorrisofs") != std::string::npos &&
               line.find(" -iso-level 3 ") != std::string::npos;
    })) << "xorrisofs makes the image";
    std::vector<std::string> hints = hintsOf(lines);
    EXPECT_TRUE(anyStartsWith(hints, std::string("capacity ") + GetParam().capacityHint + " ")) << testing::PrintToString(hints);
    // The figure has no decimals here, unlike the 50.000000 and 0.000000 expected in the tests
    // above.
    EXPECT_TRUE(contains(hints, "percentDone 100")) << "xorrisofs's progress counts";

    // The sum of the source is compared with what two independent readers, bsdtar and xorriso,
    // make of the disc, so both have to join the file's extents in the right order.
    std::string sum = cksum("cat " + film);
    EXPECT_EQ(cksum("bsdtar -xOf " + disc(0) + " videos/film.mkv"), sum);
    EXPECT_EQ(commandOutput("bsdtar -xOf " + disc(0) + " readme.txt"), "read me\n");
    std::string extracted = drives.dir() + "/extracted";
    // The sparse option turns long runs of zeros back into holes, so the extracted film does not
    // fill the disk with 4.5 GiB.
    ASSERT_TRUE(runTool({"xorriso", "-indev", disc(0), "-osirrox", "on:sparse=1m", "-extract", "/", extracted}))
        << commandOutput("xorriso -indev " + disc(0) + " -ls /");
    EXPECT_EQ(cksum("cat " + extracted + "/videos/film.mkv"), sum);
    EXPECT_EQ(readFile(extracted + "/docs/notes.txt"), kFirst.at("docs/notes.txt"));
    // The tree comes out with the disc's read-only modes.
    ASSERT_TRUE(runTool({"chmod", "-R", "u+w", extracted}));
}

// The capacity of the BD-R is 786432 KB above the 23652352 KB expected of the formatted BD-RE.
// Test names may hold only letters, digits and underscores, so the media's own names will not do.
// Every medium that does not begin with B becomes DvdPlusRDl, and since names must be unique, a
// further medium needs a case of its own there.
INSTANTIATE_TEST_SUITE_P(Media, LargeFileBurn,
                         ::testing::Values(LargeFileCase{"BD-R", "24438784"}, LargeFileCase{"DVD+R-DL", "8347648"}),
                         [](const auto& info) { return std::string(info.param.medium[0] == 'B' ? "BdR" : "DvdPlusRDl"); });
