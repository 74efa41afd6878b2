/*
 * Checks, against a running daemon and over client connections, how files on the server are listed
 * and described, and when an uploaded file becomes a link to an identical local file instead of a
 * stored copy. Each test gets its own daemon and client from its fixture. One fixture places files
 * in the export directory and compares the replies with sizes read from the file system. The other
 * opens a session, sends a file in pieces and then inspects the spool, because the replies are the
 * same whether the file was linked or stored.
 */
#include "ProjectClient.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
class ServerFiles : public ::testing::Test {
protected:
    std::string exported(const std::string& path) const { return daemon.dir("export") + "/" + path; }
    // The wav must come first, since both encoders read it. A failed ASSERT returns from this
    // helper only, so the calling test still runs on to its own checks.
    void makeAudio() {
        // The blank in the name is deliberate: the listing has to escape it as %20 to keep its
        // fields apart.
        std::string wav = exported("music/track one.wav");
        fs::create_directories(exported("music/sub"));
        ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440", "vol", "0.5"}));
        ASSERT_TRUE(runTool({"lame", "--silent", "-b", "128", wav, exported("music/song.MP3")}));
        ASSERT_TRUE(runTool({"oggenc", "-Q", wav, "-o", exported("music/piece.ogg")}));
        // Named like an MP3 but without audio frames, so it is still listed as MP3, with playing
        // time 0.
        writeFile(exported("music/broken.mp3"), "no frames here");
    }

    // Members are built in the order they are declared and destroyed in reverse, so the daemon
    // exists before the client is given it and outlives the client.
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    ProjectClient client{daemon};
};
}  // namespace

TEST_F(ServerFiles, ListShowsKindSizeNameAndPlayingTime) {
    makeAudio();
    std::vector<std::string> lines = client.command("list music");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK list done");
    std::vector<std::string> entries = hintsOf(lines);
    // Directory order is not fixed, so whole lines are sorted as text. Sizes then compare digit by
    // digit: broken.mp3 has 14 bytes, and a five-digit size starting with 12 sorts before it.
    std::sort(entries.begin(), entries.end());
    auto size = [&](const char* name) {
        struct stat st;
        stat(exported(std::string("music/") + name).c_str(), &st);
        return std::to_string(st.st_size);
    };
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "d " + size("sub") + " sub",
                           "f " + size("piece.ogg") + " piece.ogg OGG 3",
                           "f " + size("broken.mp3") + " broken.mp3 MP3 0",
                           "f " + size("song.MP3") + " song.MP3 MP3 3",
                           "f " + size("track one.wav") + " track%20one.wav WAV 3",
                       }));
    EXPECT_EQ(client.reply("list music/song.MP3"), "ERR not a directory");
    EXPECT_EQ(client.reply("list"), "ERR error in command");
}

// A directory's own size depends on the file system, so it is read with stat. The tree figure ends
// in 7 because each file is rounded up to whole KB: 1 byte gives 1, 1500 bytes give 2 and 4096
// give 4. Rounding the sum of 5597 bytes would give only 6.
TEST_F(ServerFiles, StatSumsATreeAndDescribesAudio) {
    fs::create_directories(exported("tree/a/b"));
    writeFile(exported("tree/one"), "1");
    writeFile(exported("tree/a/middle"), std::string(1500, 'm'));
    writeFile(exported("tree/a/b/page"), std::string(4096, 'p'));
    struct stat st;
    stat(exported("tree").c_str(), &st);
    EXPECT_EQ(client.hints("stat tree"), std::vector<std::string>{"d " + std::to_string(st.st_size) + " treeSizeKB 31000000007"});
    EXPECT_EQ(client.hints("stat tree/a/middle"), std::vector<std::string>{"f 1500"});
    makeAudio();
    EXPECT_EQ(client.hints("stat music/piece.ogg"),
              std::vector<std::string>{"f " + std::to_string(fs::file_size(exported("music/piece.ogg"))) + " OGG 3"});
    EXPECT_EQ(client.reply("stat missing"), "ERR does not exist");
}

TEST_F(ServerFiles, TreeWalkStopsTenLevelsDown) {
    std::string path = exported("deep");
    for (int level = 1; level <= 12; ++level) {
        path += "/d";
        fs::create_directories(path);
        writeFile(path + "/f", "x");
    }
    // Files in the first ten levels below "deep" count, deeper ones do not.
    std::vector<std::string> hints = client.hints("stat deep");
    // Must stop the test here, because hints[0] below needs an element. The ten counted files of
    // one byte each round up to 1 KB, which gives the final 10.
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_TRUE(hints[0].ends_with(" treeSizeKB 101000000010")) << hints[0];
}

namespace {
// The shortcut links only files below directories that only root can change:
// as root the test makes such a directory at the top of the file system.
class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root to make a directory that only root may change";
        shared = "/qln-local-upload-" + std::to_string(getpid());
        fs::create_directories(shared);
        // The mode given at creation is cut by the umask, so it is set explicitly: others may read
        // and enter, but only root may write.
        chmod(shared.c_str(), 0755);
        ASSERT_EQ(client.reply("newSession"), "OK ");
    }
    void TearDown() override { removeTree(shared); }

    // Returns the path inside the spool, not a link's target, so callers can test the entry itself
    // for being a link. It is empty when no entry has that name.
    std::string stored(const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(daemon.dir("spool")))
            if (entry.path().filename() == name) return entry.path();
        return "";
    }
    // Sends the bytes in pieces of at most 64 KB, as a client does.
    void send(const std::string& name, const std::string& local, const std::string& bytes) {
        ASSERT_EQ(client.reply("putFileStart " + name + " " + local), "OK file created");
        // Each command announces the exact length of the bytes that follow it. 200000 bytes go as
        // three pieces of 65536 and one of 3392; empty content sends no piece at all.
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            std::string piece = bytes.substr(at, 65536);
            ASSERT_EQ(client.upload("putFileContinue " + std::to_string(piece.size()), piece), "OK file continued");
        }
        ASSERT_EQ(client.reply("putFileEnd 644 0"), "OK file closed");
    }

    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    ProjectClient client{daemon};
    std::string shared;
};

// The values repeat every 251 bytes, which does not divide 65536, so the second upload piece
// starts 25 steps further into the cycle. A piece that was swapped or repeated would therefore
// change the content.
std::string pattern(size_t size) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}
}  // namespace

TEST_F(LocalFiles, IdenticalSharedFileIsLinkedNotStored) {
    // The extra 17 bytes make the last piece a short one, after 48 full ones.
    std::string content = pattern(3 * 1024 * 1024 + 17);
    writeFile(shared + "/big.bin", content, 0644);
    send("copy.bin", shared + "/big.bin", content);
    std::string entry = stored("copy.bin");
    ASSERT_TRUE(fs::is_symlink(entry));
    EXPECT_EQ(fs::read_symlink(entry), fs::canonical(shared + "/big.bin"));
}

TEST_F(LocalFiles, AnythingLessThanTheSameBytesIsStoredAsSent) {
    std::string content = pattern(200000);
    writeFile(shared + "/file.bin", content, 0644);
    writeFile(shared + "/private.bin", content, 0600);
    fs::create_directories(shared + "/closed");
    chmod((shared + "/closed").c_str(), 0700);
    writeFile(shared + "/closed/inside.bin", content, 0644);
    std::string changed = content;
    // The changed byte lies in the third piece, so the first two, 131072 bytes, still match the
    // local file and the difference shows only in the middle of the upload.
    changed[150000] ^= 1;
    // Each case breaks one condition for linking: equal length, equal bytes, a file and directory
    // open to others, or a local file that exists. Since send() expects the usual replies, none of
    // these may surface as an error.
    struct Case {
        std::string name, local, sent;
    } cases[] = {
        {"shorter.bin", shared + "/file.bin", content.substr(0, 70000)},  // only the first bytes are known
        {"longer.bin", shared + "/file.bin", content + "tail"},
        {"differs.bin", shared + "/file.bin", changed},
        {"private.bin", shared + "/private.bin", content},
        {"closed.bin", shared + "/closed/inside.bin", content},
        {"missing.bin", "/tmp/../" + shared.substr(1) + "/missing", content},
    };
    for (const Case& c : cases) {
        send(c.name, c.local, c.sent);
        std::string entry = stored(c.name);
        EXPECT_FALSE(fs::is_symlink(entry)) << c.name;
        EXPECT_EQ(readFile(entry), c.sent) << c.name;
    }
}

// A file that was never ended once kept the bytes sent so far under its
// name, where the next burn took the half file.
TEST_F(LocalFiles, AFileLeftWithoutItsEndIsStoredByTheNextStartAndDroppedByTheClose) {
    std::string content = pattern(200000);
    writeFile(shared + "/file.bin", content, 0644);
    // Leaves the file open on purpose: 70000 of 200000 bytes are sent and no putFileEnd follows.
    auto start = [&](const std::string& name) {
        ASSERT_EQ(client.reply("putFileStart " + name + " " + shared + "/file.bin"), "OK file created");
        ASSERT_EQ(client.upload("putFileContinue 70000", content.substr(0, 70000)), "OK file continued");
    };
    start("next.bin");
    EXPECT_EQ(client.putFile("other.bin", "abc"), "OK file stored");
    start("closed.bin");
    // Looked up while closed.bin is still open, which shows that the start of another file was
    // enough to store next.bin.
    std::string next = stored("next.bin");
    EXPECT_EQ(client.reply("closeSession"), "OK ");
    EXPECT_FALSE(fs::is_symlink(next));
    EXPECT_TRUE(readFile(next) == content.substr(0, 70000));
    EXPECT_EQ(stored("closed.bin"), "");
}

TEST_F(LocalFiles, AClientThatLeavesInTheMiddleOfAFileLeavesTheNameAsItWas) {
    std::string content = pattern(200000);
    writeFile(shared + "/file.bin", content, 0644);
    addAccount(daemon, "erin", "pw");
    {
        ProjectClient erin(daemon, "erin", "pw");
        // The session is named so that it outlives the connection and its files can be inspected
        // afterwards.
        ASSERT_EQ(erin.reply("newSession kept"), "OK ");
        EXPECT_EQ(erin.putFile("half.bin", "older"), "OK file stored");
        ASSERT_EQ(erin.reply("putFileStart half.bin " + shared + "/file.bin"), "OK file created");
        ASSERT_EQ(erin.upload("putFileContinue 70000", content.substr(0, 70000)), "OK file continued");
        // Announces 100000 bytes but sends 3000, so the connection ends while the daemon is still
        // owed data.
        erin.client.sendRaw("putFileContinue 100000\n" + content.substr(70000, 3000));
    }
    // The daemon notices the lost connection in its own time; reading the spool earlier could see
    // an unfinished state.
    ASSERT_TRUE(daemon.waitForOutput("connection ended"));
    std::string track = daemon.dir("spool") + "/erin-kept/track001/";
    EXPECT_EQ(readFile(track + "half.bin"), "older");
    // A single entry means that no partial upload was left beside the older file.
    EXPECT_EQ(std::distance(fs::directory_iterator(track), fs::directory_iterator()), 1);
}

TEST_F(LocalFiles, FileInAWorldWritableDirectoryIsStored) {
    std::string open = shared + "/open";
    fs::create_directories(open);
    // With the sticky bit others cannot remove the file, but they can still create entries here,
    // so even identical content in a readable file is not linked.
    chmod(open.c_str(), 01777);
    std::string content = pattern(5000);
    writeFile(open + "/file.bin", content, 0644);
    send("sticky.bin", open + "/file.bin", content);
    EXPECT_FALSE(fs::is_symlink(stored("sticky.bin")));
    EXPECT_EQ(readFile(stored("sticky.bin")), content);
}
