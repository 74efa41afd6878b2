/*
 * Decodes WAV, MP3 and Ogg Vorbis headers along two separate paths. The read functions open a
 * file, take its bytes in stream order and throw when they do not recognise it. trackStartFault
 * instead hands bytes already in memory to the check for their kind, which returns a reason or
 * nothing. Both paths share the little-endian helpers and the MPEG tables. In the WAV and MP3
 * checks, whole decides what running out of bytes means: a fault if there is no more, otherwise
 * the benefit of the doubt.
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

// Leaves the stream at byte 0 after measuring, because the callers go on to read the header from
// there. A size that cannot be found counts as 0, which makes an MP3's playing time 0.
int64_t fileSize(FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    int64_t size = ftello(file);
    rewind(file);
    return size < 0 ? 0 : size;
}

// The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 would not fit
// an int. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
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
// Hz by [MPEG-1 ? 0 : 1][sample index]. Index 3 is reserved and has no entry, just as bit-rate
// index 15 has none above, so both must be ruled out before a lookup.
constexpr int kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
}  // namespace

WavInfo readWavHeader(const String& path) {
    FileHandle file = open(path);
    unsigned char header[44];
    // The length test comes first, so a short read is refused before bytes that were never filled
    // are compared.
    if (fread(header, 1, sizeof header, file.get()) < sizeof header || memcmp(header, "RIFF", 4) != 0 ||
        memcmp(header + 8, "WAVE", 4) != 0)
        throw Exception("is not a WAV");
    WavInfo info;
    // The fields are taken at the fixed offsets of a plain 44-byte header, whereas wavFault walks
    // the chunks to find them.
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
    while (!(window[0] == 0xFF && window[1] >= 0xF0 && window[2] >= 0 && window[2] < 0xF0)) {
        // EOF is negative and so never passes as a third byte: the search runs to the end of the
        // file before it gives up.
        if (window[2] == EOF) throw Exception("is not a MP3");
        window[0] = window[1];
        window[1] = window[2];
        window[2] = getc(file.get());
        ++info.headerOffset;
    }
    // Worked example: FF FB 90 has the version bit set (MPEG-1), layer bits 1 (layer 3), rate
    // index 9 (128 kbit/s) and sample index 0 (44100 Hz).
    int second = window[1], third = window[2];
    int fourth = getc(file.get());
    info.version = (second & 0x08) ? 1 : 2;
    int layerBits = (second >> 1) & 3;
    // The layer bits count backwards, 3 for layer 1 down to 1 for layer 3. 0 is reserved and must
    // not reach the bit-rate table, where it would index before the row.
    info.layer = layerBits == 3 ? 1 : layerBits == 2 ? 2 : layerBits == 1 ? 3 : 0;
    int rateIndex = third >> 4;
    info.bitRate = info.layer > 0 ? kBitRates[info.version - 1][info.layer - 1][rateIndex] : 0;
    int sampleIndex = (third >> 2) & 3;
    info.sampleRate = sampleIndex == 3 ? -1 : kSampleRates[info.version - 1][sampleIndex];
    // Channel mode 3 is mono and the other modes have two channels; a file that ends before this
    // byte counts as two.
    info.channels = fourth != EOF && ((fourth >> 6) & 3) == 3 ? 1 : 2;
    // 1 kbit/s is 125 bytes per second, so 128 gives 16000. The playing time rests on this first
    // frame's rate holding for the whole file.
    info.bytesPerSecond = static_cast<int64_t>(info.bitRate) * 125;
    return info;
}

OggInfo readOggInfo(const String& path) {
    FileHandle file = open(path);
    OggInfo info;
    info.fileSize = fileSize(file.get());
    // The identification header: packet type 1, then "vorbis".
    static constexpr unsigned char kPattern[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    // The byte 1 occurs only at the start of the pattern, so after a mismatch just the current
    // byte can begin a new match. In 01 01 'v' the second 01 fails as 'v' but keeps matched at 1,
    // and the header is still found.
    size_t matched = 0;
    for (int c; matched < sizeof kPattern;) {
        c = getc(file.get());
        if (c == EOF) throw Exception("no Vorbis identification header");
        if (c == kPattern[matched])
            ++matched;
        else
            matched = c == kPattern[0] ? 1 : 0;
    }
    // Directly behind the pattern come the version (4 bytes), the channel count (1) and the sample
    // rate (4), all little-endian.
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
    // Shrinks the buffer to what was really read. If the seek fails it stays zero-filled, no page
    // matches and totalSamples remains 0.
    if (fseeko(file.get(), start, SEEK_SET) == 0) tail.resize(fread(tail.data(), 1, tail.size(), file.get()));
    // 14 bytes reach from the page mark to the end of the granule position, so no read below
    // passes the buffer.
    for (size_t i = 0; i + 14 <= tail.size(); ++i) {
        if (memcmp(&tail[i], "OggS", 4) != 0 || tail[i + 4] != 0) continue;
        unsigned char headerType = tail[i + 5];
        // Flag 2 marks a stream's first page and 4 its last. A later match overwrites an earlier
        // one, so in a short file the last page replaces the first.
        if (headerType & 0x06) {
            uint64_t granule = 0;
            // Little-endian, built from the highest byte down. A granule of 441000 at 44100 Hz
            // means 10 seconds.
            for (int b = 7; b >= 0; --b) granule = granule << 8 | tail[i + 6 + b];
            info.totalSamples = static_cast<int64_t>(granule);
        }
    }
    return info;
}

namespace {
// These overloads do no bounds check: the caller must know that the bytes from at onwards lie
// inside the view.
uint32_t le32(std::string_view bytes, size_t at) { return le32(reinterpret_cast<const unsigned char*>(bytes.data() + at)); }
int le16(std::string_view bytes, size_t at) { return le16(reinterpret_cast<const unsigned char*>(bytes.data() + at)); }
// Without the cast a signed char of 0xFF would be -1 converted to a huge unsigned value, and the
// sync test would fail.
unsigned byteAt(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

// What sox could not read, or what holds nothing to play.
std::optional<String> wavFault(std::string_view head, bool whole) {
    auto fault = [](const char* why) { return String("not a WAV file: ") + why; };
    if (head.size() < 12) return fault("the header is cut short");
    if (head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return fault("no RIFF WAVE header");
    bool format = false;
    // Walks the chunks, each an id and a size of 4 bytes before its body, because others may stand
    // before the format and the samples. A chunk that reaches past head ends the walk.
    for (size_t at = 12; at + 8 <= head.size();) {
        std::string_view id = head.substr(at, 4);
        uint32_t size = le32(head, at + 4);
        size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16) return fault("the format chunk is too short");
            if (size > 65536) return fault("the format chunk is too long");
            // The format is cut off by the end of head; the code after the loop decides whether
            // that is a fault.
            if (body + 16 > head.size()) break;
            int tag = le16(head, body), channels = le16(head, body + 2), blockAlign = le16(head, body + 12);
            int bits = le16(head, body + 14);
            if (channels == 0) return fault("no channels");
            if (le32(head, body + 4) == 0) return fault("sample rate 0");
            if (blockAlign == 0) return fault("block alignment 0");
            // Only PCM (tag 1) is held to 8, 16, 24 or 32 bits; other encodings may state
            // something else here.
            if (tag == 1 && (bits == 0 || bits % 8 != 0 || bits > 32)) return fault((String() + bits + " bits per sample").cString());
            format = true;
        } else if (id == "data") {
            if (!format) return fault("no format chunk before the samples");
            // A first part that ends with the header holds no sample.
            if (whole && body >= head.size()) return fault("it holds no samples");
            return std::nullopt;
        }
        // Chunks are padded to an even length: one at 12 with size 5 is followed by the next at 12
        // + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    if (whole) return fault(format ? "no data chunk" : "the header is cut short");
    return std::nullopt;
}

struct Frame {
    bool valid = false;
    size_t length = 0;  // 0: free format, not known from the header
};

// An MPEG audio frame header at the position; its length from the header.
Frame mp3Frame(std::string_view data, size_t at) {
    // Asks for 11 sync bits where readMp3Info asks for 12, so MPEG-2.5, whose version bits are 0,
    // is accepted here.
    if (at + 4 > data.size() || byteAt(data, at) != 0xFF || (byteAt(data, at + 1) & 0xE0) != 0xE0) return {};
    unsigned versionBits = (byteAt(data, at + 1) >> 3) & 3, layerBits = (byteAt(data, at + 1) >> 1) & 3;
    unsigned rateIndex = byteAt(data, at + 2) >> 4, sampleIndex = (byteAt(data, at + 2) >> 2) & 3;
    // These values are reserved or forbidden, and the last three would also index outside the
    // tables.
    if (versionBits == 1 || layerBits == 0 || rateIndex == 15 || sampleIndex == 3) return {};
    bool mpeg1 = versionBits == 3;
    int layer = 4 - static_cast<int>(layerBits);
    if (rateIndex == 0) return {true, 0};
    int64_t bitRate = int64_t{kBitRates[mpeg1 ? 0 : 1][layer - 1][rateIndex]} * 1000;
    // MPEG-2.5 runs at half the MPEG-2 rates, such as 11025 for 22050.
    int64_t sampleRate = kSampleRates[mpeg1 ? 0 : 1][sampleIndex] / (versionBits == 0 ? 2 : 1);
    int64_t padding = (byteAt(data, at + 2) >> 1) & 1;
    // Layer 1 counts in slots of 4 bytes, the others in single bytes. Layer 3 at 128 kbit/s and
    // 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 with padding. No table entry gives 0,
    // which stays free for free format.
    int64_t length = layer == 1 ? (12 * bitRate / sampleRate + padding) * 4
                                : (layer == 3 && !mpeg1 ? 72 : 144) * bitRate / sampleRate + padding;
    return {true, static_cast<size_t>(length)};
}

// A frame counts when its whole length follows and the next frame or the
// end of the part comes right after it: chance bytes rarely pass that.
std::optional<String> mp3Fault(std::string_view head, bool whole) {
    size_t start = 0;
    if (head.size() >= 10 && head.substr(0, 3) == "ID3") {
        // The tag size has 7 bits per byte and leaves out the 10-byte tag header: 00 00 02 01 is 2
        // * 128 + 1 = 257, so the search starts at 267.
        start = 10 + ((byteAt(head, 6) & 0x7F) << 21 | (byteAt(head, 7) & 0x7F) << 14 | (byteAt(head, 8) & 0x7F) << 7 |
                      (byteAt(head, 9) & 0x7F));
        // This flag announces a 10-byte footer that the tag size does not count.
        if (byteAt(head, 5) & 0x10) start += 10;
        // The frames lie beyond what is judged.
        if (start + 4 > head.size() && !whole) return std::nullopt;
    }
    for (size_t at = start; at + 4 <= head.size(); ++at) {
        Frame frame = mp3Frame(head, at);
        if (!frame.valid) continue;
        // A free-format frame's length shows only where the next one starts.
        if (frame.length == 0) {
            // The same three header bytes turning up again are taken as the next frame.
            if (head.find(head.substr(at, 3), at + 4) != std::string_view::npos) return std::nullopt;
            continue;
        }
        size_t end = at + frame.length;
        if (end > head.size()) {
            if (!whole) return std::nullopt;
            // With no more data to come, a frame running past the end was a chance match or is cut
            // off, so the search moves on by one byte.
            continue;
        }
        if ((end == head.size() && whole) || mp3Frame(head, end).valid) return std::nullopt;
    }
    return String("the MP3 data holds no frames");
}

// The stream starts with a whole page that holds nothing but the Vorbis
// identification header: a first part without one has nothing to decode.
std::optional<String> oggFault(std::string_view head) {
    String fault("the Ogg stream holds no audio");
    if (head.size() < 27 || head.substr(0, 4) != "OggS" || byteAt(head, 4) != 0 || !(byteAt(head, 5) & 0x02)) return fault;
    // The segment table follows the 27 fixed bytes, one length byte per segment, and the packet
    // data comes after it.
    size_t segments = byteAt(head, 26), body = 27 + segments;
    if (segments == 0 || body > head.size()) return fault;
    size_t length = byteAt(head, 27);
    // A Vorbis identification header is exactly 30 bytes, so it fits one segment. With a single
    // segment the body starts at 28 and head needs 58 bytes.
    if (length != 30 || body + length > head.size()) return fault;
    std::string_view id = head.substr(body, length);
    if (id.substr(0, 7) != std::string_view("\x01vorbis", 7) || le32(id, 7) != 0 || byteAt(id, 11) == 0 || le32(id, 12) == 0)
        return fault;
    return std::nullopt;
}
}  // namespace

std::optional<String> trackStartFault(const String& kind, std::string_view head, bool whole) {
    if (kind.equalsIgnoreCase("wav")) return wavFault(head, whole);
    if (kind.equalsIgnoreCase("mp3")) return mp3Fault(head, whole);
    if (kind.equalsIgnoreCase("ogg")) return oggFault(head);
    // A kind without a check passes as having no fault.
    return std::nullopt;
}

// The texts equal those of the checks above, so a track is refused in the same words whether its
// start or its decoder shows it to be empty. Any other kind gets the WAV text.
String noAudioReason(const String& kind) {
    if (kind.equalsIgnoreCase("mp3")) return "the MP3 data holds no frames";
    if (kind.equalsIgnoreCase("ogg")) return "the Ogg stream holds no audio";
    return "not a WAV file: it holds no samples";
}
