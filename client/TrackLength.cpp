/*
 * Finds the playing time from headers alone, without decoding any sound, and derives the size as
 * CD audio from it. One function per format does this: WAV divides the data size by the byte rate,
 * MP3 adds up the samples of its frames, and Ogg reads the sample position near the end. They all
 * read through TrackFile at explicit offsets, so no file position is shared, and a result shorter
 * than asked for tells them that the file has ended.
 */
#include "client/TrackLength.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnburn {
namespace {

// 44100 samples of two channels with two bytes each make 176400 bytes.
constexpr unsigned long long kCDBytesPerSecond = 44100 * 2 * 2;

// Owns the descriptor and closes it once, hence no copies. A file that cannot be opened has a
// negative fd and size 0.
class TrackFile {
public:
    explicit TrackFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0) size = info.st_size;
    }
    ~TrackFile() {
        if (fd >= 0) close(fd);
    }
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // Up to length bytes from offset; fewer at the end of the file.
    std::string read(uint64_t offset, size_t length) const {
        std::string data(length, '\0');
        size_t filled = 0;
        // pread may deliver less than asked, so it is repeated; an error ends the loop just as the
        // end of the file does.
        while (fd >= 0 && filled < length) {
            ssize_t count = pread(fd, data.data() + filled, length - filled, static_cast<off_t>(offset + filled));
            if (count <= 0) break;
            filled += count;
        }
        data.resize(filled);
        return data;
    }

    int fd;
    uint64_t size = 0;
};

// Little-endian number of up to four bytes: 44 AC 00 00 gives 0xAC44, that is 44100. The caller
// makes sure that data reaches to at + bytes.
uint32_t le(std::string_view data, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

std::optional<TrackLength> wavLength(const TrackFile& file) {
    std::string head = file.read(0, 12);
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return std::nullopt;
    uint32_t byteRate = 0, format = 0, channels = 0, rate = 0, bits = 0;
    for (uint64_t at = 12; at + 8 <= file.size;) {
        // 24 bytes hold the chunk's name and length and the 16 bytes of a plain "fmt " body. A
        // last chunk may be shorter, but needs its first eight.
        std::string chunk = file.read(at, 24);
        if (chunk.size() < 8) break;
        uint32_t length = le(chunk, 4, 4);
        if (chunk.compare(0, 4, "fmt ") == 0 && chunk.size() >= 24) {
            format = le(chunk, 8, 2);
            channels = le(chunk, 10, 2);
            rate = le(chunk, 12, 4);
            byteRate = le(chunk, 16, 4);
            bits = le(chunk, 22, 2);
        } else if (chunk.compare(0, 4, "data") == 0 && byteRate > 0) {
            // A header may promise more than the file holds; the loop condition keeps this
            // subtraction from going below zero.
            uint64_t data = std::min<uint64_t>(length, file.size - at - 8);
            double seconds = static_cast<double>(data) / byteRate;
            bool cd = format == 1 && channels == 2 && rate == 44100 && bits == 16;
            // A WAV in CD format counts with its headers, as the whole file. Any other goes by
            // time: 441000 bytes at 44100 bytes per second are 10 seconds, or 1764000 bytes.
            return TrackLength{seconds, cd ? file.size : static_cast<unsigned long long>(seconds * kCDBytesPerSecond)};
        }
        at += 8 + length + (length & 1);
    }
    return std::nullopt;
}

struct Mp3Frame {
    uint32_t length = 0;
    uint32_t samples = 0;
    uint32_t rate = 0;
};

// Reads a four-byte frame header, or gives none if the bytes cannot be one. The bytes FF FB 90 00
// are MPEG-1 layer 3 at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives a frame of 417 bytes
// with 1152 samples.
std::optional<Mp3Frame> mp3Frame(std::string_view header) {
    // kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]
    static constexpr int kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t kRates[] = {44100, 48000, 32000};
    if (header.size() < 4) return std::nullopt;
    unsigned b1 = static_cast<unsigned char>(header[1]), b2 = static_cast<unsigned char>(header[2]);
    unsigned version = b1 >> 3 & 3, layerBits = b1 >> 1 & 3, bitRateIndex = b2 >> 4, rateIndex = b2 >> 2 & 3;
    // Besides the missing sync bits this refuses the reserved values and the free bit rate, so the
    // table lookups below stay in range and the length is never zero.
    if (static_cast<unsigned char>(header[0]) != 0xFF || (b1 & 0xE0) != 0xE0 || version == 1 || layerBits == 0 ||
        bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    bool mpeg1 = version == 3;
    // The layer is coded backwards: bits 3 mean layer 1 and bits 1 mean layer 3.
    int layer = 4 - static_cast<int>(layerBits);
    // MPEG-2 halves the rates and MPEG-2.5 quarters them: 44100 becomes 22050 or 11025.
    uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    uint32_t bitRate = kBitRates[mpeg1 ? 0 : 1][layer - 1][bitRateIndex] * 1000;
    uint32_t padding = b2 >> 1 & 1;
    // Layer 1 counts its length in slots of four bytes, the other layers in single bytes.
    if (layer == 1) return Mp3Frame{(12 * bitRate / rate + padding) * 4, 384, rate};
    uint32_t samples = layer == 3 && !mpeg1 ? 576 : 1152;
    return Mp3Frame{samples / 8 * bitRate / rate + padding, samples, rate};
}

std::optional<TrackLength> mp3Length(const TrackFile& file) {
    uint64_t at = 0;
    std::string tag = file.read(0, 10);
    if (tag.size() == 10 && tag.compare(0, 3, "ID3") == 0) {
        uint64_t size = 0;
        // The tag size has seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the sound
        // starts at 267, or at 277 when the flag announces a footer.
        for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(tag[i]) & 0x7F);
        at = 10 + size + (static_cast<unsigned char>(tag[5]) & 0x10 ? 10 : 0);
    }
    // The first frame is one whose successor is a frame too, so that stray bytes that look like a header do not count.
    std::string start = file.read(at, 65536);
    size_t first = 0;
    for (; first + 4 <= start.size(); ++first) {
        auto frame = mp3Frame(std::string_view(start).substr(first, 4));
        // The successor is read from the file, as it may lie beyond the 64 KB in start.
        if (frame && mp3Frame(file.read(at + first + frame->length, 4))) break;
    }
    // True only when the loop ran out without a match, or start was too short for a header.
    if (first + 4 > start.size()) return std::nullopt;
    at += first;
    uint64_t samples = 0;
    uint32_t rate = 0;
    // Each frame is visited because bit rates may change from one to the next. The walk ends at
    // the first bytes that are no header, such as a closing tag, or at the end of the file.
    while (auto frame = mp3Frame(file.read(at, 4))) {
        // A last frame that is cut off does not count.
        if (at + frame->length > file.size) break;
        samples += frame->samples;
        rate = frame->rate;
        at += frame->length;
    }
    // Without a counted frame rate is still 0, so this comes before the division.
    if (samples == 0) return std::nullopt;
    double seconds = static_cast<double>(samples) / rate;
    return TrackLength{seconds, static_cast<unsigned long long>(seconds * kCDBytesPerSecond)};
}

std::optional<TrackLength> oggLength(const TrackFile& file) {
    std::string head = file.read(0, 4096);
    size_t id = head.find("\x01vorbis");
    // The sampling rate is a four-byte number 12 bytes after the start of the marker, so 16 bytes
    // must be there.
    if (!head.starts_with("OggS") || id == std::string::npos || id + 16 > head.size()) return std::nullopt;
    uint32_t rate = le(head, id + 12, 4);
    if (rate == 0) return std::nullopt;
    // The last page's granule position counts the samples of the whole stream.
    uint64_t from = file.size > 65536 ? file.size - 65536 : 0;
    std::string tail = file.read(from, 65536);
    // Pages are tried from the last backwards. A match at 0 ends the search, since page - 1 would
    // wrap round and search the whole tail again.
    for (size_t page = tail.rfind("OggS"); page != std::string::npos;
         page = page == 0 ? std::string::npos : tail.rfind("OggS", page - 1)) {
        // The position takes bytes 6 to 13 of the page header; a page cut off before that is
        // passed over.
        if (page + 14 > tail.size()) continue;
        uint64_t granule = le(tail, page + 6, 4) | static_cast<uint64_t>(le(tail, page + 10, 4)) << 32;
        // A page on which no packet ends carries no position.
        if (granule == ~uint64_t{0}) continue;
        // Position 2646000 at 44100 Hz is 60 seconds, stored as 10584000 bytes.
        double seconds = static_cast<double>(granule) / rate;
        return TrackLength{seconds, static_cast<unsigned long long>(seconds * kCDBytesPerSecond)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<TrackLength> readTrackLength(const std::string& path, const std::string& kind) {
    TrackFile file(path);
    if (file.fd < 0) return std::nullopt;
    if (kind == "wav") return wavLength(file);
    if (kind == "mp3") return mp3Length(file);
    if (kind == "ogg") return oggLength(file);
    return std::nullopt;
}

}  // namespace qlnburn
