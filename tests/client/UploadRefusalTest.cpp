// What qlnburn refuses from the greeting and its own files before it sends
// a byte: a project beyond the server's limit or the disc's capacity, a file
// of 4 GiB or more for a CD, an audio track shorter than four seconds; and
// the playing times that it reads for that.
#include "ClientProcess.h"
#include "ScriptedServer.h"
#include "client/TrackLength.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace qlntest;

namespace {
// Makes real audio files with sox, lame and oggenc and large files without content, then runs the
// client against a scripted server. A refusal counts when the client has closed the connection
// after the greeting, uploaded nothing and exited with 1.
class UploadRefusal : public ::testing::Test {
protected:
    ~UploadRefusal() override { removeTree(dir); }

    // Has sox make a 16-bit sine tone of the given length. The path is returned even if sox fails;
    // the failed EXPECT then marks the test.
    std::string wav(const std::string& name, int rate, int channels, double seconds) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path, "synth",
                             std::to_string(seconds), "sine", "440", "vol", "0.5"}));
        return path;
    }
    // Encodes by way of a temporary WAV, song.mp3.wav for song.mp3, and deletes it afterwards. A
    // name ending in .mp3 goes to lame, other names to oggenc.
    std::string encoded(const std::string& name, double seconds, int rate = 44100, int channels = 2) {
        std::string source = wav(name + ".wav", rate, channels, seconds), path = dir + "/" + name;
        bool mp3 = name.ends_with(".mp3");
        EXPECT_TRUE(mp3 ? runTool({"lame", "--silent", "-b", "128", source, path}) : runTool({"oggenc", "-Q", source, "-o", path}));
        std::filesystem::remove(source);
        return path;
    }
    // A file of that size that takes no room on the disk.
    std::string sparse(const std::string& name, unsigned long long size) {
        std::string path = dir + "/" + name;
        // resize_file works on an existing file, so an empty one is made first; growing it leaves
        // a hole that reads as zeros.
        writeFile(path, "");
        std::filesystem::resize_file(path, size);
        return path;
    }

    // Runs qlnburn against a server that greets with features and then
    // expects the client to leave without a word more.
    ClientResult refused(const std::vector<std::string>& features, std::vector<std::string> arguments) {
        ScriptedServer server([&](Peer& peer) {
            peer.greet(features);
            peer.expectClosed();
        });
        // Inserted in front of the caller's arguments, so these begin with the command. The port
        // is known once the server has been constructed.
        arguments.insert(arguments.begin(), {"--port", std::to_string(server.port()), "--plain"});
        ClientResult result = runClient(arguments);
        // Checked after the client has ended, when the script has seen the whole conversation; an
        // empty result means that it went as written.
        EXPECT_EQ(server.finish(), "");
        EXPECT_TRUE(server.peer().uploaded.empty());
        EXPECT_EQ(result.status, 1) << result.err;
        return result;
    }

    std::string dir = makeTempDir("qlnburn-refusal");
};
}  // namespace

TEST_F(UploadRefusal, ReadsThePlayingTimeOfEachKindOfTrack) {
    // CD audio takes 44100 samples * 2 channels * 2 bytes = 176400 bytes a second. cd.wav already
    // has that format and counts with its 44 bytes of header, 882044 in all; the others count as
    // converted, so mono.wav takes 3 * 176400 = 529200 despite its lower rate.
    struct Case {
        std::string path;
        double seconds;
        double stored;  // bytes on the server, as CD audio
    } cases[] = {
        {wav("cd.wav", 44100, 2, 5), 5, 44 + 5 * 176400},
        {wav("mono.wav", 22050, 1, 3), 3, 3 * 176400},
        {encoded("song.mp3", 6), 6, 6 * 176400},
        {encoded("low.mp3", 5, 22050, 1), 5, 5 * 176400},
        {encoded("song.ogg", 3.5), 3.5, 3.5 * 176400},
        {encoded("low.ogg", 2, 22050, 1), 2, 2 * 176400},
    };
    for (const Case& c : cases) {
        std::string kind = c.path.substr(c.path.size() - 3);
        std::optional<qlnburn::TrackLength> length = qlnburn::readTrackLength(c.path, kind);
        // An ASSERT, since the optional is dereferenced right after it.
        ASSERT_TRUE(length) << c.path;
        // An encoder pads its last frame.
        EXPECT_NEAR(length->seconds, c.seconds, 0.1) << c.path;
        // The same tenth of a second in bytes, 17640.
        EXPECT_NEAR(static_cast<double>(length->storedBytes), c.stored, 0.1 * 176400) << c.path;
    }
    writeFile(dir + "/text.mp3", std::string(5000, 'x'));
    writeFile(dir + "/text.ogg", "OggS but no stream");
    writeFile(dir + "/short.wav", "RIFF");
    // Unreadable content, a header cut short and a file that does not exist all give an empty
    // result, not an exception.
    for (const char* name : {"text.mp3", "text.ogg", "short.wav", "missing.wav"}) {
        std::string path = dir + "/" + name;
        EXPECT_FALSE(qlnburn::readTrackLength(path, path.substr(path.size() - 3))) << name;
    }
}

TEST_F(UploadRefusal, ATrackShorterThanFourSecondsIsNamed) {
    // The track of five seconds comes first, so the client has to look past an acceptable one and
    // name the right file.
    std::string good = wav("good.wav", 44100, 2, 5);
    for (const std::string& track : {wav("click.wav", 44100, 2, 3), encoded("jingle.mp3", 2), encoded("beep.ogg", 1.5)}) {
        ClientResult result = refused({"audioCDSupport", "mp3", "ogg"}, {"audio", good, track});
        // The number of seconds is left out of the comparison, because the encoders' padding can
        // shift it a little.
        EXPECT_TRUE(contains(result.err, "qlnburn: " + track + " plays ")) << result.err;
        EXPECT_TRUE(contains(result.err, " seconds: a track of an audio CD lasts at least 4 seconds")) << result.err;
    }
}

TEST_F(UploadRefusal, AProjectBeyondTheServersLimitIsRefusedWithItsSize) {
    std::string folder = dir + "/folder";
    std::filesystem::create_directory(folder);
    // Together with b.bin this is 1100 MB, or 1.07 GB, shown as 1.1 GB. Each file alone stays
    // below the limit of 1024 MB, so it is the sum that is refused.
    sparse("folder/a.bin", 700 * 1048576ULL);
    sparse("folder/b.bin", 400 * 1048576ULL);
    ClientResult data = refused({"maxMBTransferPerProject 1024"}, {"burn", folder});
    EXPECT_TRUE(contains(data.err, "qlnburn: the project is 1.1 GB, more than the 1024 MB that the server takes for one project"))
        << data.err;
    // Making an image is held to the same limit as burning; 1100 MB is over 1000.
    ClientResult image = refused({"maxMBTransferPerProject 1000"}, {"image", folder, "-o", dir + "/out.iso"});
    EXPECT_TRUE(contains(image.err, "the project is 1.1 GB")) << image.err;

    // An mp3 of 180 KB takes 2 MB as CD audio, which is what the limit counts.
    std::string track = encoded("ten.mp3", 12);
    // 12 seconds * 176400 = 2116800 bytes, which is 2.0 MB and above the limit of 1 MB, though the
    // mp3 itself would fit.
    ClientResult audio = refused({"audioCDSupport", "mp3", "maxMBTransferPerProject 1"}, {"audio", track});
    EXPECT_TRUE(contains(audio.err, "qlnburn: the project is 2.0 MB, more than the 1 MB")) << audio.err;
}


namespace {
// Runs qlnburn against a server that greets with features, takes the
// project's opening and ends the conversation there; what the client said.
ClientResult openedProject(const std::vector<std::string>& features, std::vector<std::string> arguments) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet(features);
        peer.okUntil("newSession");
        // The error stops the client right after the opening, so the huge files of these tests are
        // never sent.
        peer.send("ERR no room");
    });
    arguments.insert(arguments.begin(), {"--port", std::to_string(server.port()), "--plain"});
    ClientResult result = runClient(arguments);
    EXPECT_EQ(server.finish(), "");
    // This message can come from the script alone, so it proves that the client's own checks let
    // the project through.
    EXPECT_TRUE(contains(result.err, "qlnburn: no room")) << result.err;
    return result;
}
}  // namespace

TEST_F(UploadRefusal, AFileOfFourGiBIsRefusedForACDOrAServerWithoutLargeFiles) {
    // Exactly 4294967296 bytes, the smallest size that is refused.
    std::string big = sparse("big.iso", 1ULL << 32);
    std::string huge = sparse("huge.mkv", 5ULL << 30);
    const std::string onCD = " bytes): a CD image holds no file of 4 GiB or more";
    const std::string noTool = " bytes): the server makes no image with a file of 4 GiB or more";
    // A row with a refusal runs through refused, one without through openedProject. The file is
    // held by pointer, so that the loop can tell big from huge by address and pick the size to
    // expect.
    struct Case {
        std::vector<std::string> features, options;
        std::string refusal;  // empty: the upload goes ahead
        const std::string* file;
    } cases[] = {
        {{"largeFiles"}, {"--medium", "CD-R"}, onCD, &big},
        {{"DVD-R DVD+RW", "largeFiles"}, {"--medium", "CD-RW"}, onCD, &big},
        {{"BD-R BD-RE", "largeFiles"}, {"--medium", "CD-R"}, onCD, &huge},
        {{"largeFiles"}, {}, onCD, &big},                  // a server without DVD writers burns a CD
        {{"DVD-R DVD+RW"}, {}, noTool, &big},              // a server that makes no such images
        {{"DVD-R DVD+RW", "largeFiles"}, {}, "", &big},    // the disc in the writer decides
        {{"DVD+R", "largeFiles"}, {"--medium", "DVD+R"}, "", &big},
        {{"BD-R BD-RE", "largeFiles"}, {}, "", &huge},     // a server with BD writers only
        {{"BD-R BD-RE", "largeFiles"}, {"--medium", "BD-R"}, "", &huge},
        {{"DVD+R-DL", "largeFiles"}, {"--medium", "DVD+R-DL"}, "", &huge},
    };
    for (const Case& c : cases) {
        std::vector<std::string> features = c.features;
        // 10000 MB lies above the 5120 MB of the larger file, which keeps the project limit from
        // causing the refusal.
        features.push_back("maxMBTransferPerProject 10000");
        std::vector<std::string> arguments = {"burn", *c.file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (!c.refusal.empty()) {
            ClientResult result = refused(features, arguments);
            std::string size = c.file == &big ? " is 4.0 GB (4294967296" : " is 5.0 GB (5368709120";
            EXPECT_TRUE(contains(result.err, "qlnburn: " + *c.file + size + c.refusal)) << result.err;
            continue;
        }
        openedProject(features, arguments);
    }
}

TEST_F(UploadRefusal, AProjectLargerThanTheDiscIsRefusedWithTheWaysThisServerOffers) {
    std::string folder = dir + "/folder";
    std::filesystem::create_directory(folder);
    // Three files of 240 MB make 720 MB, a little over the 703.1 MB of a CD with 80 minutes.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) sparse(std::string("folder/") + name, 240 * 1048576ULL);
    // 4700 MB is 4.6 GB, over the 4.4 GB of a DVD+R. It is also a file of more than 4 GiB, so its
    // rows need largeFiles to get as far as the capacity check.
    std::string dvd = sparse("dvd.bin", 4700ULL * 1048576);
    const std::string cdTooSmall = "qlnburn: the project takes at least 720.0 MB, more than a CD-R holds (703.1 MB, 80 min)";
    // The rows vary what the server offers: a larger medium, writing beyond the capacity, both, or
    // neither. The hint in the refusal names just those ways, and asking for --overburn where the
    // server lacks it gets a remark instead.
    struct Case {
        std::vector<std::string> features, arguments;
        std::string refusal;  // "" when the client goes on to open the project
    } cases[] = {
        {{"DVD-R DVD+R DVD-R DVD+R"}, {"burn", folder, "--medium", "CD-R"}, cdTooSmall + "; burn it on a larger medium (--medium DVD+R)\n"},
        {{"overburnSupport"}, {"burn", folder, "--medium", "CD-R"},
         cdTooSmall + "; burn it beyond the disc's nominal capacity (--overburn)\n"},
        {{"DVD-R", "overburnSupport"}, {"burn", folder, "--medium", "CD-RW"},
         "qlnburn: the project takes at least 720.0 MB, more than a CD-RW holds (703.1 MB, 80 min); burn it on a larger medium "
         "(--medium DVD-R) or beyond the disc's nominal capacity (--overburn)\n"},
        {{}, {"burn", folder, "--medium", "CD-R", "--overburn"}, cdTooSmall + " (this server writes no disc beyond its capacity)\n"},
        {{}, {"burn", folder}, "qlnburn: the project takes at least 720.0 MB, more than a CD holds (703.1 MB, 80 min)\n"},
        {{"DVD+R DVD+R-DL", "largeFiles"}, {"burn", dvd, "--medium", "DVD+R"},
         "qlnburn: the project takes at least 4.6 GB, more than a DVD+R holds (4.4 GB); burn it on a larger medium (--medium DVD+R-DL)\n"},
        {{"overburnSupport"}, {"burn", folder, "--medium", "CD-R", "--overburn"}, ""},
        {{"DVD+R", "largeFiles"}, {"burn", dvd, "--medium", "DVD+R-DL"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> features = c.features;
        features.push_back("maxMBTransferPerProject 10000");
        if (c.refusal.empty())
            openedProject(features, c.arguments);
        else
            EXPECT_EQ(refused(features, c.arguments).err, c.refusal);
    }
    // Without a medium the disc in the writer decides: the client says what the project needs and goes on.
    ClientResult open = openedProject({"DVD-R DVD+RW", "maxMBTransferPerProject 10000"}, {"burn", folder});
    // Looked for in standard output, as this is a notice: the client still opens the project,
    // which openedProject has checked.
    EXPECT_TRUE(contains(open.out, "the project takes at least 720.0 MB, more than a CD holds (703.1 MB, 80 min): it fits only a "
                                   "larger disc in the writer (--medium DVD-R waits for one)\n"))
        << open.out;
}

TEST_F(UploadRefusal, TracksLongerThanACDAreRefusedUnlessTheServerOverburns) {
    // A WAV header that announces 81 minutes of CD audio, on a file that takes no room.
    std::string track = dir + "/long.wav";
    // Counts bytes, not samples: 81 * 60 * 176400 = 857304000, which fits in the four bytes of the
    // header's length field.
    const unsigned samples = 81 * 60 * 176400;
    // The explicit lengths are needed because the text contains zero bytes, at which a plain
    // literal would be cut off.
    std::string header = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0", 20) +
                         "data" + std::string(reinterpret_cast<const char*>(&samples), 4);
    writeFile(track, header);
    // Grows the file to the 44 bytes of header plus the announced data, so that its size agrees
    // with the header.
    std::filesystem::resize_file(track, header.size() + samples);
    std::vector<std::string> features = {"audioCDSupport", "maxMBTransferPerProject 10000"};
    // 81:00 of sound plus a pause of two seconds for the one track gives 81:02.
    EXPECT_EQ(refused(features, {"audio", track}).err, "qlnburn: the tracks play 81:02 with their pauses, more than an audio CD holds (80 min)\n");
    // The server's support alone does not lift the refusal, it adds the hint; the project is
    // opened once --overburn is given as well.
    features.push_back("overburnSupport");
    EXPECT_EQ(refused(features, {"audio", track}).err,
              "qlnburn: the tracks play 81:02 with their pauses, more than an audio CD holds (80 min); burn it beyond the disc's "
              "nominal capacity (--overburn)\n");
    openedProject(features, {"audio", track, "--overburn"});
}
