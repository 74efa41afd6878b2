#include "web/WebFiles.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for every page, include and message file of a web directory; a
// directory with more only reads the rest on each request.
constexpr size_t kFilesKept = 512;

// What tells that a file changed: another file in its place, another size,
// a new modification or change time.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    static Identity of(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim}; }
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct Kept {
    Identity identity;
    std::shared_ptr<const WebFile> file;
};

Mutex keptLock;
// Never destroyed: a page may still be built while exit() runs.
std::unordered_map<std::string, Kept>& kept GUARDED_BY(keptLock) = *new std::unordered_map<std::string, Kept>;

}  // namespace

void WebFile::indexMessages() const {
    // A line answers every key that it starts with when spaces and "=" come
    // next: for each "=", what is before it, with or without the spaces. The
    // first line that answers a key is the one messageValue finds.
    std::string_view chars = text_.view();
    for (size_t line = 0; line < chars.size();) {
        size_t end = std::min(chars.find('\n', line), chars.size());
        for (size_t equals = chars.find('=', line); equals < end; equals = chars.find('=', equals + 1)) {
            size_t keyEnd = equals;
            for (;;) {
                std::string_view key = chars.substr(line, keyEnd - line);
                if (!messages.contains(key))
                    if (std::optional<String> value = messageValue(chars.substr(line), key))
                        messages.emplace(std::string(key), std::move(*value));
                if (keyEnd == line || chars[keyEnd - 1] != ' ') break;
                --keyEnd;
            }
        }
        line = end + 1;
    }
}

const String* WebFile::message(std::string_view key) const {
    std::call_once(indexed, [this] { indexMessages(); });
    auto found = messages.find(key);
    return found == messages.end() ? nullptr : &found->second;
}

std::shared_ptr<const WebFile> readWebFile(const String& path) {
    std::string name(path.view());
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) {
        if (errno != ENOENT) throw Exception("Cannot open " + path);
        MutexGuard guard(keptLock);
        kept.erase(name);
        return nullptr;
    }
    {
        MutexGuard guard(keptLock);
        if (auto at = kept.find(name); at != kept.end() && at->second.identity == Identity::of(info)) return at->second.file;
    }
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return nullptr;
        throw Exception("Cannot open " + path);
    }
    // The identity of what is read: a change while it is read shows at the next stat.
    std::string text;
    bool complete = ::fstat(fd, &info) == 0 && readAll(fd, text);
    ::close(fd);
    if (!complete) throw Exception("Cannot read " + path);
    auto file = std::make_shared<const WebFile>(String(std::move(text)));
    MutexGuard guard(keptLock);
    if (kept.size() >= kFilesKept) kept.clear();
    kept[name] = {Identity::of(info), file};
    return file;
}

std::optional<String> messageValue(std::string_view messages, std::string_view key) {
    for (size_t line = 0; line < messages.size();) {
        size_t end = messages.find('\n', line);
        if (end == std::string_view::npos) end = messages.size();
        if (messages.substr(line, end - line).starts_with(key)) {
            size_t at = line + key.size();
            while (at < end && messages[at] == ' ') ++at;
            if (at < end && messages[at] == '=') {
                for (++at; at < end && messages[at] == ' ';) ++at;
                String value;
                for (;;) {
                    std::string_view part = messages.substr(at, end - at);
                    if (part.ends_with('\r')) part.remove_suffix(1);
                    if (!part.ends_with('\\') || end >= messages.size()) {
                        value.append(part);
                        return value;
                    }
                    part.remove_suffix(1);
                    value.append(part);
                    at = end + 1;
                    end = messages.find('\n', at);
                    if (end == std::string_view::npos) end = messages.size();
                }
            }
        }
        line = end + 1;
    }
    return std::nullopt;
}
