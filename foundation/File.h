// A path with its name and parent, and the directory helpers built on it.
#pragma once

#include "foundation/String.h"

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class File {
public:
    explicit File(const String& path);
    File(const File& parent, const String& child);

    const String& getPath() const { return path; }
    // The text after the last "/".
    String getName() const;
    // The text before the last "/"; "/" when that is the first character or there is none.
    String getParent() const;
    // Creates every missing directory of the path with permission 0700; always true.
    bool mkdirs() const;

private:
    String path;
};

// Something is at the path; links are followed.
bool fileExists(const String& path);
// A directory, or a link to one.
bool isDirectory(const String& path);
// A directory itself, not a link to one.
bool isRealDirectory(const String& path);

// The names in a directory but "." and ".."; none when it cannot be read.
std::optional<std::vector<String>> directoryEntries(const String& path);

// Owners that close a stdio stream or a directory stream.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// An open stdio stream for reading; throws "Cannot open " + path. The caller closes it.
FILE* openForReading(const String& path);

// Everything from the descriptor's position to its end, appended to text;
// false on a read error.
bool readAll(int fd, std::string& text);
// All of text to the descriptor, however many writes it takes; false when one fails.
bool writeAll(int fd, std::string_view text);
// The whole content of a file; none when there is no file at the path. Throws
// "Cannot open " + path or "Cannot read " + path when it is there but unreadable.
std::optional<String> readWholeFile(const String& path);
// The whole content of a file; none when it cannot be opened or read.
std::optional<String> fileText(const String& path);
// Replaces the content of an existing file, which keeps its owner and mode.
// The file is cut to the new length only once the new text stands, and a
// failed write puts the old text back: on a full disk the old text's blocks
// are still held, so nothing is lost. False when the file cannot be opened,
// read or written.
bool writeOver(const String& path, std::string_view text);
// The same on a file open for reading and writing whose old text was read.
bool writeOver(int fd, std::string_view old, std::string_view text);
// Puts text in place of the file at path (made when missing) through a new
// file beside it, synced and renamed over it: a reader or a crash sees the
// old text or the new one whole. False, leaving the old file, on any failure.
bool replaceFile(const String& path, std::string_view text);
