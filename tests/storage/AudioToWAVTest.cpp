/*
 * Runs the audio converter on small generated files and on decoders that misbehave, and checks the
 * sound it gives, the header it writes and the messages it fails with. A converter is picked by
 * kind, given a stream, told how many bytes of it belong to the track, and emptied of blocks;
 * after finishInput it is emptied once more, and only then are the total and the header final.
 * What lies behind the announced bytes belongs to the next command and must stay in the stream.
 */
#include "StorageFixture.h"

#include "storage/AudioToWAV.h"

#include "foundation/Log.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storagetest;

namespace {
class Conversion : public ::testing::Test {
protected:
    // A decoder that exits while it is being fed would otherwise end the whole test run with
    // SIGPIPE; ignored, the write fails with an error instead.
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { qlntest::removeTree(dir); }

    // Feeds the file in announced pieces, as putTrack commands deliver it,
    // and collects the WAV data the converter hands out.
    std::string convert(const std::string& kind, const std::string& encoded, size_t piece) {
        std::unique_ptr<AudioToWAV> converter = AudioToWAV::forKind(kind.c_str(), decoders);
        EXPECT_TRUE(converter);
        ByteSource source(encoded);
        converter->setInput(&source.stream());
        std::string wav;
        const char* block;
        // The last piece is only what is left: 2500 bytes in pieces of 1000 are announced as 1000,
        // 1000 and 500.
        for (size_t offset = 0; offset < encoded.size(); offset += piece) {
            converter->addInput(static_cast<int64_t>(std::min(piece, encoded.size() - offset)));
            while (int n = converter->nextBlock(block)) wav.append(block, n);
        }
        // The decoder can hold back sound until its input ends, so the blocks have to be taken a
        // second time.
        converter->finishInput();
        while (int n = converter->nextBlock(block)) wav.append(block, n);
        // The blocks start with room for the header, which the total leaves out: 176444 bytes
        // collected make a total of 176400.
        EXPECT_EQ(static_cast<int64_t>(wav.size()) - AudioToWAV::kHeaderSize, converter->total());
        return wav;
    }

    // Must stay above the decoders, whose initializer uses this directory.
    std::string dir = qlntest::makeTempDir("qlnstor");
    AudioDecoders decoders = spoolSettings(dir).decoders;
};

// Takes blocks until the converter has none to give.
void drain(AudioToWAV& converter) {
    const char* block;
    while (converter.nextBlock(block)) {
    }
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value;
    memcpy(&value, bytes.data() + at, 4);
    return value;
}
}  // namespace

TEST_F(Conversion, EveryDecoderDeliversCDAudio) {
    struct Case {
        std::string kind, file;
    } cases[] = {
        {"wav", makeWav(dir, "t48.wav", 48000, 2, 1)},
        {"WAV", makeWav(dir, "mono.wav", 22050, 1, 1)},
        {"mp3", makeMp3(dir, "t.mp3", 1)},
        {"ogg", makeOgg(dir, "t.ogg", 1)},
        {"ogg", makeOgg(dir, "mono.ogg", 1, 22050, 1)},
    };
    for (const Case& c : cases) {
        // The small piece makes many announcements, 193 for the 192044 bytes of the 48 kHz file;
        // the large one takes that file in one.
        for (size_t piece : {size_t{1000}, size_t{1} << 20}) {
            std::string wav = convert(c.kind, readFile(c.file), piece);
            // One second at 44100 Hz, 16 bits, stereo, after the header's room.
            EXPECT_EQ(wav.size(), 44u + 176400u) << c.kind << " in pieces of " << piece;
        }
    }
}

TEST_F(Conversion, HeaderDescribesThePCMBytesBehindIt) {
    std::string encoded = readFile(makeWav(dir, "t.wav", 32000, 2, 0.5));
    std::unique_ptr<AudioToWAV> converter = AudioToWAV::forKind("wav", decoders);
    ByteSource source(encoded);
    converter->setInput(&source.stream());
    converter->addInput(static_cast<int64_t>(encoded.size()));
    converter->finishInput();
    std::string path = dir + "/out.wav";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const char* block;
    while (int n = converter->nextBlock(block)) ASSERT_EQ(write(fd, block, n), n);
    // The sizes are known only after the last block, so the header goes last, into the room the
    // first block left; the file does not grow by it.
    converter->writeHeader(fd);
    close(fd);

    std::string wav = readFile(path);
    // Half a second at 44100 Hz with 4 bytes a frame: 22050 * 4 = 88200, whatever the rate of the
    // source.
    EXPECT_EQ(converter->total(), 88200);
    EXPECT_EQ(static_cast<int64_t>(wav.size()), 44 + converter->total());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The RIFF size counts what follows its own 8 bytes: 36 bytes of header and the data, here
    // 88236.
    EXPECT_EQ(le32(wav, 4), converter->total() + 36);
    EXPECT_EQ(le32(wav, 40), converter->total());
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 28), 176400u);
}

TEST_F(Conversion, DecoderThatStopsEarlyFailsAndSkipsTheAnnouncedBytes) {
    // This program exits at once, without reading its input or giving any sound.
    decoders.sox = "/bin/true";
    std::unique_ptr<AudioToWAV> converter = AudioToWAV::forKind("wav", decoders);
    std::string encoded(100000, 'x');
    ByteSource source(encoded + "noop\n");
    converter->setInput(&source.stream());
    converter->addInput(static_cast<int64_t>(encoded.size()));
    EXPECT_EQ(messageOf([&] { drain(*converter); }), "unexpected end of converter");
    EXPECT_EQ(source.rest(), "noop\n");
}

TEST_F(Conversion, EveryLineADecoderComplainsWithIsLogged) {
    std::string decoder = dir + "/complaining";
    writeFile(decoder, "#!/bin/sh\nprintf 'first problem\\nsecond problem\\n' >&2\nexit 1\n");
    chmod(decoder.c_str(), 0755);
    decoders.sox = decoder.c_str();
    // The path is captured by value because the log outlives this test and its fixture.
    theLog().setLogDirSource([path = dir] { return String(path); });
    theLog().setSettings({.logLevel = 5});
    theLog().openLog(false);
    std::unique_ptr<AudioToWAV> converter = AudioToWAV::forKind("wav", decoders);
    std::string encoded(100000, 'x');
    ByteSource source(encoded);
    converter->setInput(&source.stream());
    converter->addInput(static_cast<int64_t>(encoded.size()));
    EXPECT_EQ(messageOf([&] { drain(*converter); }), "unexpected end of converter");
    theLog().setSettings({});
    std::string logged = readFile(dir + "/log");
    EXPECT_NE(logged.find(decoder + ": first problem"), std::string::npos) << logged;
    EXPECT_NE(logged.find(decoder + ": second problem"), std::string::npos) << logged;
}

TEST_F(Conversion, ShortInputFailsAsEndOfStream) {
    std::unique_ptr<AudioToWAV> converter = AudioToWAV::forKind("mp3", decoders);
    ByteSource source("abc");
    converter->setInput(&source.stream());
    // Announces 1000 bytes where the stream has 3, so the failure must name the input and not the
    // decoder.
    converter->addInput(1000);
    EXPECT_EQ(messageOf([&] { drain(*converter); }), "unexpected end of inStream");
}

TEST(ConverterKinds, OnlyAudioKindsHaveAConverter) {
    EXPECT_FALSE(AudioToWAV::forKind("iso", AudioDecoders()));
    EXPECT_FALSE(AudioToWAV::forKind("dir", AudioDecoders()));
    EXPECT_FALSE(AudioToWAV::forKind("inf", AudioDecoders()));
}
