/*
 * Reads just enough of an audio file to fill the info structs from which the playing time is
 * computed. WAV fields come from fixed offsets, MP3 values from the first plausible frame header,
 * and Ogg Vorbis values from the identification header plus a page near the end of the file. A
 * file of another kind ends in an exception; a length that cannot be determined stays 0.
 */
#include "storage/AudioInfo.h"

#include "foundation/Exception.h"
#include "foundation/File.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
FileHandle open(const String& path) { return FileHandle(openForReading(path)); }

// Leaves the file at its start, so the readers can measure first and then scan from the first
// byte. A failure counts as size 0.
int64_t fileSize(FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    int64_t size = ftello(file);
    rewind(file);
    return size < 0 ? 0 : size;
}

// The top byte is cast because a value of 0x80 or more shifted by 24 does not fit a signed int.
// The bytes 44 AC 00 00 (hex) give 44100.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int le16(const unsigned char* p) { return p[0] | p[1] << 8; }

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]; index 0 (free format) counts as 1.
constexpr int kBitRates[2][3][15] = {
    {{1, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {1, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {1, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{1, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
}  // namespace

WavInfo readWavHeader(const String& path) {
    FileHandle file = open(path);
    unsigned char header[44];
    // A file shorter than the 44 bytes is refused here, so every offset below lies inside what was
    // read.
    if (fread(header, 1, sizeof header, file.get()) < sizeof header || memcmp(header, "RIFF", 4) != 0 ||
        memcmp(header + 8, "WAVE", 4) != 0)
        throw Exception("is not a WAV");
    WavInfo info;
    info.formatTag = le16(header + 20);
    if (info.formatTag != 1) throw Exception("has an invalid format");
    info.channels = le16(header + 22);
    info.sampleRate = static_cast<int>(le32(header + 24));
    info.byteRate = static_cast<int>(le32(header + 28));
    info.blockAlign = le16(header + 32);
    info.dataSize = le32(header + 40);
    return info;
}

Mp3Info readMp3Info(const String& path) {
    FileHandle file = open(path);
    Mp3Info info;
    info.fileSize = fileSize(file.get());
    // A frame header: 0xFF, a byte of 0xF0 or more, a third byte below 0xF0
    // (0xF0 and more is a bad bit-rate index). The window slides one byte at
    // a time, so a 0xFF inside a rejected candidate can still start a header.
    int window[3] = {getc(file.get()), getc(file.get()), getc(file.get())};
    // EOF is negative, so the test for window[2] >= 0 keeps the end of the file from passing as a
    // third byte. The limit of 0xF0 also holds rateIndex to 0 to 14, the columns of kBitRates.
    while (!(window[0] == 0xFF && window[1] >= 0xF0 && window[2] >= 0 && window[2] < 0xF0)) {
        if (window[2] == EOF) throw Exception("is not a MP3");
        window[0] = window[1];
        window[1] = window[2];
        window[2] = getc(file.get());
        ++info.headerOffset;
    }
    int second = window[1], third = window[2];
    int fourth = getc(file.get());
    info.version = (second & 0x08) ? 1 : 2;
    int layerBits = (second >> 1) & 3;
    // The layer bits count backwards, and 0 is reserved: it gives layer 0, bit rate 0 and so a
    // playing time of 0.
    info.layer = layerBits == 3 ? 1 : layerBits == 2 ? 2 : layerBits == 1 ? 3 : 0;
    int rateIndex = third >> 4;
    // For the bytes FF FB 90, version is 1, layer 3 and rateIndex 9, which gives 128 kbit/s;
    // sampleIndex 0 then gives 44100 Hz.
    info.bitRate = info.layer > 0 ? kBitRates[info.version - 1][info.layer - 1][rateIndex] : 0;
    int sampleIndex = (third >> 2) & 3;
    info.sampleRate = sampleIndex == 3 ? -1 : kSampleRates[info.version - 1][sampleIndex];
    info.channels = fourth != EOF && ((fourth >> 6) & 3) == 3 ? 1 : 2;
    // 1000 bits are 125 bytes, so 128 kbit/s make 16000 bytes a second.
    info.bytesPerSecond = static_cast<int64_t>(info.bitRate) * 125;
    return info;
}

OggInfo readOggInfo(const String& path) {
    FileHandle file = open(path);
    OggInfo info;
    info.fileSize = fileSize(file.get());
    // The identification header: packet type 1, then "vorbis".
    static constexpr unsigned char kPattern[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    size_t matched = 0;
    for (int c; matched < sizeof kPattern;) {
        c = getc(file.get());
        if (c == EOF) throw Exception("no Vorbis identification header");
        // After a mismatch the byte may itself begin the pattern. Falling back to 0 or 1 is
        // enough, since the value 1 occurs only at the pattern's start.
        if (c == kPattern[matched])
            ++matched;
        else
            matched = c == kPattern[0] ? 1 : 0;
    }
    unsigned char fields[9];
    if (fread(fields, 1, sizeof fields, file.get()) < sizeof fields) throw Exception("no Vorbis identification header");
    int32_t version = static_cast<int32_t>(le32(fields));
    if (version > 0) throw Exception(String("unknown vorbis_version ") + version);
    info.channels = fields[4];
    info.sampleRate = static_cast<int>(le32(fields + 5));

    // The granule position of the last page gives the length; it lies near the end.
    constexpr int64_t kTail = 16384;
    int64_t start = std::max<int64_t>(0, info.fileSize - kTail);
    std::vector<unsigned char> tail(static_cast<size_t>(info.fileSize - start));
    // Cut to the bytes really read, so the search does not run into unfilled space.
    if (fseeko(file.get(), start, SEEK_SET) == 0) tail.resize(fread(tail.data(), 1, tail.size(), file.get()));
    // The 14 bytes reach to the end of the granule position, which fills offsets 6 to 13 of a page
    // header.
    for (size_t i = 0; i + 14 <= tail.size(); ++i) {
        if (memcmp(&tail[i], "OggS", 4) != 0 || tail[i + 4] != 0) continue;
        unsigned char headerType = tail[i + 5];
        // Bit 0x02 marks a stream's first page and 0x04 its last. A later match overwrites an
        // earlier one; with none, totalSamples stays 0.
        if (headerType & 0x06) {
            uint64_t granule = 0;
            // The lowest byte is stored first, so the loop starts from the highest.
            for (int b = 7; b >= 0; --b) granule = granule << 8 | tail[i + 6 + b];
            info.totalSamples = static_cast<int64_t>(granule);
        }
    }
    return info;
}
