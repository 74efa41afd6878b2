/*
 * Feeds generated and deliberately damaged audio files to the WAV, MP3 and Ogg header readers. The
 * good files come from the fixture's make helpers with known rate, channels and length, so the
 * expected fields can be worked out by hand. The bad ones are written byte by byte or patched, and
 * the text of the exception tells which check refused them. Each test works in a temporary
 * directory that TearDown() removes.
 */
#include "StorageFixture.h"

#include "foundation/Exception.h"
#include "storage/AudioInfo.h"

#include <gtest/gtest.h>

using namespace storagetest;

namespace {
class AudioInfo : public ::testing::Test {
protected:
    void TearDown() override { qlntest::removeTree(dir); }
    std::string dir = qlntest::makeTempDir("qlnstor");
};

}  // namespace

TEST_F(AudioInfo, WavHeaderTellsCDFormatAndPlayingTime) {
    struct Case {
        int rate, channels;
        bool cd;
    } cases[] = {{44100, 2, true}, {48000, 2, false}, {44100, 1, false}, {22050, 2, false}};
    // CD format needs 44100 Hz and two channels together; each of the other rows breaks one of
    // them. The same file name is written anew for every row.
    for (const Case& c : cases) {
        WavInfo info = readWavHeader(makeWav(dir, "t.wav", c.rate, c.channels, 2).c_str());
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.bitsPerSample(), 16);
        EXPECT_EQ(info.isCDFormat(), c.cd) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(info.seconds(), 2);
    }
}

TEST_F(AudioInfo, WavReaderRefusesOtherFiles) {
    writeFile(dir + "/short.wav", "RIFF");
    writeFile(dir + "/text.wav", std::string(100, 'x'));
    // This file has a proper WAV header, but its samples are not linear PCM. It therefore passes
    // the first check and fails with the message about the format.
    run({"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", dir + "/alaw.wav", "synth", "0.1", "sine", "300", "vol", "0.5"});
    EXPECT_EQ(messageOf([&] { readWavHeader((dir + "/short.wav").c_str()); }), "is not a WAV");
    EXPECT_EQ(messageOf([&] { readWavHeader((dir + "/text.wav").c_str()); }), "is not a WAV");
    EXPECT_EQ(messageOf([&] { readWavHeader((dir + "/alaw.wav").c_str()); }), "has an invalid format");
    EXPECT_EQ(messageOf([&] { readWavHeader((dir + "/missing.wav").c_str()); }), "Cannot open " + dir + "/missing.wav");
}

TEST_F(AudioInfo, Mp3ReaderFindsTheFirstRealFrameHeader) {
    std::string mp3 = readFile(makeMp3(dir, "t.mp3", 3));
    Mp3Info plain = readMp3Info((dir + "/t.mp3").c_str());
    EXPECT_EQ(plain.version, 1);
    EXPECT_EQ(plain.layer, 3);
    EXPECT_EQ(plain.bitRate, 128);
    EXPECT_EQ(plain.sampleRate, 44100);
    EXPECT_EQ(plain.channels, 2);
    // 128 kbit/s are 128000 / 8 = 16000 bytes a second.
    EXPECT_EQ(plain.bytesPerSecond, 16000);
    EXPECT_EQ(plain.seconds(), 3);

    // 0xFF followed by 0x00, and 0xFF 0xFF with a bad third byte, are no
    // headers; the scan goes on byte by byte.
    std::string junk = "\x01\xff\x00\x02\xff\xff\xf5";
    writeFile(dir + "/junk.mp3", junk + mp3);
    Mp3Info shifted = readMp3Info((dir + "/junk.mp3").c_str());
    // The offset counts from the start of the file, so it grows by exactly the length of what was
    // put in front.
    EXPECT_EQ(shifted.headerOffset, plain.headerOffset + static_cast<int64_t>(junk.size()));
    EXPECT_EQ(shifted.bitRate, 128);
}

TEST_F(AudioInfo, Mp3ReaderRefusesFilesWithoutFrameHeader) {
    // The length is given explicitly. The text contains 0xFF bytes, but none of them starts a
    // valid header.
    writeFile(dir + "/none.mp3", std::string("\xff\x10\xff\xf0\xf0 plain text", 16));
    EXPECT_EQ(messageOf([&] { readMp3Info((dir + "/none.mp3").c_str()); }), "is not a MP3");
    EXPECT_EQ(messageOf([&] { readMp3Info((dir + "/missing.mp3").c_str()); }), "Cannot open " + dir + "/missing.mp3");
}

TEST_F(AudioInfo, OggReaderTakesLengthFromTheLastPage) {
    OggInfo info = readOggInfo(makeOgg(dir, "t.ogg", 2.5).c_str());
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.totalSamples, 110250);
    // 2.5 seconds at 44100 Hz are 110250 samples; the playing time drops the fraction and gives 2.
    EXPECT_EQ(info.seconds(), 2);
}

TEST_F(AudioInfo, OggReaderRefusesOtherFilesAndNewerVersions) {
    std::string ogg = readFile(makeOgg(dir, "t.ogg", 0.5));
    size_t id = ogg.find("\x01vorbis");
    // Must stop the test here: without the marker the index below would lie outside the string.
    ASSERT_NE(id, std::string::npos);
    // The marker is seven bytes long, so the version's lowest byte follows directly. The page's
    // checksum is not adjusted, and the version message is expected all the same.
    ogg[id + 7] = 1;  // vorbis_version
    writeFile(dir + "/future.ogg", ogg);
    writeFile(dir + "/text.ogg", "OggS but not vorbis");
    EXPECT_EQ(messageOf([&] { readOggInfo((dir + "/future.ogg").c_str()); }), "unknown vorbis_version 1");
    EXPECT_EQ(messageOf([&] { readOggInfo((dir + "/text.ogg").c_str()); }), "no Vorbis identification header");
}
