// The mkisofs command line of a data session, and the few facts the server
// reads back from mkisofs's output and from the image it streams. Image
// creation, on-the-fly writing and DVD writing build their images with it.
// A session with a file of 4 GiB or more is made by xorrisofs in its mkisofs
// mode instead, which takes the same command line and speaks alike.
#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

// The writer an image is made for; an image sent to the client has none.
struct ImageWriter {
    String mediumType;
    int lastSessionStart = -1;
    int nextWritable = -1;
    String imageFile;
    String deviceAddress;
};

struct MkisofsInputs {
    String dataDir;  // the session's data track; mkisofs runs in it
    std::optional<ImageWriter> writer;
    // Job options.
    String bootImage;  // relative to dataDir
    bool hfs = false;
    bool joliet = false;
    bool rockRidge = false;
    // Names arrive as UTF-8 when the mkisofs takes them, else as Latin-1 bytes.
    bool utf8Names = false;
    // The tree holds a file of 4 GiB or more: xorrisofs makes the image.
    bool largeFiles = false;
    String volumeID;
    bool blankTOC = false;
    bool hideContents = false;
    // Settings.
    String mkisofsArgs;
    String defaultFilesDir;
    bool imageOnTheFly = true;
    String organization;
    // The preparer text as it goes onto the disc (with a write-protection key in front).
    String preparer;
    String user;
    time_t connectionStart = 0;
    time_t now = 0;
};

struct MkisofsCommand {
    std::vector<String> args;
    // The image comes on standard output, the messages on standard error.
    bool separateStderr = false;
};

constexpr int kVolumeIDMax = 32;
constexpr int kPreparerMax = 128;
constexpr int kPublisherMax = 128;

// Also prepares an isolinux tree of the session for booting: mkisofs writes
// its boot table into isolinux.bin, which therefore becomes a private copy.
MkisofsCommand buildMkisofsArgs(const MkisofsInputs& inputs);

// The boot options alone, for the session's bootImage option or its isolinux tree.
std::vector<String> bootArgs(const String& dataDir, const String& bootImage);

// What one line of mkisofs's messages tells while it writes an image; also
// xorrisofs's ("xorriso : UPDATE :  45.15% done", "ISO image produced: N
// sectors", "Written to medium : N sectors at LBA 0").
struct MkisofsLine {
    std::optional<int> totalExtents;    // "Total extents scheduled to be written = N"
    std::optional<int> extentsWritten;  // "N extents written ..."
    std::optional<int> kilobytes;       // a leading number followed by a blank, in KB (2 per extent)
    std::optional<double> percent;      // "45.67% done, ..."
};
MkisofsLine parseMkisofsLine(const String& line);

// An ISO 9660 extent ends before 4 GiB: the first file of the tree (links
// followed, as mkisofs follows them) at or beyond that size, relative to
// dataDir; none when every file fits. mkisofs cannot store such a file;
// xorrisofs splits it into several extents (ISO level 3), which no CD
// image is to hold.
constexpr long long kIsoFileLimit = 4LL << 30;
std::optional<String> fileTooLargeForImage(const String& dataDir);
enum class LargeFileRefusal { NoImageTool, OnCD };
// Why a file that fileTooLargeForImage found cannot go onto this disc.
String largeFileRefusal(const String& file, LargeFileRefusal reason);

// Session files can hold placeholders that stand for large files the client
// keeps itself: a sector starting "///... N name *" heads N bytes that are
// not sent; the client is told "N name" instead.
struct Placeholder {
    int64_t size;
    String text;
    // The sectors after the head that belong to it.
    int64_t sectorsToSkip() const { return (size - 1) / 2048; }
};
std::optional<Placeholder> placeholderHead(const char* sector, size_t length);
