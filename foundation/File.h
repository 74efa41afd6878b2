// A path with its name and parent, and the directory helpers built on it.
#pragma once

#include "foundation/String.h"

#include <cstdio>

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

// An open stdio stream for reading; throws "Cannot open " + path. The caller closes it.
FILE* openForReading(const String& path);
