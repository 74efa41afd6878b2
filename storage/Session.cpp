#include "storage/Session.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Metrics.h"
#include "storage/ProjectPath.h"
#include "storage/Store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Counter uploadedBytes("quillon_uploaded_bytes_total",
                      "Bytes that uploads stored in the projects of the spool; audio tracks count as converted to CD audio.");
constexpr int kUploadBlock = 262144;
constexpr int kDummyBlock = 65536;

// Whether the name's last component is "." or it has none: it then stands
// for a directory that holds it, not for a file of its own.
bool namesADirectoryItself(const String& name) {
    std::string_view path = name.view();
    size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return true;
    path = path.substr(0, end + 1);
    size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".";
}

// Gives a file made with O_TMPFILE its name in dir. Without the right to
// link a descriptor itself (kernels before 6.10 ask for CAP_DAC_READ_SEARCH)
// the file is linked through its /proc entry.
int linkUnnamed(int fd, int dir, const String& name) {
    if (linkat(fd, "", dir, name.cString(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dir, name.cString(), AT_SYMLINK_FOLLOW);
}
}  // namespace

Session::Session(std::shared_ptr<Store> store, int ownerConnectionNo, String name, File path, bool fresh)
    : store(std::move(store)), ownerConnectionNo_(ownerConnectionNo), name_(std::move(name)), dir_(std::move(path)) {
    dirFd = UniqueFd(open(dir_.getPath().cString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd) throw Exception("Cannot get session directory.");
    if (fresh) return;
    SessionCounters counters = readSessionInfo(dir_.getPath());
    files_ = counters.files;
    tracks_ = counters.tracks;
    sizeInBytes_ = counters.sizeInKBytes * 1024;
}

Session::~Session() {
    try {
        if (audioConverter) closeAudioTrack();
    } catch (const Exception& e) {
        theLog().log(3, "~Session: " + e.message());
    }
    audioConverter.reset();
    finishTrack();
    // An upload that was never ended leaves the name as it was.
    if (upload) discardUpload(*std::exchange(upload, std::nullopt));
    while (!namedUploads.empty()) discardUpload(std::move(namedUploads.extract(namedUploads.begin()).mapped()));
    // Also to the project's next opening, which would start a new track.
    giveBackUnmadeDataTrack();
    writeInfo();
    store->unregister(*this);
    if (store->settings().removeSessions) {
        try {
            store->removeSession(name_);
        } catch (const Exception& e) {
            theLog().log(3, "~Session: " + e.message());
        }
    }
}

void Session::writeInfo() const {
    writeSessionInfo(dir_.getPath(), {files_, tracks_, (sizeInBytes_ + 1023) / 1024});
}

// A linked track is never a data directory, even when it links a
// directory: uploads would land in the server's own files. A data track
// that nothing was stored in yet is still the data directory.
File Session::dataDirectory() {
    // Once a track was seen as a real directory it is taken as one while it
    // stays current, without a lookup of its whole path per file: the opens
    // below it refuse a link in its place.
    if (currentTrack && currentTrack->getPath() == checkedDataTrack) return *currentTrack;
    struct stat st;
    if (currentTrack && isRealDirectory(currentTrack->getPath())) {
        checkedDataTrack = currentTrack->getPath();
        return *currentTrack;
    }
    if (!currentTrack || !currentIsData || lstat(currentTrack->getPath().cString(), &st) == 0) newTrack("dir", false);
    return *currentTrack;
}

DirectoryMaker Session::directoryMaker() const {
    return [this](int dir, const char* name) { return store->withRoom([&] { return mkdirat(dir, name, 0700); }); };
}

UniqueFd Session::openInDataTrack(const std::vector<std::string_view>& parts, bool make, MadeDirectories* made) {
    String track = dataDirectory().getName();
    DirectoryMaker maker = directoryMaker();
    const DirectoryMaker* maybe = make ? &maker : nullptr;
    // A track directory made for a failed upload goes again with the rest:
    // an empty track would stand before every later one.
    std::vector<std::string_view> path{track.view()};
    path.insert(path.end(), parts.begin(), parts.end());
    return UniqueFd(openDirectoryBeneath(dirFd.get(), path, maybe, made));
}

void Session::failPath(int error, const char* logLine, const char* message) {
    if (error == ELOOP) throw Exception(ErrorCode::LinkInFileName);
    if (logLine) theLog().log(3, logLine);
    throw Exception(String(message) + " (" + strerror(error) + ")");
}

std::shared_ptr<const UniqueFd> Session::uploadDirectory(const std::vector<std::string_view>& parts, MadeDirectories& made) {
    std::string relative(dataDirectory().getName().view());
    for (std::string_view part : parts) relative.append("/").append(part);
    // The directory kept is taken while its name still leads to it: one
    // lookup, where opening it again would take two system calls.
    struct stat st;
    if (lastUploadDirectory && lastUploadDirectory->relative == relative &&
        fstatat(dirFd.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_ino == lastUploadDirectory->inode && st.st_dev == lastUploadDirectory->device)
        return lastUploadDirectory->fd;
    lastUploadDirectory.reset();
    UniqueFd opened = openInDataTrack(parts, true, &made);
    if (!opened || fstat(opened.get(), &st) != 0) return nullptr;
    auto fd = std::make_shared<const UniqueFd>(std::move(opened));
    lastUploadDirectory = UploadDirectory{std::move(relative), st.st_dev, st.st_ino, fd};
    return fd;
}

void Session::removeBelowTrack(int dir, const String& name) {
    lastUploadDirectory.reset();
    removeTreeAt(dir, name);
}

void Session::takeBackMade(MadeDirectories& made) {
    lastUploadDirectory.reset();
    made.takeBack();
}

void Session::putFileStart(const String& name) { replaceUpload(name, true); }

void Session::replaceUpload(const String& name, bool checkName) {
    if (upload) putFileEnd(-1, 0);
    upload = startUpload(name, checkName);
}

Session::Upload Session::startUpload(const String& name, bool checkName) {
    // "." or "a/." would name a directory that the replacement deletes
    // before the file cannot be created in its place.
    if (namesADirectoryItself(name) || name.view().ends_with(kPartialSuffix)) {
        theLog().log(3, "Session::putFileStart: fopen");
        throw Exception("cannot open file");
    }
    std::vector<std::string_view> parts = nameParts(name.view());
    Upload next;
    next.name = String(parts.back());
    parts.pop_back();
    try {
        next.parent = uploadDirectory(parts, next.made);
        if (!next.parent) failPath(errno, "Session::putFileStart: fopen", "cannot open file");
        int parent = next.parent->get();
        // A name is refused when its partial name would be, which a
        // replacement of it needs.
        if (next.name.length() + kPartialSuffix.size() > NAME_MAX)
            failPath(ENAMETOOLONG, "Session::putFileStart: fopen", "cannot open file");
        auto refuseLink = [&] {
            struct stat st;
            if (fstatat(parent, next.name.cString(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) throw Exception(ErrorCode::LinkInFileName);
            } else if (errno != ENOENT) {
                failPath(errno, "Session::putFileStart: fopen", "cannot open file");
            }
        };
        if (checkName) refuseLink();
        // The old file under the name stays until the new one is complete:
        // the new one has no name until then where the file system allows,
        // else a partial one beside it.
        next.file = UniqueFd(store->withRoom([&] { return openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
        next.unnamed = static_cast<bool>(next.file);
        next.nameUnchecked = next.unnamed && !checkName;
        if (!next.unnamed) {
            if (!checkName) refuseLink();
            String partial = next.name + kPartialSuffix;
            removeBelowTrack(parent, partial);
            next.file = UniqueFd(store->withRoom(
                [&] { return openat(parent, partial.cString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }));
        }
        if (!next.file) failPath(errno, "Session::putFileStart: fopen", "cannot open file");
    } catch (const Exception&) {
        takeBackMade(next.made);
        throw;
    }
    next.number = ++uploadsStarted;
    return next;
}

void Session::discardUpload(Upload gone) {
    gone.file.reset();
    if (!gone.unnamed) unlinkat(gone.parent->get(), (gone.name + kPartialSuffix).cString(), 0);
    takeBackMadeFor(gone);
}

void Session::takeBackMadeFor(Upload& gone) {
    if (!gone.made.made.empty()) madeForGone.emplace(gone.number, std::move(gone.made));
    takeBackMadeWhenNoneOpen();
}

void Session::takeBackMadeWhenNoneOpen() {
    if (madeForGone.empty() || upload || !namedUploads.empty()) return;
    // The latest first: they may lie in those made before.
    for (auto made = madeForGone.rbegin(); made != madeForGone.rend(); ++made) takeBackMade(made->second);
    madeForGone.clear();
}

// A piece that cannot be stored fails the whole upload: the file would
// miss it.
void Session::putFileContinue(const char* data, int64_t length) {
    if (!upload) {
        theLog().log(3, "Session::putFileContinue: no open file");
        throw Exception(ErrorCode::NoOpenFile);
    }
    try {
        copy(data, upload->file.get(), length);
    } catch (const Exception&) {
        discardUpload(*std::exchange(upload, std::nullopt));
        throw;
    }
}

void Session::putFileContinueFromStream(InStream& stream, int64_t length) {
    if (!upload) {
        stream.skip(length);
        throw Exception(ErrorCode::NoOpenFile);
    }
    try {
        copyFromStream(stream, upload->file.get(), length);
    } catch (const Exception&) {
        discardUpload(*std::exchange(upload, std::nullopt));
        throw;
    }
}

void Session::putFileEnd(int mode, time_t mtime) {
    if (!upload) return;
    Upload done = std::move(*upload);
    upload.reset();
    finishUpload(std::move(done), mode, mtime);
}

void Session::openUpload(const String& name) {
    if (auto open = namedUploads.find(name); open != namedUploads.end())
        discardUpload(std::move(namedUploads.extract(open).mapped()));
    if (namedUploads.size() >= kOpenUploadsMax) throw Exception(ErrorCode::TooManyUploads);
    namedUploads.emplace(name, startUpload(name, true));
}

std::map<String, Session::Upload>::iterator Session::namedUpload(const String& name) {
    auto open = namedUploads.find(name);
    if (open == namedUploads.end()) throw Exception(ErrorCode::NoOpenFile);
    return open;
}

void Session::continueUpload(const String& name, InStream& stream, int64_t length) {
    auto open = namedUploads.find(name);
    if (open == namedUploads.end()) {
        stream.skip(length);
        throw Exception(ErrorCode::NoOpenFile);
    }
    try {
        copyFromStream(stream, open->second.file.get(), length);
    } catch (const Exception&) {
        discardUpload(std::move(namedUploads.extract(open).mapped()));
        throw;
    }
}

void Session::endUpload(const String& name, int mode, time_t mtime) {
    finishUpload(std::move(namedUploads.extract(namedUpload(name)).mapped()), mode, mtime);
}

void Session::dropUpload(const String& name) {
    discardUpload(std::move(namedUploads.extract(namedUpload(name)).mapped()));
}

void Session::finishUpload(Upload done, int mode, time_t mtime) {
    if (mode >= 0) {
        // Only permission bits: a set-id bit on a spool file would hand out
        // the daemon's rights.
        fchmod(done.file.get(), static_cast<mode_t>(mode) & 0777);
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        futimens(done.file.get(), times);
    }
    int parent = done.parent->get();
    String partial = done.name + kPartialSuffix;
    if (done.unnamed) {
        int linked = store->withRoom([&] { return linkUnnamed(done.file.get(), parent, done.name); });
        if (linked == 0) {
            ++files_;
            takeBackMadeWhenNoneOpen();
            return;
        }
        if (errno == EEXIST) {
            struct stat st;
            if (done.nameUnchecked && fstatat(parent, done.name.cString(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                takeBackMadeFor(done);
                throw Exception(ErrorCode::LinkInFileName);
            }
            // A name that is there already is replaced in one step: the file
            // takes the partial name beside it and is renamed over it.
            removeBelowTrack(parent, partial);
            linked = store->withRoom([&] { return linkUnnamed(done.file.get(), parent, partial); });
        }
        if (linked != 0) {
            int error = errno;
            takeBackMadeFor(done);
            theLog().log(3, "Session::putFileEnd: link " + done.name + ": " + strerror(error));
            throw Exception(String("cannot store file (") + strerror(error) + ")");
        }
    }
    done.file.reset();
    int renamed = renameat(parent, partial.cString(), parent, done.name.cString());
    if (renamed != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
        // A re-upload replaces a directory tree by the file.
        removeBelowTrack(parent, done.name);
        renamed = renameat(parent, partial.cString(), parent, done.name.cString());
    }
    if (renamed != 0) {
        int error = errno;
        unlinkat(parent, partial.cString(), 0);
        takeBackMadeFor(done);
        theLog().log(3, "Session::putFileEnd: rename " + partial + ": " + strerror(error));
        throw Exception(String("cannot store file (") + strerror(error) + ")");
    }
    ++files_;
    takeBackMadeWhenNoneOpen();
}

void Session::putFile(InStream& stream, const String& name, int64_t length, int mode, time_t mtime) {
    try {
        replaceUpload(name, false);
    } catch (const Exception&) {
        stream.skip(length);
        throw;
    }
    putFileContinueFromStream(stream, length);
    putFileEnd(mode, mtime);
}

void Session::putDummy(const String& text, const String& name, int64_t size, int mode, time_t mtime) {
    putFileStart(name);
    putFileContinue(text.cString(), text.length());
    static const std::vector<char> zeros(kDummyBlock, 0);
    for (int64_t written = text.length(); written < size;) {
        int64_t step = std::min<int64_t>(size - written, kDummyBlock);
        putFileContinue(zeros.data(), step);
        written += step;
    }
    putFileEnd(mode, mtime);
}

void Session::linkFile(const String& target, const String& name) {
    std::vector<std::string_view> parts = nameParts(name.view());
    if (parts.empty()) throw Exception("cannot link file");
    String last(parts.back());
    parts.pop_back();
    MadeDirectories made;
    try {
        UniqueFd parent = openInDataTrack(parts, true, &made);
        if (!parent) failPath(errno, nullptr, "cannot link file");
        struct stat st;
        if (fstatat(parent.get(), last.cString(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw Exception(ErrorCode::LinkInFileName);
        if (store->withRoom([&] { return symlinkat(target.cString(), parent.get(), last.cString()); }) != 0) {
            theLog().log(3, "Session::linkFile: symlink " + name + ": " + strerror(errno));
            throw Exception("cannot link file");
        }
    } catch (const Exception&) {
        takeBackMade(made);
        throw;
    }
}

void Session::mkdir(const String& name, int, time_t mtime) {
    UniqueFd directory = openInDataTrack(nameParts(name.view()), true, nullptr);
    if (!directory) failPath(errno, nullptr, "cannot create directory");
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(directory.get(), times);
}

// The name itself may be a link: removing it takes the link away, never
// what it points to. A name that is not there creates nothing.
void Session::remove(const String& name) {
    if (!currentTrack || !isRealDirectory(currentTrack->getPath())) return;
    std::vector<std::string_view> parts = nameParts(name.view());
    if (parts.empty()) return;
    String last(parts.back());
    parts.pop_back();
    UniqueFd parent = openInDataTrack(parts, false, nullptr);
    if (!parent) {
        if (errno == ELOOP) throw Exception(ErrorCode::LinkInFileName);
        return;
    }
    removeBelowTrack(parent.get(), last);
}

// Compared without adding: a client's size may be near the largest number,
// and the sum would overflow.
void Session::checkLimit(int64_t more) const {
    int64_t limit = static_cast<int64_t>(store->settings().maxMBytesPerSession) * 1048576;
    if (more < 0 || more > limit - sizeInBytes_) throw Exception(ErrorCode::SessionTooBig);
}

void Session::copy(const char* data, int fd, int64_t length) {
    checkLimit(length);
    if (fd < 0) throw Exception("Session::copy: fd == -1");
    sizeInBytes_ += length;
    store->write(data, static_cast<size_t>(length), fd);
    uploadedBytes.add(static_cast<uint64_t>(length));
}

// Once the stream's own small buffer is drained, the bytes come straight
// from its descriptor, never beyond the upload's end, and go to the file in
// whole blocks gathered from as many reads as it takes: a megabyte piece
// then costs four Store writes, not sixty-four, and the writes stay aligned
// to the blocks, so that the page cache keeps the file in large pages. (A
// write of whatever each read gave, its first the part of a block that the
// command line left in the buffer, broke them up: the writes cost a tenth
// more, the file's deletion twice as much.) A rest that the buffer holds
// comes through it, in one read with the lines that follow: many small files
// then cost no read of their own.
void Session::copyFromStream(InStream& stream, int fd, int64_t length) {
    int64_t remaining = length;
    try {
        checkLimit(remaining);
        if (fd < 0) throw Exception("Session::copyFromStream: fd == -1");
        copyBuffer.resize(kUploadBlock);
        char* buffer = copyBuffer.data();
        while (remaining > 0) {
            int block = static_cast<int>(std::min<int64_t>(remaining, kUploadBlock));
            for (int filled = 0; filled < block;) {
                int wanted = block - filled;
                bool direct = stream.buffered() == 0 && remaining >= stream.capacity();
                auto n = direct ? stream.readDirect(buffer + filled, static_cast<size_t>(wanted)) : stream.read(buffer, filled, wanted);
                if (n <= 0) throw Exception(ErrorCode::UploadCutShort);
                filled += static_cast<int>(n);
                remaining -= n;
            }
            sizeInBytes_ += block;
            store->write(buffer, static_cast<size_t>(block), fd);
            uploadedBytes.add(static_cast<uint64_t>(block));
        }
    } catch (const Exception&) {
        stream.skip(remaining);
        throw;
    }
}
