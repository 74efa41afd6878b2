#include "daemon/LocalUpload.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
constexpr size_t kCompareBlock = 65536;

// The canonical path of a file that every local user may read and that
// nobody but root can later replace by another file or a link: the project
// keeps only a link, read with the server's rights when the disc is made.
// Otherwise a client could get a file into its project that it could not
// read itself.
std::optional<String> sharedLocalFile(const String& path) {
    char* resolved = realpath(path.cString(), nullptr);
    if (!resolved) return std::nullopt;
    String canonical(resolved);
    free(resolved);
    struct stat st;
    if (stat(canonical.cString(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IROTH)) return std::nullopt;
    for (String dir = File(canonical).getParent();; dir = File(dir).getParent()) {
        if (stat(dir.cString(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH) || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)))
            return std::nullopt;
        if (dir == "/") return canonical;
    }
}

// The bytes read; fewer than length only at the end of input.
size_t readFully(InStream& stream, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        int n = stream.read(buffer, static_cast<int>(done), static_cast<int>(length - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}
}  // namespace

void LocalUpload::abandon() {
    if (localSource >= 0) close(localSource);
    localSource = -1;
}

void LocalUpload::start(Session& session, const String& name, const std::optional<String>& local) {
    // The upload before ends as a putFileEnd would end it.
    if (localSource >= 0) {
        try {
            storeMatchedBytes(session);
        } catch (const Exception& e) {
            theLog().log(3, e.message());
        }
    }
    linked = false;
    if (local) {
        if (std::optional<String> shared = sharedLocalFile(File(*local).getPath())) {
            int fd = ::open(shared->cString(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                session.putFileEnd(-1, 0);
                localSource = fd;
                targetName = name;
                localPath = *shared;
                localSize = st.st_size;
                compared = 0;
                return;
            }
            if (fd >= 0) close(fd);
        }
    }
    session.putFileStart(name);
}

Done LocalUpload::takeBytes(Session& session, InStream& stream, int64_t size) {
    if (linked) {
        stream.skip(size);
        return Done::FileLinked;
    }
    if (localSource < 0) {
        session.putFileContinueFromStream(stream, size);
        return Done::FileContinued;
    }
    std::vector<char> sent(kCompareBlock), own(kCompareBlock);
    for (int64_t remaining = size; remaining > 0;) {
        size_t length = static_cast<size_t>(std::min<int64_t>(remaining, kCompareBlock));
        size_t arrived = readFully(stream, sent.data(), length);
        if (arrived < length) {
            // A cut upload leaves the name as it was, as an ordinary one does.
            abandon();
            throw Exception(ErrorCode::UploadCutShort);
        }
        remaining -= static_cast<int64_t>(length);
        ssize_t got = pread(localSource, own.data(), length, compared);
        if (got == static_cast<ssize_t>(length) && memcmp(sent.data(), own.data(), length) == 0) {
            compared += static_cast<int64_t>(length);
            continue;
        }
        theLog().log(3, localPath + " does not match");
        try {
            storeMatchedBytes(session);
            session.putFileContinue(sent.data(), static_cast<int64_t>(length));
        } catch (const Exception&) {
            stream.skip(remaining);
            throw;
        }
        session.putFileContinueFromStream(stream, remaining);
        break;
    }
    return Done::FileContinued;
}

void LocalUpload::end(Session& session, int mode, time_t mtime) {
    if (linked) return;
    if (localSource >= 0) {
        struct stat st;
        if (compared == localSize && fstat(localSource, &st) == 0 && st.st_size == compared) {
            abandon();
            // A link does not replace what an earlier upload left under the name.
            session.remove(targetName);
            session.linkFile(localPath, targetName);
            linked = true;
            return;
        }
        storeMatchedBytes(session);
    }
    session.putFileEnd(mode, mtime);
}

// The bytes that matched are the local file's own bytes: they are copied
// from it into an ordinary upload file.
void LocalUpload::storeMatchedBytes(Session& session) {
    struct Source {
        int fd;
        ~Source() { close(fd); }
    } source{std::exchange(localSource, -1)};
    session.putFileStart(targetName);
    std::vector<char> buffer(kCompareBlock);
    for (int64_t offset = 0; offset < compared;) {
        size_t length = static_cast<size_t>(std::min<int64_t>(compared - offset, kCompareBlock));
        ssize_t got = pread(source.fd, buffer.data(), length, offset);
        if (got <= 0) throw Exception("cannot read " + localPath);
        session.putFileContinue(buffer.data(), got);
        offset += got;
    }
}
