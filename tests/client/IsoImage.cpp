/*
 * Compares two disc images held in memory, excusing bytes that carry certain times, and reads
 * single facts out of one image. compareImages builds a Mask per image, whose constructor goes
 * through the volume descriptors and down their directory trees, marking bytes. The root name
 * readers share forEachRootRecord, which visits one directory without descending. Offsets are
 * bytes into the whole image; an extent number times kSector gives one.
 */
#include "IsoImage.h"
#include "foundation/Utf8.h"

#include <cstdint>
#include <vector>

namespace qlntest {
namespace {

constexpr size_t kSector = 2048;
// Volume descriptors begin at sector 16, byte 32768, after the system area.
constexpr size_t kDescriptors = 16 * kSector;

// Reads the low byte first, so 00 08 00 00 gives 2048, and returns 0 where four bytes no longer
// fit. The unsigned casts stop bytes from 0x80 up being sign-extended.
uint32_t little32(const std::string& data, size_t at) {
    if (at + 4 > data.size()) return 0;
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8 |
           static_cast<unsigned char>(data[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

// Offsets count from the first volume descriptor, and the field's padding of spaces is cut off.
std::string text(const std::string& image, size_t at, size_t length) {
    std::string value = image.substr(kDescriptors + at, length);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Marks the bytes that may differ.
class Mask {
public:
    explicit Mask(const std::string& image) : image(image), ignored(image.size(), false) {
        for (size_t at = kDescriptors; at + kSector <= image.size(); at += kSector) {
            unsigned char type = image[at];
            if (type == 255) break;
            if (type != 1 && type != 2) continue;
            // Creation, modification, expiration and effective dates.
            ignore(at + 813, 4 * 17);
            walk(little32(image, at + 156 + 2), little32(image, at + 156 + 10), 0);
        }
    }
    bool operator[](size_t at) const { return ignored[at]; }

private:
    void ignore(size_t at, size_t length) {
        for (size_t i = at; i < at + length && i < ignored.size(); ++i) ignored[i] = true;
    }

    void walk(uint32_t extent, uint32_t length, int depth) {
        // Bounds the recursion even where a directory's extent leads back to a parent.
        if (depth > 16) return;
        size_t start = static_cast<size_t>(extent) * kSector;
        for (size_t at = start; at < start + length && at < image.size();) {
            unsigned char size = image[at];
            if (size == 0) {
                // Records do not cross sectors: a zero size means padding up to the next one, so
                // from byte 2100 the walk goes on at 4096.
                at = (at / kSector + 1) * kSector;
                continue;
            }
            unsigned char nameLength = image[at + 32];
            // A name of even length is followed by a pad byte, so the system use area starts at an
            // even offset: 34 for one byte, 38 for four.
            size_t susp = at + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
            timestamps(susp, at + size);
            bool directory = image[at + 25] & 2;
            // The names 0 and 1 stand for the directory itself and its parent; following them
            // would walk in circles.
            bool self = nameLength == 1 && (image[at + 33] == 0 || image[at + 33] == 1);
            if (directory && !self) walk(little32(image, at + 2), little32(image, at + 10), depth + 1);
            at += size;
        }
    }

    // The access (bit 2) and attribute (bit 3) stamps of TF entries.
    void timestamps(size_t at, size_t end) {
        while (at + 4 <= end) {
            unsigned char length = image[at + 2];
            // A size below the four-byte header ends the list; zero would keep the loop in place.
            if (length < 4) return;
            if (image.compare(at, 2, "TF") == 0) {
                unsigned char flags = image[at + 4];
                size_t stamp = flags & 0x80 ? 17 : 7;
                size_t field = at + 5;
                for (int bit = 0; bit < 7; ++bit) {
                    // Stamps are stored only for set bits, in bit order. With flags 0x0E and short
                    // stamps, modification is at 5, access at 12 and attributes at 19, so bytes 12
                    // to 25 of the entry are ignored.
                    if (!(flags & (1 << bit))) continue;
                    if (bit == 2 || bit == 3) ignore(field, stamp);
                    field += stamp;
                }
            }
            at += length;
        }
    }

    const std::string& image;
    std::vector<bool> ignored;
};

}  // namespace

std::string compareImages(const std::string& expected, const std::string& actual) {
    if (expected.size() != actual.size())
        return "sizes differ: " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    Mask expectedMask(expected), actualMask(actual);
    // A byte is excused only if both masks mark it; a stamp facing other data still counts as a
    // difference.
    for (size_t at = 0; at < expected.size(); ++at)
        if (expected[at] != actual[at] && !(expectedMask[at] && actualMask[at]))
            return "first difference in sector " + std::to_string(at / kSector) + " at offset " + std::to_string(at % kSector);
    return "";
}

time_t rootTime(const std::string& image) {
    size_t at = kDescriptors + 156 + 18;
    tm time{};
    time.tm_year = static_cast<unsigned char>(image[at]);
    time.tm_mon = static_cast<unsigned char>(image[at + 1]) - 1;
    time.tm_mday = static_cast<unsigned char>(image[at + 2]);
    time.tm_hour = static_cast<unsigned char>(image[at + 3]);
    time.tm_min = static_cast<unsigned char>(image[at + 4]);
    time.tm_sec = static_cast<unsigned char>(image[at + 5]);
    // The zone counts quarter hours, signed: 4 means one hour east, so 3600 seconds come off to
    // reach UTC.
    int offset = static_cast<signed char>(image[at + 6]) * 15 * 60;
    return timegm(&time) - offset;
}

namespace {

// Calls visit with each root directory record of the first volume descriptor of the type.
template <typename Visit>
void forEachRootRecord(const std::string& image, unsigned char descriptorType, Visit visit) {
    for (size_t at = kDescriptors; at + kSector <= image.size(); at += kSector) {
        unsigned char type = image[at];
        if (type == 255) return;
        if (type != descriptorType) continue;
        size_t start = static_cast<size_t>(little32(image, at + 156 + 2)) * kSector;
        size_t end = start + little32(image, at + 156 + 10);
        for (size_t record = start; record < end && record < image.size();) {
            unsigned char size = image[record];
            if (size == 0) {
                record = (record / kSector + 1) * kSector;
                continue;
            }
            unsigned char nameLength = image[record + 32];
            if (!(nameLength == 1 && (image[record + 33] == 0 || image[record + 33] == 1))) visit(record, size, nameLength);
            record += size;
        }
        return;
    }
}

}  // namespace

std::vector<std::string> jolietRootNames(const std::string& image) {
    std::vector<std::string> names;
    forEachRootRecord(image, 2, [&](size_t record, unsigned char, unsigned char nameLength) {
        std::string name;
        for (size_t i = 0; i + 1 < nameLength; i += 2) {
            unsigned code = static_cast<unsigned char>(image[record + 33 + i]) << 8 | static_cast<unsigned char>(image[record + 34 + i]);
            // Joins a surrogate pair: D83D DE00 becomes 0x10000 + 0xF400 + 0x200, which is
            // U+1F600, and i skips the second unit.
            if (code >= 0xD800 && code < 0xDC00 && i + 3 < nameLength) {
                unsigned low = static_cast<unsigned char>(image[record + 35 + i]) << 8 | static_cast<unsigned char>(image[record + 36 + i]);
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            appendUtf8(name, code);
        }
        if (name.ends_with(";1")) name.resize(name.size() - 2);
        names.push_back(name);
    });
    return names;
}

std::vector<std::string> rockRidgeRootNames(const std::string& image) {
    std::vector<std::string> names;
    forEachRootRecord(image, 1, [&](size_t record, unsigned char size, unsigned char nameLength) {
        std::string name;
        size_t end = record + size;
        for (size_t at = record + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0); at + 4 <= end;) {
            unsigned char length = image[at + 2];
            if (length < 4) break;
            // A long name may be spread over several NM entries, hence the appending. The text
            // follows five bytes of header and flags, so a size of 9 carries four characters.
            if (image.compare(at, 2, "NM") == 0) name += image.substr(at + 5, length - 5);
            at += length;
        }
        names.push_back(name);
    });
    return names;
}

std::string publisher(const std::string& image) { return text(image, 318, 128); }
std::string preparer(const std::string& image) { return text(image, 446, 128); }

}  // namespace qlntest
