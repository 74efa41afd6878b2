/*
 * Sends upload commands to a real daemon and compares the replies with what then lies in its spool
 * directory. A project is the directory "user-session", with files under track001 and further
 * tracks beside it. Most tests work in one session of the fixture's daemon; those that need other
 * settings or kill the process start their own. A command announces how many bytes follow, and a
 * refused one must still take them. Many tests therefore send data such as "quit\n" and then a
 * noop, whose plain "OK " shows that the data was not read as commands.
 */
#include "ProjectClient.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
// Each test starts with a daemon that accepts MP3 and Ogg tracks and with bob logged in and his
// session "disc" open. That session's directory is the one project() points into.
class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        addAccount(daemon, "bob", "pw");
        bob = std::make_unique<ProjectClient>(daemon, "bob", "pw");
        ASSERT_EQ(bob->reply("newSession disc"), "OK ");
    }
    std::string project(const std::string& path) const { return daemon.dir("spool") + "/bob-disc/" + path; }
    // Makes one second of a 440 Hz tone in CD format and encodes it as the kind asks; any kind but
    // mp3 and ogg gives a WAV at 22050 Hz, which the daemon has to resample. The result stays in
    // the export directory, so it can be linked as well as uploaded.
    std::string encode(const std::string& kind, const std::string& name) {
        // The added ending keeps the source apart from the result even when the result is a WAV
        // too.
        std::string wav = daemon.dir("export") + "/" + name + ".source.wav";
        EXPECT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440", "vol", "0.5"}));
        std::string path = daemon.dir("export") + "/" + name;
        std::vector<std::string> encoder = kind == "mp3"   ? std::vector<std::string>{"lame", "--silent", wav, path}
                                           : kind == "ogg" ? std::vector<std::string>{"oggenc", "-Q", wav, "-o", path}
                                                           : std::vector<std::string>{"sox", wav, "-r", "22050", path};
        EXPECT_TRUE(runTool(encoder));
        fs::remove(wav);
        return path;
    }

    // Declared before bob, so it is destroyed after him: the connection closes while its daemon
    // still runs.
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"MP3decoding", "on"}, {"oggDecoding", "on"}}}};
    std::unique_ptr<ProjectClient> bob;
};

// Signed, so that it can be compared with and added to signed numbers. It throws when the file
// does not exist.
int64_t sizeOf(const std::string& path) { return static_cast<int64_t>(fs::file_size(path)); }
}  // namespace

TEST_F(Upload, BuildsAProjectOfFilesDirectoriesDummiesLinksAndTracks) {
    EXPECT_EQ(bob->putFile("docs/readme.txt", "read me", "600", "1234567"), "OK file stored");
    EXPECT_EQ(bob->reply("putFileStart docs/big.bin"), "OK file created");
    // The size in each command is that of the piece, not of the file: 5 and 3 bytes make the 8
    // bytes of "01234567".
    EXPECT_EQ(bob->upload("putFileContinue 5", "01234"), "OK file continued");
    EXPECT_EQ(bob->upload("putFileContinue 3", "567"), "OK file continued");
    EXPECT_EQ(bob->reply("putFileEnd 640 2000000"), "OK file closed");
    EXPECT_EQ(bob->reply("mkdir empty/dir 755 3000000"), "OK directory created");
    EXPECT_EQ(bob->reply("putDummy huge.iso 100 644 0 the%20name"), "OK dummy created");
    fs::create_directories(daemon.dir("export") + "/shared");
    writeFile(daemon.dir("export") + "/shared/info.txt", "server file");
    EXPECT_EQ(bob->reply("linkFile shared/info.txt docs/info.txt"), "OK file linked");
    EXPECT_EQ(bob->reply("putFile gone.txt 0 644 0"), "OK file stored");
    EXPECT_EQ(bob->reply("remove gone.txt"), "OK file removed");

    for (const char* kind : {"wav", "mp3", "ogg"}) {
        std::string bytes = readFile(encode(kind, std::string("t.") + kind));
        // The cut falls wherever half the size is, not at a frame or sample, so the decoder has to
        // carry data over from one piece to the next. An odd size leaves the extra byte to the
        // second half.
        size_t half = bytes.size() / 2;
        EXPECT_EQ(bob->upload(std::string("putTrack ") + kind + " " + std::to_string(half), bytes.substr(0, half)), "OK file stored");
        EXPECT_EQ(bob->upload("putTrack continue " + std::to_string(bytes.size() - half), bytes.substr(half)), "OK file stored");
    }
    // Uses the MP3 file that encode() left in the export directory. It becomes track 5, after the
    // data track and the three uploaded ones.
    EXPECT_EQ(bob->reply("linkTrack t.mp3 mp3"), "OK track linked");
    // An inf upload makes no track of its own but belongs to the latest one, hence track005.inf
    // below.
    EXPECT_EQ(bob->upload("putTrack inf 6", "TITLE\n"), "OK file stored");
    EXPECT_EQ(bob->reply("closeSession"), "OK ");

    EXPECT_EQ(readFile(project("track001/docs/readme.txt")), "read me");
    struct stat st;
    ASSERT_EQ(stat(project("track001/docs/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_mtime, 1234567);
    EXPECT_EQ(readFile(project("track001/docs/big.bin")), "01234567");
    EXPECT_TRUE(fs::is_directory(project("track001/empty/dir")));
    std::string dummy = readFile(project("track001/huge.iso"));
    EXPECT_EQ(dummy.size(), 100u);
    // The dummy is filled up to the announced 100 bytes, and its text keeps the name in the
    // encoded form in which it was sent.
    EXPECT_TRUE(dummy.starts_with("///... 100 the%20name *"));
    EXPECT_EQ(fs::read_symlink(project("track001/docs/info.txt")), daemon.dir("export") + "/shared/info.txt");
    EXPECT_FALSE(fs::exists(project("track001/gone.txt")));
    // Whatever the source, the track is CD audio: a 44-byte header and one second of 44100
    // samples, 2 channels and 2 bytes each, 176400 bytes in all.
    for (const char* track : {"track002.wav", "track003.wav", "track004.wav", "track005.wav"})
        EXPECT_EQ(sizeOf(project(track)), 44 + 176400) << track;
    EXPECT_EQ(readFile(project("track005.inf")), "TITLE\n");
    std::string info = readFile(project("Quillon.info"));
    // The four files are readme.txt, big.bin, the dummy and the linked info.txt. Directories and
    // the removed gone.txt do not count. The five tracks are the data track and four audio tracks.
    EXPECT_NE(info.find("files=4\n"), std::string::npos) << info;
    EXPECT_NE(info.find("tracks=5\n"), std::string::npos) << info;
}

TEST_F(Upload, AudioTracksNeedTheirFeatures) {
    Daemon plain{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    ProjectClient client(plain);
    EXPECT_EQ(client.reply("newSession"), "OK ");
    EXPECT_EQ(client.upload("putTrack mp3 4", "abcd"), "ERR no MP3 decoding");
    // The kind is written in capitals to show that case does not matter.
    EXPECT_EQ(client.upload("putTrack OGG 4", "abcd"), "ERR no ogg decoding");
    Daemon noAudio{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"audioCDSupport", "off"}}}};
    ProjectClient other(noAudio);
    EXPECT_EQ(other.reply("newSession"), "OK ");
    EXPECT_EQ(other.upload("putTrack wav 4", "abcd"), "ERR no audio CD support");
    EXPECT_EQ(other.reply("noop"), "OK ");  // the refused bytes were not read as commands
}

TEST_F(Upload, RefusesNamesThatClimbOutOrPassThroughALink) {
    fs::create_directories(daemon.dir("export") + "/dir");
    EXPECT_EQ(bob->reply("linkFile dir linked"), "OK file linked");
    // Only a path part of exactly two dots is refused: "a/.../b" is an ordinary name and is
    // created. A link is refused both as the last part of a name and on the way to it.
    struct Case {
        std::string line, reply;
    } cases[] = {
        {"mkdir a/../b 755 0", "ERR file name contains /../"},
        {"mkdir ../b 755 0", "ERR file name contains /../"},
        {"mkdir a//.. 755 0", "ERR file name contains /../"},
        {"mkdir a/.../b 755 0", "OK directory created"},
        {"putFileStart linked/x", "ERR file name contains link"},
        {"putFileStart linked", "ERR file name contains link"},
        {"mkdir linked/sub 755 0", "ERR file name contains link"},
        {"remove linked/x", "ERR file name contains link"},
        {"linkFile ../etc x", "ERR file name contains /../"},
        {"list ..", "ERR file name contains /../"},
        {"stat dir/../..", "ERR file name contains /../"},
    };
    for (const Case& c : cases) EXPECT_EQ(bob->reply(c.line), c.reply) << c.line;
    // Unlike the lines above, this one brings data: its three bytes have to be taken before the
    // noop is read.
    EXPECT_EQ(bob->putFile("../x", "abc"), "ERR file name contains /../");
    EXPECT_EQ(bob->reply("noop"), "OK ");
    // An empty directory shows that nothing was written through the link into the server's own
    // files.
    EXPECT_TRUE(fs::is_empty(daemon.dir("export") + "/dir"));
}

TEST_F(Upload, ProjectLimitRefusesTheExtraByteAndKeepsTheStreamInStep) {
    Daemon small{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxMBytesPerSession", "1"}}}};
    ProjectClient client(small);
    EXPECT_EQ(client.reply("newSession"), "OK ");
    // 1 << 20 bytes are exactly the 1 MB allowed, so a file that just reaches the limit is still
    // stored; the next byte is too much.
    EXPECT_EQ(client.putFile("full.bin", std::string(1 << 20, 'f')), "OK file stored");
    // Read as commands, these ten bytes would bring two extra replies, and each later check would
    // see the reply to an earlier command.
    EXPECT_EQ(client.putFile("more.bin", "noop\nnoop\n"), "ERR session to big");
    for (const auto& entry : fs::recursive_directory_iterator(small.dir("spool")))
        EXPECT_NE(entry.path().filename(), "more.bin");
    // Starting a file adds no bytes, so it succeeds even in a full project; the refusal comes with
    // the first piece.
    EXPECT_EQ(client.reply("putFileStart part.bin"), "OK file created");
    EXPECT_EQ(client.upload("putFileContinue 5", "quit\n"), "ERR session to big");
    EXPECT_EQ(client.upload("putTrack iso 5", "quit\n"), "ERR session to big");
    EXPECT_EQ(client.reply("noop"), "OK ");
}

// Sizes near the largest number once overflowed the limit check: the
// sanitizer build died, the release build stored past the limit.
TEST_F(Upload, SizesBeyondEveryLimitAreRefusedWithoutStoringAByte) {
    // This is 2^63 - 1, the largest signed 64-bit number. With the 4 bytes of small.txt already
    // stored, a plain sum of the two would pass the end of the range.
    const std::string huge = "9223372036854775807";
    struct Case {
        std::string before, line;
    } cases[] = {
        {"", "putFile big.bin " + huge + " 644 0"},
        {"putFileStart part.bin", "putFileContinue " + huge},
        {"", "putTrack iso " + huge},
    };
    int number = 0;
    for (const Case& c : cases) {
        // Each case needs its own connection and session, as the input is shut down at its end.
        std::string id = "huge" + std::to_string(number++);
        ProjectClient client(daemon, "bob", "pw");
        ASSERT_EQ(client.reply("newSession " + id), "OK ");
        EXPECT_EQ(client.putFile("small.txt", "abcd"), "OK file stored");
        if (!c.before.empty()) {
            EXPECT_EQ(client.reply(c.before), "OK file created");
        }
        client.client.sendRaw(c.line + "\n" + std::string(5000, 'j'));
        // The announced bytes can never all come: the reply follows the end of input.
        shutdown(client.client.fd(), SHUT_WR);
        EXPECT_EQ(client.client.greeting().back(), "ERR session to big") << c.line;
        int64_t stored = 0;
        // Files directly in the project directory, such as Quillon.info, are left out of the sum.
        // What remains is what lies under track001, and there only the 4 bytes of small.txt may be
        // found.
        for (const auto& entry : fs::recursive_directory_iterator(daemon.dir("spool") + "/bob-" + id))
            if (entry.is_regular_file() && entry.path().parent_path().filename() != "bob-" + id) stored += sizeOf(entry.path());
        EXPECT_EQ(stored, 4) << c.line;
    }
    // The fixture's own connection still answers, so the daemon process has survived the cases.
    EXPECT_EQ(bob->reply("noop"), "OK ");
}

// "." and names ending in "/." or "/" stand for a directory, which a
// replacing upload deleted before it failed.
TEST_F(Upload, UploadNamedLikeADirectoryItselfIsRefusedAndDeletesNothing) {
    EXPECT_EQ(bob->putFile("keep.txt", "kept"), "OK file stored");
    EXPECT_EQ(bob->putFile("sub/keep.txt", "kept"), "OK file stored");
    // With keep.txt at the top and in sub, each of these names would mean a directory that holds
    // something to lose.
    for (const std::string name : {".", "./", "sub/.", "sub/./", "/", "//"}) {
        EXPECT_EQ(bob->putFile(name, "x"), "ERR cannot open file") << name;
        EXPECT_EQ(bob->reply("putFileStart " + name), "ERR cannot open file") << name;
        EXPECT_EQ(bob->reply("putDummy " + name + " 100 644 0 n"), "ERR cannot open file") << name;
    }
    EXPECT_EQ(bob->reply("noop"), "OK ");
    EXPECT_EQ(readFile(project("track001/keep.txt")), "kept");
    EXPECT_EQ(readFile(project("track001/sub/keep.txt")), "kept");
}

TEST_F(Upload, LinkOntoAnExistingNameFailsAndALinkCanBeRemoved) {
    writeFile(daemon.dir("export") + "/shared.txt", "server file");
    fs::create_directories(daemon.dir("export") + "/dir");
    writeFile(daemon.dir("export") + "/dir/inside.txt", "inside");
    EXPECT_EQ(bob->putFile("mine.txt", "mine"), "OK file stored");
    // An ordinary file in the way gives this reply. Further down, an existing link gives another
    // one, as a name that is itself a link is refused before linking is tried.
    EXPECT_EQ(bob->reply("linkFile shared.txt mine.txt"), "ERR cannot link file");
    EXPECT_EQ(readFile(project("track001/mine.txt")), "mine");
    EXPECT_EQ(bob->reply("linkFile shared.txt link.txt"), "OK file linked");
    EXPECT_EQ(bob->reply("linkFile dir linkedDir"), "OK file linked");
    EXPECT_EQ(bob->reply("linkFile shared.txt link.txt"), "ERR file name contains link");
    // Removing a link takes the link, never what it points to.
    EXPECT_EQ(bob->reply("remove link.txt"), "OK file removed");
    // With the slash at the end, the system would follow the link to the directory, so the daemon
    // has to drop the slash to reach the link itself.
    EXPECT_EQ(bob->reply("remove linkedDir/"), "OK file removed");
    // symlink_status looks at the link and not at its target. A plain exists() would also report
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project("track001/link.txt"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(project("track001/linkedDir"))));
    EXPECT_EQ(readFile(daemon.dir("export") + "/shared.txt"), "server file");
    EXPECT_EQ(readFile(daemon.dir("export") + "/dir/inside.txt"), "inside");
    EXPECT_EQ(bob->reply("linkFile shared.txt link.txt"), "OK file linked");
}

TEST_F(Upload, FailedUploadCommandsStillTakeTheirBytes) {
    // A second connection without a session, so the first three commands fail for that reason and
    // the later ones for reasons found further on.
    ProjectClient client(daemon);
    EXPECT_EQ(client.putFile("a.txt", "quit\n"), "ERR no open session");
    EXPECT_EQ(client.upload("putFileContinue 5", "quit\n"), "ERR no open session");
    EXPECT_EQ(client.upload("putTrack iso 5", "quit\n"), "ERR no open session");
    EXPECT_EQ(client.reply("newSession"), "OK ");
    EXPECT_EQ(client.upload("putFileContinue 5", "quit\n"), "ERR no open file");
    // The mode "9x9" is invalid, but the size before it can be read, so the five bytes are still
    // taken.
    EXPECT_EQ(client.upload("putFile a.txt 5 9x9 0", "quit\n"), "ERR error in command");
    EXPECT_EQ(client.reply("noop"), "OK ");
}

// Uploads open side by side on one connection, each by its name: their
// pieces interleave and each takes its name only when it ends; a name not
// open, the cap and a connection broken amid pieces leave nothing.
TEST_F(Upload, NamedUploadsGoSideBySide) {
    EXPECT_EQ(bob->reply("uploadStart docs/one.txt"), "OK file created");
    EXPECT_EQ(bob->reply("uploadStart two%20words.txt"), "OK file created");
    EXPECT_EQ(bob->upload("uploadContinue docs/one.txt 2", "on"), "OK file continued");
    EXPECT_EQ(bob->upload("uploadContinue two%20words.txt 3", "two"), "OK file continued");
    EXPECT_EQ(bob->upload("uploadContinue docs/one.txt 1", "e"), "OK file continued");
    // All three bytes have arrived, yet the file does not show under its name before uploadEnd.
    EXPECT_FALSE(fs::exists(project("track001/docs/one.txt")));
    // The uploads end in the opposite order to their start, so the name alone decides which one is
    // closed.
    EXPECT_EQ(bob->reply("uploadEnd two%20words.txt 600 2000"), "OK file closed");
    EXPECT_EQ(bob->reply("uploadEnd docs/one.txt 644 1000"), "OK file closed");
    EXPECT_EQ(bob->reply("uploadStart dropped.txt"), "OK file created");
    EXPECT_EQ(bob->upload("uploadContinue dropped.txt 4", "gone"), "OK file continued");
    EXPECT_EQ(bob->reply("uploadDrop dropped.txt"), "OK file removed");
    // None of these lines is followed by data. docs/one.txt is closed by now, so the last reply
    // also shows that the mode is checked before the name is looked up.
    const std::pair<std::string, std::string> refusals[] = {
        {"uploadEnd dropped.txt 644 0", "ERR no open file"},
        {"uploadDrop dropped.txt", "ERR no open file"},
        {"uploadStart ../out.txt", "ERR file name contains /../"},
        {"uploadContinue dropped.txt", "ERR error in command"},
        {"uploadEnd docs/one.txt 9x9 0", "ERR error in command"},
    };
    for (const auto& [line, expected] : refusals) EXPECT_EQ(bob->reply(line), expected) << line;
    // The bytes of a piece without its upload are taken all the same.
    EXPECT_EQ(bob->upload("uploadContinue dropped.txt 5", "quit\n"), "ERR no open file");
    // Sixteen may be open at once. The three uploads ended or dropped above no longer count, or
    // the sixteenth of these would already be refused.
    for (size_t n = 1; n <= 16; ++n) EXPECT_EQ(bob->reply("uploadStart many/" + std::to_string(n)), "OK file created");
    EXPECT_EQ(bob->reply("uploadStart many/17"), "ERR too many open uploads");
    EXPECT_EQ(bob->upload("uploadContinue many/1 4", "half"), "OK file continued");
    // Only 3000 of the 100000 announced bytes are sent before the connection closes, which leaves
    // the daemon waiting in the middle of a piece with sixteen uploads open.
    bob->client.sendRaw("uploadContinue many/2 100000\n" + std::string(3000, 'h'));
    bob.reset();

    ProjectClient again(daemon, "bob", "pw");
    std::vector<std::string> counters;
    // Rank hints come only when the session has to wait for its turn, so they are left out to make
    // the comparison independent of timing.
    for (const std::string& hint : again.hints("openSession disc"))
        if (!hint.starts_with("rank ")) counters.push_back(hint);
    EXPECT_EQ(counters, (std::vector<std::string>{"files 2", "tracks 1"}));
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(project("track001")))
        names.insert(fs::relative(entry.path(), project("track001")));
    // "docs" stays because a finished file lies in it. "many" was made only for uploads that never
    // ended, so it has to be gone.
    EXPECT_EQ(names, (std::set<std::string>{"docs", "docs/one.txt", "two words.txt"}));
    EXPECT_EQ(readFile(project("track001/docs/one.txt")), "one");
    EXPECT_EQ(readFile(project("track001/two words.txt")), "two");
}

// An upload cut short once stayed under its name, half, and the next burn took it.
TEST_F(Upload, ClientThatDisconnectsInTheMiddleLeavesAConsistentProject) {
    // With a single session slot, opening the session again below also proves that the broken
    // connection gave its slot back.
    Daemon single{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxOpenSessions", "1"}}}};
    addAccount(single, "carol", "pw");
    {
        ProjectClient carol(single, "carol", "pw");
        EXPECT_EQ(carol.reply("newSession broken"), "OK ");
        EXPECT_EQ(carol.putFile("older.bin", "older"), "OK file stored");
        EXPECT_EQ(carol.reply("putFileStart older.bin"), "OK file created");
        EXPECT_EQ(carol.upload("putFileContinue 10", "0123456789"), "OK file continued");
        // Starting this file ends older.bin, so the ten new bytes replace the five old ones
        // although no putFileEnd was sent.
        EXPECT_EQ(carol.reply("putFileStart sub/dir/half.bin"), "OK file created");
        carol.client.sendRaw("putFileContinue 100000\n" + std::string(3000, 'h'));
    }
    // The only session slot is free again (perhaps after a short wait for
    // the old connection's end): the file ended by the next start is there,
    // the one cut short is not, nor the directories made for it.
    ProjectClient again(single, "carol", "pw");
    std::vector<std::string> counters;
    for (const std::string& hint : again.hints("openSession broken"))
        if (!hint.starts_with("rank ")) counters.push_back(hint);
    // The counter goes by files stored, not by names: older.bin was stored and then replaced,
    // which makes 2, though the directory holds a single file.
    EXPECT_EQ(counters, (std::vector<std::string>{"files 2", "tracks 1"}));
    std::string track = single.dir("spool") + "/carol-broken/track001";
    EXPECT_EQ(readFile(track + "/older.bin"), "0123456789");
    // One entry means that "sub", made for the file that was cut short, was removed as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(track), fs::directory_iterator()), 1);
    EXPECT_EQ(again.putFile("next.txt", "x"), "OK file stored");
    EXPECT_EQ(again.reply("noop"), "OK ");
}

// A daemon killed in the middle of an upload once left the half file under
// its name, where the next burn took it.
TEST(KilledDaemon, LeavesNoHalfUploadAndTheNextStartCountsWhatIsThere) {
    Daemon first{DaemonOptions{.settings = {{"anonymousUse", "on"}}}};
    addAccount(first, "bob", "pw");
    std::string project = first.dir("spool") + "/bob-disc";
    {
        ProjectClient bob(first, "bob", "pw");
        ASSERT_EQ(bob.reply("newSession disc"), "OK ");
        EXPECT_EQ(bob.putFile("done.txt", std::string(5000, 'd')), "OK file stored");
        EXPECT_EQ(bob.reply("putFileStart half.bin"), "OK file created");
        EXPECT_EQ(bob.upload("putFileContinue 3000", std::string(3000, 'h')), "OK file continued");
        // The kill comes inside the block, while the client is still connected. Otherwise its
        // disconnection would let the daemon tidy up in the normal way.
        kill(first.pid(), SIGKILL);
        first.waitForExit();
    }
    EXPECT_FALSE(fs::exists(project + "/track001/half.bin"));
    EXPECT_EQ(readFile(project + "/Quillon.info"), "");  // the counters of the killed connection never reached it

    // The second daemon runs on the first one's root and so finds the same spool and accounts.
    Daemon second{DaemonOptions{.settings = {{"anonymousUse", "on"}}, .root = first.root(), .drives = {}}};
    // An unfinished upload lies under its name with this ending added; the next start clears it
    // away.
    EXPECT_FALSE(fs::exists(project + "/track001/half.bin.Quillon-upload"));
    EXPECT_FALSE(fs::exists(project + "/track001/half.bin"));
    EXPECT_EQ(readFile(project + "/track001/done.txt"), std::string(5000, 'd'));
    // The information file was empty after the kill, so this number can only come from counting
    // the files at startup.
    EXPECT_NE(readFile(project + "/Quillon.info").find("sizeInKBytes=5\n"), std::string::npos);
    ProjectClient bob(second, "bob", "pw");
    EXPECT_EQ(bob.hints("getSessionInfo disc"), (std::vector<std::string>{"files 1", "tracks 1"}));
}

// A track is finished by the next command: a daemon killed before it once
// lost the acknowledged track at its next start, and also the track counter
// of the unended connection, so that the next track took the same number.
TEST_F(Upload, AKilledDaemonKeepsTheAcknowledgedPartOfATrackLeftOpen) {
    // Four sessions stay open until the kill, with a reference session beside them, so the limit
    // on open sessions is set well above that.
    std::map<std::string, std::string> settings = {
        {"anonymousUse", "on"}, {"MP3decoding", "on"}, {"oggDecoding", "on"}, {"maxOpenSessions", "10"}};
    Daemon first{DaemonOptions{.settings = settings}};
    addAccount(first, "bob", "pw");
    // Holds the connections until the daemon is dead. A client destroyed at the end of its round
    // would end its track in the normal way.
    std::vector<std::unique_ptr<ProjectClient>> open;
    for (const std::string kind : {"iso", "wav", "mp3", "ogg"}) {
        // A CD-format WAV: a resampled one would be dithered, never the same twice.
        std::string cdWav = first.dir("export") + "/cd.wav";
        ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", cdWav, "synth", "1", "sine", "440", "vol", "0.5"}));
        // The iso bytes are stored as they are, while the other three kinds pass through audio
        // handling, so both ways of finishing a track are covered.
        std::string bytes = kind == "iso"   ? std::string(300000, 'i')
                            : kind == "wav" ? readFile(cdWav)
                                            : readFile(encode(kind, "t." + kind));
        std::string line = "putTrack " + kind + " " + std::to_string(bytes.size());
        // The same upload in a project that ends normally shows what the track must hold.
        ProjectClient reference(first, "bob", "pw");
        ASSERT_EQ(reference.reply("newSession reference" + kind), "OK ");
        ASSERT_EQ(reference.upload(line, bytes), "OK file stored");
        ASSERT_EQ(reference.reply("closeSession"), "OK ");

        auto& client = open.emplace_back(std::make_unique<ProjectClient>(first, "bob", "pw"));
        ASSERT_EQ(client->reply("newSession open" + kind), "OK ");
        ASSERT_EQ(client->upload(line, bytes), "OK file stored");
        // A further piece is under way when the daemon dies.
        client->client.sendRaw("putTrack continue 100000\n" + bytes.substr(0, 1000));
    }
    kill(first.pid(), SIGKILL);
    first.waitForExit();

    Daemon again{DaemonOptions{.settings = settings, .root = first.root(), .drives = {}}};
    for (const std::string kind : {"iso", "wav", "mp3", "ogg"}) {
        SCOPED_TRACE(kind);
        // Audio of each kind is stored as WAV; only the iso track keeps its own ending.
        std::string track = "/track001." + std::string(kind == "iso" ? "iso" : "wav");
        std::string project = again.dir("spool") + "/bob-open" + kind;
        std::string expected = readFile(again.dir("spool") + "/bob-reference" + kind + track);
        // A WAV with nothing but its header has 44 bytes, so two empty tracks cannot pass as
        // equal.
        ASSERT_GT(expected.size(), 44u);
        // Compared outside EXPECT_EQ so that a failure prints the two sizes instead of the binary
        // contents.
        EXPECT_TRUE(readFile(project + track) == expected) << readFile(project + track).size() << " bytes, not " << expected.size();
        for (const auto& entry : fs::directory_iterator(project))
            EXPECT_FALSE(entry.path().string().ends_with(".Quillon-upload")) << entry.path();
    }
    ProjectClient bob(again, "bob", "pw");
    EXPECT_EQ(bob.hints("openSession openwav").back(), "tracks 1");
    // The recovered track counts as the first one, so the new upload has to become track 2 and
    // leave it untouched.
    EXPECT_EQ(bob.upload("putTrack iso 3", "new"), "OK file stored");
    EXPECT_EQ(readFile(again.dir("spool") + "/bob-openwav/track002.iso"), "new");
}

// Malformed audio was once stored as a header-only track and counted.
TEST_F(Upload, AudioThatCannotBeDecodedIsRefusedAndLeavesNoTrack) {
    std::string wav = readFile(encode("wav", "t.wav"));
    std::string sevenBits = wav;
    // Byte 34 is the low byte of the bits per sample in a plain WAV header, so the 16 there
    // becomes 7 and the rest stays valid.
    sevenBits[34] = 7;
    struct Case {
        const char* kind;
        std::string bytes;
        const char* reply;
    } cases[] = {
        {"wav", "", "ERR not a WAV file: the header is cut short"},
        {"wav", sevenBits, "ERR not a WAV file: 7 bits per sample"},
        {"mp3", std::string(5000, 'x'), "ERR the MP3 data holds no frames"},
        {"ogg", wav, "ERR the Ogg stream holds no audio"},
    };
    // The iso track takes number 1, so the audio that follows would be track 2.
    EXPECT_EQ(bob->upload("putTrack iso 3", "iso"), "OK file stored");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(bob->upload(std::string("putTrack ") + c.kind + " " + std::to_string(c.bytes.size()), c.bytes), c.reply);
        EXPECT_EQ(bob->reply("noop"), "OK ");
        // "+ 4" skips "ERR ", as the log gives the reason without it. The name is track002.wav in
        // all four cases, because a refused track gives its number back.
        EXPECT_TRUE(daemon.waitForOutput(std::string("track002.wav not stored: ") + (c.reply + 4)));
    }
    // Sound data sent after four refusals gets number 2, without a gap.
    EXPECT_EQ(bob->upload("putTrack wav " + std::to_string(wav.size()), wav), "OK file stored");
    EXPECT_EQ(bob->reply("closeSession"), "OK ");
    EXPECT_EQ(bob->hints("getSessionInfo disc"), (std::vector<std::string>{"files 0", "tracks 2"}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(project(""))) names.push_back(entry.path().filename());
    // The order of a directory listing is not defined, so the names are sorted before they are
    // compared. The exact list also rules out leftovers of the refused tracks.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Quillon.info", "Quillon.owner", "track001.iso", "track002.wav"}));
}

TEST_F(Upload, FullSpoolFreesTheOldestProjectsThenRunsOutOfSpace) {
    Daemon small{DaemonOptions{.settings = {{"anonymousUse", "on"}, {"maxMBytesInSpoolDir", "1"}, {"reservedMBytes", "0"}}}};
    addAccount(small, "dave", "pw");
    ProjectClient dave(small, "dave", "pw");
    // Two closed projects of 400 KB fill 800 KB of the 1024 KB spool.
    for (const auto& [id, mtime] : {std::pair{"oldest", 1000}, std::pair{"newer", 2000}}) {
        EXPECT_EQ(dave.reply(std::string("newSession ") + id), "OK ");
        EXPECT_EQ(dave.putFile("f.bin", std::string(400 * 1024, 'o')), "OK file stored");
        EXPECT_EQ(dave.reply("closeSession"), "OK ");
        // The times are set after the session is closed, as storing files in the directory would
        // renew its time. They make the order of age certain even when both projects are made
        // within a second.
        utimbuf times{mtime, mtime};
        utime((small.dir("spool") + "/dave-" + id).c_str(), &times);
    }
    EXPECT_EQ(dave.reply("newSession current"), "OK ");
    // 800 KB and 300 KB are more than 1024 KB, so the oldest project goes, and 700 KB are then in
    // use.
    EXPECT_EQ(dave.putFile("a.bin", std::string(300 * 1024, 'c')), "OK file stored");
    EXPECT_FALSE(fs::exists(small.dir("spool") + "/dave-oldest"));
    EXPECT_TRUE(fs::exists(small.dir("spool") + "/dave-newer"));
    // 700 KB and 400 KB are again too much. Without "newer", 300 KB and 400 KB remain, all of them
    // in the current project.
    EXPECT_EQ(dave.putFile("b.bin", std::string(400 * 1024, 'c')), "OK file stored");
    EXPECT_FALSE(fs::exists(small.dir("spool") + "/dave-newer"));
    // Another 400 KB would make 1100 KB, and the only project left to free is the one being
    // written, so the upload is refused.
    EXPECT_EQ(dave.putFile("c.bin", std::string(400 * 1024, 'c')), "ERR out of disk space");
    EXPECT_EQ(dave.reply("noop"), "OK ");
}

TEST_F(Upload, LinkedServerFilesReportTheirDigests) {
    fs::create_directories(daemon.dir("export") + "/tree/sub");
    writeFile(daemon.dir("export") + "/tree/hello.txt", "hello\n");
    writeFile(daemon.dir("export") + "/tree/sub/big.bin", std::string(1536 * 1024, 'z'));
    std::vector<std::string> lines = bob->command("linkFile tree my%20tree md5");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK file linked");
    std::vector<std::string> digests, progress;
    // Digest lines start with "710 " and progress lines with "711 "; the four characters are cut
    // off. Both lists are sorted because the order in which the files of a directory are visited
    // is not fixed.
    for (const std::string& line : lines) {
        if (line.starts_with("710 ")) digests.push_back(line.substr(4));
        if (line.starts_with("711 ")) progress.push_back(line.substr(4));
    }
    std::sort(digests.begin(), digests.end());
    EXPECT_EQ(digests, (std::vector<std::string>{"48fb4ef53cbfb33fa423111cfd01e95f  my%20tree/sub/big.bin",
                                                 "b1946ac92492d2347c6235b4d2611184  my%20tree/hello.txt"}));
    std::sort(progress.begin(), progress.end());
    // The order is that of text, not of numbers: a space sorts before "0", and "1" before "5".
    EXPECT_EQ(progress, (std::vector<std::string>{"1 KB", "1024 KB", "512 KB"}));
    EXPECT_EQ(bob->reply("linkFile none x"), "ERR The file none does not exist on the server");
    EXPECT_EQ(bob->reply("linkTrack none.wav wav"), "ERR Track none.wav does not exist on the server");
}

TEST(Verifier, IsLinkedFromTheServersOwnFiles) {
    std::string programs = makeTempDir("qln-bin");
    // BINDIR points the daemon to a directory this test controls, so the jar can be made and taken
    // away at will.
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "on"}}, .environment = {{"BINDIR", programs}}}};
    ProjectClient client(daemon);
    EXPECT_EQ(client.reply("newSession"), "OK ");
    writeFile(programs + "/MD5Verify.jar", "jar");
    EXPECT_EQ(client.reply("linkFile tools/MD5Verify.jar MD5Verify.jar"), "OK file linked");
    // The session was opened without a name, so the link is searched for in the whole spool.
    fs::path link;
    for (const auto& entry : fs::recursive_directory_iterator(daemon.dir("spool")))
        if (entry.path().filename() == "MD5Verify.jar") link = fs::read_symlink(entry.path());
    EXPECT_EQ(link, programs + "/MD5Verify.jar");
    // With the jar gone, the same command fails, and the reply names the real path instead of the
    // "tools/" name that was asked for.
    fs::remove(programs + "/MD5Verify.jar");
    EXPECT_EQ(client.reply("linkFile tools/MD5Verify.jar again.jar"),
              "ERR The file " + programs + "/MD5Verify.jar does not exist on the server");
    removeTree(programs);
}

TEST_F(Upload, CommandsSentAheadAreAnsweredInOrderAndInFull) {
    // Many commands in one write, one of them refused: every reply comes, in order.
    std::string batch;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        if (i == 17) {
            // The three bytes "bad" have no line end, so the next command begins right after them.
            // One byte too many or too few taken here would spoil each reply that follows.
            batch += "putFile ../out.txt 3 644 0\nbad";
            expected.push_back("ERR file name contains /../");
            continue;
        }
        // The data is one digit and a line end, always 2 bytes: file f39 gets "9\n".
        batch += "putFile many/f" + std::to_string(i) + " 2 644 0\n" + std::to_string(i % 10) + "\n";
        expected.push_back("OK file stored");
    }
    // The uploads have already made "many", and mkdir accepts a directory that exists.
    batch += "mkdir many 755 0\nnoop\n";
    expected.push_back("OK directory created");
    expected.push_back("OK ");
    bob->client.sendRaw(batch);
    std::vector<std::string> replies;
    // Reads exactly as many lines as are expected; a connection that ends early shows as "(none)"
    // in the comparison instead of stopping the test.
    for (size_t i = 0; i < expected.size(); ++i) replies.push_back(bob->client.readLine().value_or("(none)"));
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(readFile(project("track001/many/f39")), "9\n");
}

TEST_F(Upload, AReplyHeldForTheNextCommandLeavesBeforeTheServerWaitsForItsData) {
    // The next command's line is already there, its data not: the client may
    // want the reply before it sends the data.
    bob->client.sendRaw("putFileStart held.txt\nputFileContinue 5\n");
    // The five bytes are not sent until this line has arrived. If the daemon held it back while
    // waiting for them, both sides would wait for each other.
    EXPECT_EQ(bob->client.readLine(), "OK file created");
    bob->client.sendRaw("hello");
    EXPECT_EQ(bob->client.readLine(), "OK file continued");
    // And the same while the next line itself is still incomplete.
    bob->client.sendRaw("putFileEnd 644 0\nputFi");
    EXPECT_EQ(bob->client.readLine(), "OK file closed");
    // Completes the "putFi" sent before to a whole putFile command, followed by its one byte of
    // data.
    bob->client.sendRaw("le late.txt 1 644 0\nx");
    EXPECT_EQ(bob->client.readLine(), "OK file stored");
    EXPECT_EQ(readFile(project("track001/held.txt")), "hello");
}
