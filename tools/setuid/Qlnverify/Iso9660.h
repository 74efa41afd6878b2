// Read access to ISO 9660 file systems on a disc or in an image file, with
// the Rock Ridge and Joliet names, for the verify program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qlnverify {

constexpr long kSector = 2048;

// Sectors of a disc or image; an image made for a later session is shifted so
// that reads by the image's own (absolute) block numbers land in the file.
class Sectors {
public:
    explicit Sectors(int fd, long shift = 0) : fd(fd), shift(shift) {}
    bool read(long lba, long count, unsigned char* buffer) const;
    long long size() const; // bytes
    int descriptor() const { return fd; }
    void setShift(long value) { shift = value; }

private:
    int fd;
    long shift;
};

struct Entry {
    std::string name;
    bool directory = false;
    long extent = 0;
    long long size = 0;
};

// A directory's entries by their names.
using Listing = std::map<std::string, Entry>;

struct Volume {
    long sessionStart = 0;
    long volumeBlocks = 0;
    long rootExtent = 0;
    long long rootSize = 0;
    std::string preparer;
};

uint32_t littleEndian32(const unsigned char* bytes);

// The primary volume descriptor of the session that starts at block start.
std::optional<Volume> readVolume(const Sectors& sectors, long start);

// The file system of the last session of a disc. Real drives tell the start
// of the last session; for a plain file the sessions are found by their
// volume descriptors.
std::optional<Volume> lastSession(const Sectors& sectors);

// A directory tree; names come from Rock Ridge, else from Joliet, else the
// ISO names without version.
class FileSystem {
public:
    FileSystem(const Sectors& sectors, const Volume& volume);
    Listing list(const Entry& directory) const;
    Entry root() const { return rootEntry; }
    // Plain ISO names are matched without regard to case and mangling.
    std::optional<Entry> find(const Listing& entries, const std::string& name) const;

private:
    const Sectors& sectors;
    Entry rootEntry;
    bool rockRidge = false;
    bool joliet = false;
};

} // namespace qlnverify
