#include "foundation/File.h"

#include "foundation/Exception.h"

#include <sys/stat.h>

namespace {
String normalised(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return String(std::move(path));
}
}  // namespace

File::File(const String& path) : path(normalised(path.str())) {}

File::File(const File& parent, const String& child) : path(normalised(parent.path.str() + "/" + child.str())) {}

String File::getName() const {
    int slash = path.lastIndexOf("/");
    return slash < 0 ? path : path.substring(slash + 1);
}

String File::getParent() const {
    int slash = path.lastIndexOf("/");
    return slash <= 0 ? String("/") : path.substring(0, slash);
}

bool File::mkdirs() const {
    const std::string& p = path.str();
    auto make = [](const std::string& dir) {
        struct stat st;
        if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), 0700);
    };
    for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) make(p.substr(0, slash));
    make(p);
    return true;
}

bool fileExists(const String& path) {
    struct stat st;
    return ::stat(path.cString(), &st) == 0;
}

bool isDirectory(const String& path) {
    struct stat st;
    return ::stat(path.cString(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealDirectory(const String& path) {
    struct stat st;
    return ::lstat(path.cString(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* openForReading(const String& path) {
    FILE* file = std::fopen(path.cString(), "re");
    if (!file) throw Exception(String("Cannot open ") + path);
    return file;
}
