/*
 * Drives project sessions on a private spool and checks the files, counters, messages and unread
 * stream bytes they leave behind. The fixture's open() closes the present session, makes the store
 * at its first use and opens the project; the upload helpers then feed bytes through a stream, as
 * a client's commands do. Settings are therefore changed before the store is made. Two rules run
 * through the tests: a failed command still consumes the bytes announced for it, so that the next
 * command is read from its start, and it leaves names and counters as they were.
 */
#include "StorageFixture.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "storage/AudioInfo.h"
#include "storage/AudioToWAV.h"
#include "storage/Session.h"

#include <climits>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <linux/seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace storagetest;
namespace fs = std::filesystem;

namespace {
class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        // Closing a session still finishes its track and writes into the project's directory, so
        // it has to come before the tree goes.
        session.reset();
        qlntest::removeTree(root);
    }

    void open(const char* id = "p", bool isNew = false) {
        // The old session must be closed before the new one is created, or two would be open on
        // the same project; a plain assignment would close it only afterwards.
        session.reset();
        // The store is kept over reopenings. A test that changes the settings later has to reset
        // it first.
        if (!store) store = std::make_shared<Store>(settings, space.source());
        session = store->createSession(owner, "user", id, isNew);
    }
    std::string path(const std::string& inSession) const { return spool + "/user-p/" + inSession; }
    // Lists only names that start with \"track\", so the info file does not count, but a partial
    // or kept input file of a track does.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(spool + "/user-p"))
            if (entry.path().filename().string().starts_with("track")) names.insert(entry.path().filename());
        return names;
    }

    // The fixed mode and time come back in the expected texts of the upload outcomes as \"644
    // 1000000\".
    void upload(const std::string& name, const std::string& bytes) {
        ByteSource source(bytes);
        session->putFile(source.stream(), name.c_str(), static_cast<int64_t>(bytes.size()), 0644, 1000000);
    }
    std::vector<std::string> uploadOutcomes();
    // Sends the whole file as a single part. The track stays unfinished until another one starts,
    // the tracks are walked or the session is closed.
    void uploadTrack(const std::string& kind, const std::string& file) {
        std::string bytes = readFile(file);
        session->newTrack(kind.c_str(), false);
        ByteSource source(bytes);
        session->putTrack(source.stream(), static_cast<int64_t>(bytes.size()));
    }

    std::string root = qlntest::makeTempDir("qlnstor");
    std::string spool = root + "/spool";
    std::string server = root + "/export";
    // Root, spool and server have to be initialized before this, because it creates both
    // directories and points the store at the spool.
    StoreSettings settings = [this] {
        fs::create_directories(spool);
        fs::create_directories(server);
        return spoolSettings(spool);
    }();
    FakeSpace space;
    TestOwner owner{7};
    std::shared_ptr<Store> store;
    std::unique_ptr<Session> session;
};
}  // namespace

TEST_F(SessionTest, UploadsLandInOneDataTrackUntilAnotherTrackStarts) {
    open();
    upload("a/b/c.txt", "hello");
    EXPECT_EQ(readFile(path("track001/a/b/c.txt")), "hello");
    EXPECT_EQ(session->tracks(), 1);
    EXPECT_EQ(session->files(), 1);
    upload("d.txt", "more");
    EXPECT_TRUE(exists(path("track001/d.txt")));

    uploadTrack("mp3", makeMp3(root, "t.mp3", 0.5));
    EXPECT_EQ(session->tracks(), 2);
    // The audio track ended the data track, so this file opens a third track instead of joining
    // track001. The audio track does not count as a file: three uploads make three files.
    upload("after.txt", "x");
    EXPECT_TRUE(exists(path("track003/after.txt")));
    EXPECT_EQ(session->tracks(), 3);
    EXPECT_EQ(session->files(), 3);
}

TEST_F(SessionTest, UploadKeepsModeBitsAndTimeButNoSetIdBits) {
    open();
    ByteSource source("#!/bin/sh\n");
    session->putFile(source.stream(), "run.sh", 10, 04755, 1234567);
    struct stat st;
    ASSERT_EQ(stat(path("track001/run.sh").c_str(), &st), 0);
    // The mask keeps the set-id bits visible, so 04755 stored as it came would fail here; 0755 is
    // what remains without them.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtime, 1234567);
}

TEST_F(SessionTest, ReuploadReplacesATreeByAFile) {
    open();
    // Puts a directory with content where the file is to go; the upload has to clear the whole
    // tree away to take the name.
    upload("x/inner.txt", "1");
    upload("x", "now a file");
    EXPECT_EQ(readFile(path("track001/x")), "now a file");
}

TEST_F(SessionTest, AudioTracksOfEveryKindAreStoredAsCDWav) {
    open();
    uploadTrack("wav", makeWav(root, "t.wav", 22050, 1, 1));
    uploadTrack("MP3", makeMp3(root, "t.mp3", 1));
    uploadTrack("ogg", makeOgg(root, "t.ogg", 1));
    session->firstTrack();  // finishes the last track
    for (const char* track : {"track001.wav", "track002.wav", "track003.wav"}) {
        // A second of sound is 44100 frames of 4 bytes, 176400 bytes, whether the source was 22050
        // Hz mono, MP3 or Ogg.
        WavInfo info = readWavHeader(path(track).c_str());
        EXPECT_TRUE(info.isCDFormat()) << track;
        EXPECT_EQ(info.dataSize, 176400u) << track;
        EXPECT_EQ(fs::file_size(path(track)), 44u + 176400u) << track;
    }
}

TEST_F(SessionTest, TrackContinuesOverSeveralUploads) {
    open();
    std::string wav = readFile(makeWav(root, "t.wav", 48000, 2, 1));
    session->newTrack("wav", false);
    // Only the first half holds the WAV header, so both parts must go through one decoder;
    // converted alone, the second would be bare samples without a format. Subtracting the half
    // from the size below keeps the odd byte of an odd length.
    size_t half = wav.size() / 2;
    ByteSource first(wav.substr(0, half)), second(wav.substr(half));
    session->putTrack(first.stream(), static_cast<int64_t>(half));
    session->putTrack(second.stream(), static_cast<int64_t>(wav.size() - half));
    // Ends the decoder and completes the file; before this the header cannot give the final size.
    session->closeAudioTrack();
    EXPECT_EQ(readWavHeader(path("track001.wav").c_str()).dataSize, 176400u);
}

TEST_F(SessionTest, InfoFileBelongsToTheCurrentTrack) {
    open();
    uploadTrack("wav", makeWav(root, "t.wav", 44100, 2, 0.2));
    ByteSource source("TITLE=x\n");
    // An info file takes the number of the track before it, track001.inf beside track001.wav, and
    // so the track count stays at 1.
    session->newTrack("inf", false);
    session->putTrack(source.stream(), 8);
    EXPECT_EQ(session->tracks(), 1);
    session.reset();
    EXPECT_EQ(readFile(path("track001.inf")), "TITLE=x\n");

    // Without a current track the info file gets a number of its own.
    open("q");
    session->newTrack("inf", false);
    EXPECT_EQ(session->tracks(), 1);
}

// A track is complete when the next one starts, the tracks are walked for a
// burn or the project is closed: only then does it get its name.
// Between two parts the track's name holds what the first one stored.
TEST_F(SessionTest, ImagesAreTracksOfTheirOwnNamedAfterEachPart) {
    open();
    session->newTrack("iso", false);
    ByteSource first("image "), second("bytes");
    session->putTrack(first.stream(), 6);
    EXPECT_EQ(readFile(path("track001.iso")), "image ");
    session->putTrack(second.stream(), 5);
    std::optional<File> track = session->firstTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->getPath().str(), path("track001.iso"));
    EXPECT_EQ(readFile(path("track001.iso")), "image bytes");
    EXPECT_FALSE(exists(path("track001.iso.Quillon-upload")));
}

TEST_F(SessionTest, UploadKeepsTheOldFileUntilTheNewOneIsComplete) {
    open();
    upload("a.txt", "old");
    session->putFileStart("a.txt");
    session->putFileContinue("new", 3);
    EXPECT_EQ(readFile(path("track001/a.txt")), "old");
    session->putFileEnd(0644, 0);
    EXPECT_EQ(readFile(path("track001/a.txt")), "new");
    // A name ending in the suffix of partial files could collide with the partial file of an
    // upload named b, and is refused at the start.
    EXPECT_EQ(messageOf([&] { session->putFileStart("b.Quillon-upload"); }), "cannot open file");
}

// A file system that refuses files without a name (O_TMPFILE), as seccomp
// makes openat here; uploads then go under a partial name beside theirs.
const std::vector<sock_filter> kNoUnnamedFiles = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// What uploads leave under their names where the two ways of making a file
// could differ: a replaced file while and after it uploads, a tree replaced
// by a file, the longest name, mode and time, a one-command upload onto a
// link, and an upload whose process is killed amid it.
std::vector<std::string> SessionTest::uploadOutcomes() {
    std::string track = path("track001/");
    std::vector<std::string> seen;
    // Describes a name as one line of name, octal mode, time and content, such as \"a.txt 640 2000
    // new\". It uses lstat, so a link would be described itself and not its target.
    auto look = [&](const std::string& name) {
        struct stat st;
        if (lstat((track + name).c_str(), &st) != 0) return name + " absent";
        char mode[16];
        snprintf(mode, sizeof mode, " %o %ld ", st.st_mode & 07777, static_cast<long>(st.st_mtime));
        return name + std::string(mode) + (S_ISDIR(st.st_mode) ? "dir" : readFile(track + name));
    };
    upload("a.txt", "old");
    session->putFileStart("a.txt");
    session->putFileContinue("new", 3);
    seen.push_back(look("a.txt"));
    session->putFileEnd(0640, 2000);
    seen.push_back(look("a.txt"));
    upload("x/inner.txt", "1");
    upload("x", "file now");
    seen.push_back(look("x"));
    // The longest name allowed leaves room for the partial suffix within NAME_MAX. One more
    // character is refused in both ways, although the file system itself would take it for a file
    // without a partial name.
    std::string longest(NAME_MAX - kPartialSuffix.size(), 'n');
    upload(longest, "long");
    // Cuts off the long row of n's, so that the expected text is just \" 644 1000000 long\".
    seen.push_back(look(longest).substr(NAME_MAX - kPartialSuffix.size()));
    seen.push_back(messageOf([&] { upload(longest + "n", "longer"); }));
    writeFile(server + "/linked.txt", "server file");
    session->linkFile((server + "/linked.txt").c_str(), "link.txt");
    // The two literals join into one stream: 13 announced bytes of content and then the next
    // command, which must survive the refusal.
    ByteSource onLink("over the link" "noop\n");
    seen.push_back(messageOf([&] { session->putFile(onLink.stream(), "link.txt", 13, 0644, 0); }));
    seen.back() += ", then " + onLink.rest();
    seen.push_back(std::string(isLink(track + "link.txt") ? "link.txt a link to " : "link.txt replaced: ") +
                   readFile(server + "/linked.txt"));
    for (const char* name : {"a.txt", "half.txt"}) {
        // SIGKILL lets no destructor run, so what the parent sees afterwards is what the upload
        // itself had put on disk. The child works on its own copy of the session, and the parent's
        // goes on undisturbed.
        pid_t child = fork();
        if (child == 0) {
            session->putFileStart(name);
            session->putFileContinue("half", 4);
            raise(SIGKILL);
        }
        // Waits for the child's end, so that the looks below see the final state.
        waitpid(child, nullptr, 0);
    }
    seen.push_back(look("a.txt"));
    seen.push_back(look("half.txt"));
    return seen;
}

TEST_F(SessionTest, AnUploadIsSeenUnderItsNameOnlyOnceComplete) {
    const std::vector<std::string> expected = {
        "a.txt 644 1000000 old",
        "a.txt 640 2000 new",
        "x 644 1000000 file now",
        " 644 1000000 long",
        "cannot open file (File name too long)",
        "file name contains link, then noop\n",
        "link.txt a link to server file",
        "a.txt 640 2000 new",
        "half.txt absent",
    };
    open();
    EXPECT_EQ(uploadOutcomes(), expected);
    // Where the file system allows, an upload has no name at all until it
    // ends: not even the killed ones left one.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("track001"))) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "x", "link.txt", std::string(NAME_MAX - kPartialSuffix.size(), 'n')}));
    // The second run needs an empty project, as the expected texts start from one; the session is
    // closed before its directory is removed under it.
    session.reset();
    qlntest::removeTree(spool + "/user-p");
    open();
    EXPECT_EQ(inFilteredChild(kNoUnnamedFiles,
                              [&] {
                                  // The child hands its findings on by exit status only, so the
                                  // lines are printed for whoever has to read a failure.
                                  std::vector<std::string> seen = uploadOutcomes();
                                  for (const std::string& line : seen) fprintf(stderr, "%s\n", line.c_str());
                                  return seen == expected ? 0 : 1;
                              }),
              0);
}

// Uploads open side by side take their pieces in any order and each takes
// its name only when it ends; one dropped, one cut short (with the folder
// made for it) and one still open when the project closes leave nothing,
// and the folder made for a dropped one stays while another lies in it.
TEST_F(SessionTest, UploadsSideBySideTakeTheirNamesOnlyWhenTheyEnd) {
    open();
    upload("kept.txt", "old");
    // Each piece comes from a stream of its own. The length is that of the bytes unless a greater
    // one is given, which announces more than the stream will deliver.
    auto piece = [&](const char* name, const std::string& bytes, int64_t length = -1) {
        ByteSource source(bytes);
        session->continueUpload(name, source.stream(), length < 0 ? static_cast<int64_t>(bytes.size()) : length);
    };
    for (const char* name : {"a/dropped.txt", "a/one.txt", "b/two.txt", "kept.txt", "c/cut.txt", "open.txt"})
        session->openUpload(name);
    piece("a/one.txt", "on");
    piece("b/two.txt", "tw");
    piece("kept.txt", "new");
    piece("a/one.txt", "e");
    piece("b/two.txt", "o");
    piece("a/dropped.txt", "gone");
    piece("open.txt", "half");
    // Three bytes come where ten were announced. This upload is over with that, and its next piece
    // finds no open file, while the others go on.
    EXPECT_EQ(messageOf([&] { piece("c/cut.txt", "cut", 10); }), "unexpected end of inStream");
    EXPECT_EQ(messageOf([&] { piece("c/cut.txt", "more"); }), "no open file");
    EXPECT_EQ(readFile(path("track001/kept.txt")), "old");
    EXPECT_FALSE(exists(path("track001/a/one.txt")));
    session->endUpload("b/two.txt", 0600, 2000);
    // Dropped while a/one.txt is still open in the same folder, so the folder a must not be
    // removed along with it.
    session->dropUpload("a/dropped.txt");
    session->endUpload("a/one.txt", 0644, 1000);
    session->endUpload("kept.txt", 0644, 1000);
    EXPECT_EQ(messageOf([&] { session->endUpload("a/dropped.txt", 0644, 0); }), "no open file");
    // Counts completed uploads, not names: kept.txt twice, b/two.txt and a/one.txt make 4, though
    // only three files are there.
    EXPECT_EQ(session->files(), 4);

    // Opening an open name again starts it afresh; no more than the cap are open.
    session->openUpload("open.txt");
    // Starts at 1 because open.txt already holds one of the places; the loop fills the rest up to
    // the cap.
    for (size_t n = 1; n < Session::kOpenUploadsMax; ++n) session->openUpload(("many/" + std::to_string(n)).c_str());
    EXPECT_EQ(messageOf([&] { session->openUpload("one.txt"); }), "too many open uploads");
    // Works with the cap reached, since the name is already among the open ones and needs no
    // further place.
    session->openUpload("open.txt");
    piece("open.txt", "whole");
    // Closes the project with open.txt and all of many/ still open; none of them may leave a file
    // or a folder.
    session.reset();

    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path("track001")))
        names.insert(fs::relative(entry.path(), path("track001")));
    EXPECT_EQ(names, (std::set<std::string>{"a", "a/one.txt", "b", "b/two.txt", "kept.txt"}));
    EXPECT_EQ(readFile(path("track001/a/one.txt")), "one");
    EXPECT_EQ(readFile(path("track001/b/two.txt")), "two");
    EXPECT_EQ(readFile(path("track001/kept.txt")), "new");
    struct stat st;
    ASSERT_EQ(stat(path("track001/b/two.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_mtime, 2000);
}

TEST_F(SessionTest, LargeUploadTakesItsBufferedBytesFirstAndNothingBeyondItsEnd) {
    open();
    std::string bytes(700000, '\0');
    // The pattern repeats after 251 bytes, which divides no power of two, so a block stored twice,
    // left out or misplaced changes the content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    ByteSource source("putFile big.bin 700000 644 0\n" + bytes + "noop\n");
    // Reading the command line leaves the first part of the data in the stream's buffer.
    ASSERT_TRUE(source.stream().readLine(1024));
    session->putFile(source.stream(), "big.bin", static_cast<int64_t>(bytes.size()), 0644, 0);
    EXPECT_EQ(readFile(path("track001/big.bin")), bytes);
    // The upload must read exactly 700000 bytes, counting those already buffered; one byte more
    // would eat into the next command.
    EXPECT_EQ(source.rest(), "noop\n");
    EXPECT_EQ(session->sizeInBytes(), 700000);
}

// A pipe gives a read at most what it holds (64 KB), less than a block the
// upload writes: each block is gathered from several reads.
TEST_F(SessionTest, AnUploadGatheredFromShortReadsIsStoredExactlyAndOneCutShortNotAtAll) {
    open();
    std::string bytes(700000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    struct Case {
        const char* name;
        size_t sent;
    };
    // Both cases announce 700000 bytes. In the second the pipe closes after 300000, so the upload
    // has written some blocks before it fails.
    for (const Case& c : {Case{"whole.bin", bytes.size()}, Case{"cut.bin", 300000}}) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The writer needs its own thread: the pipe fills up long before all bytes are in, and a
        // write from this thread would wait for a reader that never comes.
        std::thread writer([&] {
            for (size_t done = 0; done < c.sent;) {
                ssize_t n = ::write(ends[1], bytes.data() + done, std::min<size_t>(c.sent - done, 50000));
                // If the write fails, the thread gives up, so that the join below cannot hang on
                // it.
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Closing the write end is what the reader sees as the end of the stream; without it
            // the short case would wait for more bytes forever.
            close(ends[1]);
        });
        InStream stream(ends[0], 16384);
        session->putFileStart(c.name);
        std::string message = messageOf([&] { session->putFileContinueFromStream(stream, static_cast<int64_t>(bytes.size())); });
        // Also called after the failure: the upload remembers that it failed and stores nothing
        // under its name.
        session->putFileEnd(0644, 0);
        writer.join();
        close(ends[0]);
        if (c.sent == bytes.size()) {
            EXPECT_EQ(message, "no failure");
            EXPECT_EQ(readFile(path(std::string("track001/") + c.name)), bytes);
        } else {
            EXPECT_EQ(message, "unexpected end of inStream");
            EXPECT_FALSE(exists(path(std::string("track001/") + c.name)));
        }
    }
}

TEST_F(SessionTest, PerProjectLimitRefusesTheByteTooManyAndKeepsTheStreamInStep) {
    settings.maxMBytesPerSession = 1;
    open();
    // Fills the limit of 1 MB to the last byte, 1048576, so that a single further byte is one too
    // many.
    std::string full(1 << 20, 'f');
    upload("full.bin", full);
    session->putFileStart("more.bin");
    ByteSource source("X" + std::string("noop\n"));
    EXPECT_EQ(messageOf([&] { session->putFileContinueFromStream(source.stream(), 1); }), "session to big");
    // The refused byte X has been read and dropped; left in the stream, it would become part of
    // the next command.
    EXPECT_EQ(source.rest(), "noop\n");
    // The refused piece fails the upload: the file would miss it.
    session->putFileEnd(0644, 0);
    EXPECT_FALSE(exists(path("track001/more.bin")));
    EXPECT_EQ(session->sizeInBytes(), 1 << 20);

    ByteSource track("ABCD" + std::string("next\n"));
    session->newTrack("iso", false);
    EXPECT_EQ(messageOf([&] { session->putTrack(track.stream(), 4); }), "session to big");
    EXPECT_EQ(track.rest(), "next\n");
}

TEST_F(SessionTest, LimitOnAConvertedTrackStillConsumesTheUpload) {
    settings.maxMBytesPerSession = 1;
    open();
    std::string wav = readFile(makeWav(root, "t.wav", 44100, 2, 10));  // 1.7 MB of PCM
    session->newTrack("wav", false);
    ByteSource source(wav + "noop\n");
    // Ten seconds make 1764000 bytes of sound, above the limit of 1048576, so the limit is met
    // amid the conversion. The rest of the upload must be read all the same.
    EXPECT_EQ(messageOf([&] { session->putTrack(source.stream(), static_cast<int64_t>(wav.size())); }), "session to big");
    EXPECT_EQ(source.rest(), "noop\n");
    session.reset();
    EXPECT_EQ(entries(), std::set<std::string>{});
    // Takes the text from \"tracks\" to the end of the file, so it also checks that this is the
    // last line. The failed track has given its number back.
    EXPECT_EQ(readFile(spool + "/user-p/Quillon.info").substr(readFile(spool + "/user-p/Quillon.info").find("tracks")), "tracks=0\n");
}

TEST_F(SessionTest, UploadWithoutOpenFileSkipsItsBytes) {
    open();
    ByteSource source("12345noop\n");
    EXPECT_EQ(messageOf([&] { session->putFileContinueFromStream(source.stream(), 5); }), "no open file");
    EXPECT_EQ(source.rest(), "noop\n");
    EXPECT_EQ(messageOf([&] { session->putFileContinue("x", 1); }), "no open file");
}

TEST_F(SessionTest, NamesThroughALinkAreRefusedAlsoAfterReopening) {
    writeFile(server + "/dir/file.txt", "server file");
    open();
    session->linkFile((server + "/dir").c_str(), "linked");
    session->linkFile((server + "/dir/file.txt").c_str(), "single.txt");
    EXPECT_TRUE(isLink(path("track001/linked")));
    // A link is refused in the middle of a name and at its end, whether it leads to a directory or
    // to a file, and doubled slashes do not hide it.
    for (const char* name : {"linked/new.txt", "linked", "single.txt", "//linked//x"})
        EXPECT_EQ(messageOf([&] { session->putFileStart(name); }), "file name contains link") << name;
    EXPECT_EQ(messageOf([&] { session->mkdir("linked/sub", 0755, 0); }), "file name contains link");
    EXPECT_EQ(messageOf([&] { session->remove("linked/file.txt"); }), "file name contains link");
    EXPECT_EQ(messageOf([&] { session->linkFile("/etc", "linked/etc"); }), "file name contains link");

    // A reopened project walks the same track only once an upload made it current.
    open();
    session->mkdir("plain", 0755, 0);  // a new data track, track002
    session.reset();
    // The link is made behind the session's back, while the project is closed, so only a look at
    // the directory itself can find it.
    fs::create_directory_symlink(server + "/dir", path("track002/link2"));
    open();
    session->nextTrack();
    session->nextTrack();  // track002 is current again
    EXPECT_EQ(messageOf([&] { session->putFileStart("link2/x"); }), "file name contains link");
    EXPECT_EQ(readFile(server + "/dir/file.txt"), "server file");
}

// The name was once checked and then opened by its path: a directory of it
// swapped for a link in between led the upload out of the project.
TEST_F(SessionTest, AnUploadStaysInTheDirectoryItStartedInWhenThatIsSwappedForALink) {
    open();
    // Makes the folder docs and ties the upload to that very directory, not to its path.
    session->putFileStart("docs/new.txt");
    session->putFileContinue("data", 4);
    fs::rename(path("track001/docs"), path("track001/moved"));
    fs::create_directory_symlink(server, path("track001/docs"));
    // The name is given in the directory opened at the start, which is called moved by now, so the
    // file turns up there and not behind the link. Names started later meet the link and are
    // refused.
    session->putFileEnd(0644, 0);
    EXPECT_FALSE(exists(server + "/new.txt"));
    EXPECT_EQ(readFile(path("track001/moved/new.txt")), "data");
    EXPECT_EQ(messageOf([&] { session->putFileStart("docs/other.txt"); }), "file name contains link");
    EXPECT_EQ(messageOf([&] { session->mkdir("docs/sub", 0755, 0); }), "file name contains link");
    EXPECT_EQ(messageOf([&] { session->remove("docs/x"); }), "file name contains link");
    EXPECT_TRUE(fs::is_empty(server));
}

// Files one after another in one directory are stored through the directory
// the first one opened; whatever became of it meanwhile, each lands where its
// name says or is refused.
TEST_F(SessionTest, FilesInOneDirectoryLandWhereTheirNamesSayWhateverBecameOfIt) {
    open();
    upload("d/1", "1");
    // The directory the session used last is gone from the tree. The next upload has to make a new
    // d, since a file put into the removed one would be lost.
    session->remove("d");
    upload("d/2", "2");
    EXPECT_FALSE(exists(path("track001/d/1")));
    EXPECT_EQ(readFile(path("track001/d/2")), "2");
    upload("d", "a file now");
    EXPECT_EQ(messageOf([&] { upload("d/3", "3"); }), "cannot open file (Not a directory)");
    upload("e/1", "1");
    // The directory used last lives on under another name, with a link in its place; reusing it
    // without a check would store e/2 in moved, and following the path would store it on the
    // server.
    fs::rename(path("track001/e"), path("track001/moved"));
    fs::create_directory_symlink(server, path("track001/e"));
    EXPECT_EQ(messageOf([&] { upload("e/2", "2"); }), "file name contains link");
    EXPECT_TRUE(fs::is_empty(server));
    fs::remove(path("track001/e"));
    // Now e is a real directory again, but not the one opened before: 3 has to land in this one.
    fs::create_directory(path("track001/e"));
    upload("e/3", "3");
    EXPECT_EQ(readFile(path("track001/e/3")), "3");
    EXPECT_FALSE(exists(path("track001/moved/3")));
}

TEST_F(SessionTest, FailedUploadsLeaveEveryNameAsItWas) {
    settings.maxMBytesPerSession = 1;
    open();
    upload("kept.txt", "older");
    std::string tooMuch(1 << 20, 'x');
    // An existing file, a new name, and a new name in folders that must be made for it: each
    // upload is 1 MB, too much on top of the 5 bytes of kept.txt.
    for (const char* name : {"kept.txt", "new.txt", "new/dir/file.txt"}) {
        SCOPED_TRACE(name);
        ByteSource source(tooMuch + "noop\n");
        EXPECT_EQ(messageOf([&] { session->putFile(source.stream(), name, 1 << 20, 0644, 0); }), "session to big");
        EXPECT_EQ(source.rest(), "noop\n");
        // A stream that ends early, as a client that leaves.
        ByteSource cut("abc");
        EXPECT_EQ(messageOf([&] { session->putFile(cut.stream(), name, 10, 0644, 0); }), "unexpected end of inStream");
    }
    session->putFileStart("open.txt");
    session->putFileContinue("never ended", 11);
    int files = session->files();
    // Closes the project while open.txt is still being uploaded, which drops it.
    session.reset();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(readFile(path("track001/kept.txt")), "older");
    std::vector<std::string> left;
    // The listing goes into folders and names them too, so an empty new or new/dir left by a
    // failed upload would show up.
    for (const auto& entry : fs::recursive_directory_iterator(path("track001"))) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

TEST_F(SessionTest, ARemovalOfANameThatIsNotThereMakesNothing) {
    open();
    session->remove("a/b/c");
    upload("x/y.txt", "y");
    session->remove("x/gone/z");
    // Here a plain file stands where a folder is needed. The removal passes silently, as for a
    // missing name, and the file stays.
    session->remove("x/y.txt/deeper");
    EXPECT_FALSE(exists(path("track001/a")));
    EXPECT_FALSE(exists(path("track001/x/gone")));
    EXPECT_EQ(readFile(path("track001/x/y.txt")), "y");
    EXPECT_EQ(session->tracks(), 1);
}

TEST_F(SessionTest, ANameThatCannotBeMadeSaysWhy) {
    open();
    upload("plain.txt", "p");
    // A file in the place of a folder gives the system's reason in brackets; the text before it
    // tells which command failed.
    EXPECT_EQ(messageOf([&] { session->putFileStart("plain.txt/inside"); }), "cannot open file (Not a directory)");
    EXPECT_EQ(messageOf([&] { session->mkdir("plain.txt/sub", 0755, 0); }), "cannot create directory (Not a directory)");
    EXPECT_EQ(messageOf([&] { session->linkFile(server.c_str(), "plain.txt/link"); }), "cannot link file (Not a directory)");
}

TEST_F(SessionTest, LinkedTrackIsNeverWrittenThrough) {
    writeFile(server + "/folder/inside.txt", "server");
    std::string cdWav = makeWav(server, "cd.wav", 44100, 2, 0.2);
    open();
    // Track001 is now a link to the server's own folder. Had the upload joined it as the current
    // data track, the file would have appeared on the server.
    session->linkTrack((server + "/folder").c_str(), "dir");
    upload("new.txt", "x");  // not into the linked directory
    EXPECT_FALSE(exists(server + "/folder/new.txt"));
    EXPECT_TRUE(exists(path("track002/new.txt")));

    session->linkTrack(cdWav.c_str(), "wav");
    ByteSource more("appended");
    // The sound file is in CD format and so only linked; appending to the track would change the
    // server's file. Its size stays at 44 bytes of header and 0.2 seconds, 35280 bytes.
    EXPECT_EQ(messageOf([&] { session->putTrack(more.stream(), 8); }), "cannot store track");
    EXPECT_EQ(fs::file_size(cdWav), 44u + 35280u);
}

TEST_F(SessionTest, CDWavIsLinkedOtherWavsAreConverted) {
    std::string cd = makeWav(server, "cd.wav", 44100, 2, 1);
    std::string low = makeWav(server, "low.wav", 22050, 2, 1);
    open();
    session->linkTrack(cd.c_str(), "wav");
    session->linkTrack(low.c_str(), "wav");
    session->linkTrack(makeMp3(server, "t.mp3", 1).c_str(), "mp3");
    // Finishes the converted MP3 track, which is still open as the last one, before the files are
    // examined.
    session->firstTrack();
    EXPECT_TRUE(isLink(path("track001.wav")));
    EXPECT_FALSE(isLink(path("track002.wav")));
    EXPECT_EQ(readWavHeader(path("track002.wav").c_str()).dataSize, 176400u);
    EXPECT_EQ(readWavHeader(path("track003.wav").c_str()).dataSize, 176400u);
    // Only the two converted tracks take up room in the spool, 176444 bytes each; the linked one
    // counts nothing.
    EXPECT_EQ(session->sizeInBytes(), 2 * (44 + 176400));
    EXPECT_EQ(messageOf([&] { session->linkTrack((server + "/none.mp3").c_str(), "mp3"); }),
              "Cannot open track " + server + "/none.mp3 on the server");
}

TEST_F(SessionTest, WalksTheTracksInOrder) {
    open();
    upload("a.txt", "a");
    // The kind iso takes any bytes as they are, so a WAV file serves as an image without being
    // converted.
    uploadTrack("iso", makeWav(root, "x.wav", 8000, 1, 0.1));
    ByteSource info("i");
    session->newTrack("inf", false);
    session->putTrack(info.stream(), 1);
    std::vector<std::string> names;
    for (auto track = session->firstTrack(); track; track = session->nextTrack()) names.push_back(track->getName().str());
    // The info file track002.inf belongs to the image and is not walked as a track.
    EXPECT_EQ(names, (std::vector<std::string>{"track001", "track002.iso"}));
}

TEST_F(SessionTest, ReopeningRestoresTheCountersExactly) {
    open();
    upload("a.txt", std::string(1500, 'a'));
    session.reset();
    // Sizes are kept in kilobytes and rounded up: 1500 bytes are written as 2.
    EXPECT_EQ(readFile(spool + "/user-p/Quillon.info"), "sizeInKBytes=2\nfiles=1\ntracks=1\n");
    // The reader has to cope with comment lines, spaces around names, any order of lines and a
    // missing equals sign. Where a name comes twice, the last line counts, here 3145729.
    writeFile(spool + "/user-p/Quillon.info", "# kept\n  files = 4\ntracks=9\nsizeInKBytes=3145728\nsizeInKBytes 3145729\n");
    open();
    EXPECT_EQ(session->files(), 4);
    EXPECT_EQ(session->tracks(), 9);
    EXPECT_EQ(session->sizeInBytes(), int64_t{3145729} * 1024);  // above 2 GB
}

TEST_F(SessionTest, DirectoriesArePrivateAndCarryTheGivenTime) {
    open();
    session->mkdir("d1/d2", 0755, 2000000);
    struct stat st;
    ASSERT_EQ(stat(path("track001/d1/d2").c_str(), &st), 0);
    // The requested mode 0755 does not apply to directories in the spool: only the owner gets in.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_mtime, 2000000);
    session->remove("d1");
    EXPECT_FALSE(exists(path("track001/d1")));
}

TEST_F(SessionTest, DummyHasTheTextAndTheSize) {
    open();
    session->putDummy("///... 100 name *", "dummy", 100, 0644, 0);
    std::string content = readFile(path("track001/dummy"));
    EXPECT_EQ(content.size(), 100u);
    EXPECT_EQ(content.substr(0, 17), "///... 100 name *");
    // The text has 17 characters and the file 100, so 83 zero bytes fill it up.
    EXPECT_EQ(content.substr(17), std::string(83, '\0'));
    EXPECT_EQ(session->sizeInBytes(), 100);
}

TEST_F(SessionTest, ClosingWithRemoveSessionsDeletesTheProject) {
    settings.removeSessions = true;
    open();
    upload("a.txt", "a");
    session.reset();
    EXPECT_FALSE(exists(spool + "/user-p"));
    // The removed project must also leave the store's count, not only the disk.
    EXPECT_EQ(store->counts().sessionsTotal, 0);
}

// A failed first part leaves the project as it was before the command: no
// track file, no kept input, the track counter where it stood.
TEST_F(SessionTest, TrackWhoseFirstPartFailsLeavesNothing) {
    open();
    uploadTrack("wav", makeWav(root, "first.wav", 22050, 2, 0.2));
    std::string wav = readFile(makeWav(root, "t.wav", 48000, 2, 1));
    std::string failingDecoder = root + "/failing";
    // Reads a little of its input, gives no sound and exits with an error, so the conversion
    // breaks off while data is still being sent.
    writeFile(failingDecoder, "#!/bin/sh\nhead -c 1000 >/dev/null\nexit 1\n");
    chmod(failingDecoder.c_str(), 0755);
    // Where fewer bytes are given than announced, the stream ends early; where all are given, the
    // decoder is what fails. An empty decoder means the usual one.
    struct Case {
        const char* kind;
        std::string bytes;
        size_t announced;
        const char* message;
        std::string decoder;
    } cases[] = {
        {"wav", wav.substr(0, wav.size() / 2), wav.size(), "unexpected end of inStream"},  // the client left
        {"wav", wav, wav.size(), "unexpected end of converter", failingDecoder},
        {"iso", "image", 100, "unexpected end of inStream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The project reopened in a spool whose converters run the case's decoder.
        settings.decoders.sox = c.decoder.empty() ? spoolSettings(spool).decoders.sox : String(c.decoder);
        // The running store was made with the previous decoder; dropping it lets open() make one
        // with this case's settings.
        store.reset();
        open();
        session->newTrack(c.kind, false);
        ByteSource source(c.bytes);
        EXPECT_EQ(messageOf([&] { session->putTrack(source.stream(), static_cast<int64_t>(c.announced)); }), c.message);
        // The count stays at the one track stored before, so the failed track's number is free for
        // the next.
        EXPECT_EQ(session->tracks(), 1);
        EXPECT_EQ(entries(), (std::set<std::string>{"track001.wav"}));
    }
    session.reset();
    EXPECT_EQ(entries(), (std::set<std::string>{"track001.wav"}));
    EXPECT_NE(readFile(spool + "/user-p/Quillon.info").find("tracks=1\n"), std::string::npos);
}

// What earlier parts stored was acknowledged: a later part that fails takes
// back only its own bytes, and the track takes no further part.
TEST_F(SessionTest, TrackWhoseLaterPartFailsKeepsWhatTheEarlierPartsStored) {
    // Already CD audio: sox dithers what it resamples, differently each time.
    std::string wav = readFile(makeWav(root, "t.wav", 44100, 2, 1));
    size_t third = wav.size() / 3;
    std::string expected = root + "/expected.wav";
    writeFile(root + "/first.wav", wav.substr(0, third));
    // Converts the first third by itself to learn what the track must hold in the end: exactly
    // that, with nothing of the failed second part.
    ASSERT_TRUE(AudioToWAV::convertFile("wav", settings.decoders, (root + "/first.wav").c_str(), static_cast<int64_t>(third), expected.c_str()));
    open();
    struct Case {
        const char* kind;
        std::string first, later;
        std::string track, content;
    } cases[] = {
        {"wav", wav.substr(0, third), wav.substr(third, third), "track001.wav", readFile(expected)},
        {"iso", "image ", "byt", "track002.iso", "image "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        session->newTrack(c.kind, false);
        ByteSource first(c.first), later(c.later), more("more");
        session->putTrack(first.stream(), static_cast<int64_t>(c.first.size()));
        // Announces 10 bytes more than the stream holds, so the part fails only after its real
        // bytes have been taken in.
        EXPECT_EQ(messageOf([&] { session->putTrack(later.stream(), static_cast<int64_t>(c.later.size()) + 10); }),
                  "unexpected end of inStream");
        if (std::string(c.kind) == "wav") {
            EXPECT_EQ(messageOf([&] { session->putTrack(more.stream(), 4); }), "cannot store track");
        }
        // Finishes the track, so that its file is complete under its own name before it is read.
        session->firstTrack();
        std::string stored = readFile(path(c.track));
        EXPECT_EQ(stored.size(), c.content.size());
        // Compared inside EXPECT_TRUE so that a difference does not print thousands of bytes of
        // sound; the size check above tells the more useful part.
        EXPECT_TRUE(stored == c.content);
    }
    EXPECT_EQ(session->tracks(), 2);
    EXPECT_EQ(entries(), (std::set<std::string>{"track001.wav", "track002.iso"}));
}

// Audio is judged by its start: a first part that cannot begin an audio
// track of its kind is refused with the reason, as is a track whose decoder
// gave no sample once it is finished.
TEST_F(SessionTest, AudioThatHoldsNoSamplesIsRefusedWithTheReason) {
    std::string wav = readFile(makeWav(root, "t.wav", 22050, 2, 0.5));
    std::string mp3 = readFile(makeMp3(root, "t.mp3", 0.5));
    std::string ogg = readFile(makeOgg(root, "t.ogg", 0.5));
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(32);
    std::string noise(5000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // The canonical header of 16-bit stereo at 22050 Hz with one field changed.
    auto header = [&](size_t at, uint32_t value, int bytes) {
        std::string changed = wav;
        // Writes the value with its lowest byte first, as WAV fields are stored: 7 in two bytes at
        // offset 34 becomes 07 00.
        for (int i = 0; i < bytes; ++i) changed[at + i] = static_cast<char>(value >> (8 * i));
        return changed;
    };
    const std::string notWav = "not a WAV file: ", noFrames = "the MP3 data holds no frames", noAudio = "the Ogg stream holds no audio";
    // With whenFinished set, the first part is accepted and the lack of sound shows only once the
    // decoder has had all its input.
    struct Case {
        const char* kind;
        std::string bytes;
        std::string message;
        bool whenFinished = false;
    } cases[] = {
        {"wav", "", notWav + "the header is cut short"},
        {"wav", wav.substr(0, 10), notWav + "the header is cut short"},
        {"wav", wav.substr(0, 44), notWav + "it holds no samples"},
        {"wav", noise, notWav + "no RIFF WAVE header"},
        {"wav", header(22, 0, 2), notWav + "no channels"},
        {"wav", header(16, 0x7fffffff, 4), notWav + "the format chunk is too long"},
        {"wav", header(24, 0, 4), notWav + "sample rate 0"},
        {"wav", header(34, 7, 2), notWav + "7 bits per sample"},
        {"mp3", "", noFrames},
        {"mp3", mp3.substr(0, 10), noFrames},
        {"mp3", mp3.substr(0, 44), noFrames},
        {"mp3", noise, noFrames},
        {"mp3", mp3.substr(0, 300), noFrames},  // a frame cut short
        {"ogg", "", noAudio},
        {"ogg", ogg.substr(0, 10), noAudio},
        {"ogg", ogg.substr(0, 44), noAudio},
        {"ogg", noise, noAudio},
        {"ogg", ogg.substr(0, 1000), noAudio, true},  // no page of audio
    };
    theLog().setLogDirSource([this] { return String(root); });
    theLog().setSettings({.logLevel = 3});
    theLog().openLog(false);
    open();
    // Gives the project one good track, so that each refused one would be track002 and the count
    // must fall back to 1.
    uploadTrack("iso", wav);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.message + " " + std::to_string(c.bytes.size()));
        session->newTrack(c.kind, false);
        ByteSource source(c.bytes + "noop\n");
        std::string message = messageOf([&] { session->putTrack(source.stream(), static_cast<int64_t>(c.bytes.size())); });
        EXPECT_EQ(source.rest(), "noop\n");
        EXPECT_EQ(message, c.whenFinished ? "no failure" : c.message);
        // Finishes the track, which is when a case marked whenFinished is dropped; for the others
        // there is nothing left to finish.
        session->firstTrack();
        EXPECT_EQ(session->tracks(), 1);
        EXPECT_EQ(entries(), (std::set<std::string>{"track001.iso"}));
    }
    theLog().setSettings({});
    // A refusal at the finish reaches no putTrack call, so the log has to carry the reason in that
    // case as well.
    std::string logged = readFile(root + "/log");
    for (const Case& c : cases)
        EXPECT_NE(logged.find("Session: track002.wav not stored: " + c.message), std::string::npos) << c.message;
}

// A data track that a failed upload could not make gives its number back,
// also to the next opening of the project: the burn stops at a gap.
TEST_F(SessionTest, FailedUploadAfterReopeningLeavesNoTrackNorGap) {
    open();
    upload("a.txt", "a");
    uploadTrack("iso", makeWav(root, "x.wav", 8000, 1, 0.1));
    for (int opening = 0; opening < 2; ++opening) {
        open();
        // A name of 300 characters exceeds what the file system allows, so the upload fails after
        // the reopened project has already begun a new data track for it.
        EXPECT_EQ(messageOf([&] { upload(std::string(300, 'n'), "x"); }), "cannot open file (File name too long)");
    }
    open();
    EXPECT_EQ(session->tracks(), 2);
    // Lands in track003, right behind the image. Had the two failed openings kept their numbers,
    // it would be track005, and the walk below would meet a gap.
    upload("b.txt", "b");
    EXPECT_EQ(entries(), (std::set<std::string>{"track001", "track002.iso", "track003"}));
    std::vector<std::string> names;
    for (auto track = session->firstTrack(); track; track = session->nextTrack()) names.push_back(track->getName().str());
    EXPECT_EQ(names, (std::vector<std::string>{"track001", "track002.iso", "track003"}));
}
