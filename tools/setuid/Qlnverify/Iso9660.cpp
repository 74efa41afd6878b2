/*
 * Reads ISO 9660 directories straight from the sectors behind a file descriptor. lastSession
 * settles which session counts, and readVolume turns that session's primary descriptor into a
 * Volume. A FileSystem built from that Volume decides once whether names come from Rock Ridge,
 * Joliet or the plain ISO records; list and find both depend on that choice. Disc contents are
 * fetched through Sectors::read, which takes absolute sector numbers and zero-fills what a short
 * read leaves.
 */
#include "tools/setuid/Qlnverify/Iso9660.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qlnverify {

namespace {

// Bounds the descriptor search when a damaged disc has no terminator.
constexpr int kMaxDescriptors = 32;
constexpr long kScanChunk = 512; // sectors read at once while looking for sessions

bool isDescriptor(const unsigned char* sector, int type)
{
    return sector[0] == type && std::memcmp(sector + 1, "CD001", 5) == 0;
}

// ISO 9660 stores these numbers in both byte orders, little-endian half first, so the first four
// bytes suffice. Bit 2 of the flags byte marks a directory.
Entry recordEntry(const unsigned char* record)
{
    Entry entry;
    entry.extent = littleEndian32(record + 2);
    entry.size = littleEndian32(record + 10);
    entry.directory = record[25] & 2;
    return entry;
}

// Drops the version and then the dot left by an empty extension: "README.;1" becomes "README." and
// then "README".
std::string isoName(const unsigned char* name, int length)
{
    std::string text(reinterpret_cast<const char*>(name), length);
    if (size_t semicolon = text.find(';'); semicolon != std::string::npos)
        text.resize(semicolon);
    if (text.ends_with("."))
        text.pop_back();
    return text;
}

// Turns big-endian 16-bit units into UTF-8: 0x00E9 becomes the bytes C3 A9. An odd last byte is
// ignored.
std::string jolietName(const unsigned char* name, int length)
{
    std::string text;
    for (int i = 0; i + 1 < length; i += 2) {
        unsigned code = name[i] << 8 | name[i + 1];
        if (code < 0x80)
            text += static_cast<char>(code);
        else if (code < 0x800)
            text += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
        else
            text += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                     static_cast<char>(0x80 | (code & 0x3F))};
    }
    if (size_t semicolon = text.find(';'); semicolon != std::string::npos)
        text.resize(semicolon);
    return text;
}

// The Rock Ridge name of a directory record, empty when it carries none.
std::string rockRidgeName(const unsigned char* record)
{
    int length = record[0], nameLength = record[32];
    // The entries start at an even offset, so a name of even length is followed by a pad byte:
    // length 12 gives 33 + 12 + 1 = 46, length 1 gives 34.
    int at = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    std::string name;
    while (at + 4 <= length) {
        int entryLength = record[at + 2];
        // A length below 4 could stall the loop, and one past the record would read foreign bytes.
        if (entryLength < 4 || at + entryLength > length)
            break;
        // A long name may be split over several NM entries, hence the append; the text follows
        // five header bytes.
        if (record[at] == 'N' && record[at + 1] == 'M' && entryLength >= 5)
            name.append(reinterpret_cast<const char*>(record + at + 5), entryLength - 5);
        at += entryLength;
    }
    return name;
}

// Gives the form a plain ISO name would take: "my-file.txt" becomes "MY_FILE.TXT".
std::string mangled(const std::string& name)
{
    std::string text;
    for (char c : name) {
        unsigned char u = std::toupper(static_cast<unsigned char>(c));
        text += std::isalnum(u) || u == '.' ? static_cast<char>(u) : '_';
    }
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

uint32_t littleEndian32(const unsigned char* bytes)
{
    // The top byte is widened to unsigned first, so that a value of 0x80 or more does not shift
    // into an int's sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool Sectors::read(long lba, long count, unsigned char* buffer) const
{
    // The descriptor's first byte is sector shift: with shift 100, sector 116 is read at 16 *
    // kSector, and sectors below 100 are out of reach.
    if (lba < shift)
        return false;
    long long bytes = count * static_cast<long long>(kSector);
    ssize_t got = ::pread(fd, buffer, bytes, (lba - shift) * static_cast<long long>(kSector));
    if (got < 0)
        return false;
    // Near the end fewer bytes may arrive; the zeros keep callers from parsing leftovers of an
    // earlier read. Only a read that got nothing fails.
    std::memset(buffer + got, 0, bytes - got);
    return got > 0;
}

long long Sectors::size() const
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        return info.st_size;
    // A device node has no useful st_size, so its end is sought instead. Moving the file position
    // does not disturb read, which uses pread.
    off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : end;
}

std::optional<Volume> readVolume(const Sectors& sectors, long start)
{
    unsigned char sector[kSector];
    // Descriptors begin 16 sectors into a session; other types are passed over until the primary
    // one or the terminator.
    for (int i = 0; i < kMaxDescriptors && sectors.read(start + 16 + i, 1, sector); i++) {
        if (isDescriptor(sector, 255))
            break;
        if (!isDescriptor(sector, 1))
            continue;
        Volume volume;
        volume.sessionStart = start;
        volume.volumeBlocks = littleEndian32(sector + 80);
        volume.rootExtent = littleEndian32(sector + 156 + 2);
        volume.rootSize = littleEndian32(sector + 156 + 10);
        volume.preparer.assign(reinterpret_cast<const char*>(sector + 446), 128);
        // For a field of spaces only, find_last_not_of returns npos, and npos + 1 is 0, so the
        // whole text is erased.
        volume.preparer.erase(volume.preparer.find_last_not_of(' ') + 1);
        return volume;
    }
    return std::nullopt;
}

std::optional<Volume> lastSession(const Sectors& sectors)
{
    cdrom_multisession info{};
    info.addr_format = CDROM_LBA;
    // A drive knows its last session's start; an image file fails the ioctl and is scanned
    // instead.
    if (::ioctl(sectors.descriptor(), CDROMMULTISESSION, &info) == 0 && info.xa_flag)
        return readVolume(sectors, info.addr.lba);
    std::optional<Volume> last = readVolume(sectors, 0);
    long total = static_cast<long>(sectors.size() / kSector);
    std::vector<unsigned char> chunk(kScanChunk * kSector);
    // A later session starts after the end of the one before; its descriptor
    // must point into its own area, which tells it from an image stored as a file.
    for (long at = last ? last->sessionStart + std::max(last->volumeBlocks, 17L) : total; at < total;) {
        if (!sectors.read(at, kScanChunk, chunk.data()))
            break;
        long found = -1;
        for (long i = 0; i < kScanChunk && found < 0; i++) {
            const unsigned char* sector = chunk.data() + i * kSector;
            // The descriptor lies 16 sectors into its session: found at 11416, it means a start of
            // 11400, and its root directory must then lie at 11400 or later. A stored image counts
            // from its own start, so its root at, say, 20 is rejected.
            long start = at + i - 16;
            if (isDescriptor(sector, 1) && start > last->sessionStart &&
                static_cast<long>(littleEndian32(sector + 156 + 2)) >= start)
                found = start;
        }
        if (found < 0) {
            at += kScanChunk;
            continue;
        }
        last = readVolume(sectors, found);
        // At least 17 sectors are skipped, past the descriptor just found, so a volume size of 0
        // cannot make the scan find it again.
        at = found + std::max(last->volumeBlocks, 17L);
    }
    return last;
}

FileSystem::FileSystem(const Sectors& sectors, const Volume& volume) : sectors(sectors)
{
    rootEntry.directory = true;
    rootEntry.extent = volume.rootExtent;
    rootEntry.size = volume.rootSize;
    unsigned char sector[kSector];
    // The root's first record is its own entry, and an SP entry opening its system use area
    // announces Rock Ridge. That leaves the primary tree in use, even if a Joliet one exists.
    if (sectors.read(volume.rootExtent, 1, sector)) {
        int nameLength = sector[32];
        const unsigned char* use = sector + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        rockRidge = use[0] == 'S' && use[1] == 'P';
    }
    if (rockRidge)
        return;
    for (int i = 0; i < kMaxDescriptors && sectors.read(volume.sessionStart + 16 + i, 1, sector); i++) {
        if (isDescriptor(sector, 255))
            break;
        // Joliet has a directory tree of its own, so the root moves to the one this supplementary
        // descriptor names.
        if (isDescriptor(sector, 2) && sector[88] == '%' && sector[89] == '/') {
            joliet = true;
            rootEntry.extent = littleEndian32(sector + 156 + 2);
            rootEntry.size = littleEndian32(sector + 156 + 10);
            break;
        }
    }
}

Listing FileSystem::list(const Entry& directory) const
{
    Listing entries;
    long count = static_cast<long>((directory.size + kSector - 1) / kSector);
    std::vector<unsigned char> data(count * kSector);
    if (count == 0 || !sectors.read(directory.extent, count, data.data()))
        return entries;
    for (long offset = 0; offset < directory.size;) {
        const unsigned char* record = data.data() + offset;
        // A zero length ends a sector's records; one too short for its name
        // or running past the sector is damage, and the sector ends there too.
        int length = record[0];
        // The order matters: the name length is read only once the record is known to lie within
        // its sector. 34 is 33 fixed bytes plus a name of at least one.
        if (length < 34 || offset % kSector + length > kSector || 33 + record[32] > length) {
            offset = (offset / kSector + 1) * kSector;
            continue;
        }
        int nameLength = record[32];
        // The one-byte names 0 and 1 stand for the directory itself and its parent; listing them
        // would send a recursive caller in circles.
        bool self = nameLength == 1 && (record[33] == 0 || record[33] == 1);
        if (!self) {
            Entry entry = recordEntry(record);
            entry.name = rockRidge ? rockRidgeName(record) : "";
            if (entry.name.empty())
                entry.name = joliet ? jolietName(record + 33, nameLength) : isoName(record + 33, nameLength);
            entries.emplace(entry.name, entry);
        }
        offset += length;
    }
    return entries;
}

std::optional<Entry> FileSystem::find(const Listing& entries, const std::string& name) const
{
    if (auto exact = entries.find(name); exact != entries.end())
        return exact->second;
    // Only plain ISO names are altered when a disc is made, so only there may a looser match stand
    // in for an exact one.
    if (rockRidge || joliet)
        return std::nullopt;
    for (const auto& [_, entry] : entries)
        if (sameIgnoringCase(entry.name, name) || sameIgnoringCase(entry.name, mangled(name)))
            return entry;
    return std::nullopt;
}

} // namespace qlnverify
