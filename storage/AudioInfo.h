// Header readers that recognise WAV, MP3 and Ogg Vorbis files and give their
// playing time: the file listings show it, and a WAV already in CD format is
// linked into a project instead of being converted. Also the judge of an
// uploaded audio track's first bytes, which refuses what cannot be audio.
#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <optional>
#include <string_view>

struct WavInfo {
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int byteRate = 0;
    int blockAlign = 0;
    uint32_t dataSize = 0;

    int bitsPerSample() const { return channels > 0 ? blockAlign * 8 / channels : 0; }
    bool isCDFormat() const { return channels == 2 && bitsPerSample() == 16 && sampleRate == 44100; }
    int64_t seconds() const { return byteRate > 0 ? dataSize / byteRate : 0; }
};

struct Mp3Info {
    int64_t headerOffset = 0;
    int version = 0;  // 1 or 2
    int layer = 0;    // 1 to 3
    int bitRate = 0;  // kbit/s
    int sampleRate = 0;
    int channels = 0;
    int64_t fileSize = 0;
    int64_t bytesPerSecond = 0;

    int64_t seconds() const { return bytesPerSecond > 0 ? fileSize / bytesPerSecond : 0; }
};

struct OggInfo {
    int channels = 0;
    int sampleRate = 0;
    int64_t totalSamples = 0;
    int64_t fileSize = 0;

    int64_t seconds() const { return sampleRate > 0 ? totalSamples / sampleRate : 0; }
};

// Each throws "Cannot open " + path, or its own message for a file of another kind.
WavInfo readWavHeader(const String& path);
Mp3Info readMp3Info(const String& path);
OggInfo readOggInfo(const String& path);

// Judges the first bytes of an audio track of a kind ("wav", "mp3" or "ogg")
// before its decoder's output is trusted: none when they may be audio, else
// why they are not ("not a WAV file: ...", "the MP3 data holds no frames",
// "the Ogg stream holds no audio"). whole tells that head is all of the
// track's first part; else it is that part's beginning, and nothing beyond it
// is asked for.
std::optional<String> trackStartFault(const String& kind, std::string_view head, bool whole);
// Why a track of a kind whose decoder gave no samples is refused.
String noAudioReason(const String& kind);
