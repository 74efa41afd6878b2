#include "storage/Session.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "storage/AudioInfo.h"
#include "storage/ProjectPath.h"
#include "storage/Store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kCopyBlock = 16384;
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
    discardUpload();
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

int Session::newTrack(const String& kind, bool noConverter) {
    if (audioConverter) closeAudioTrack();
    finishTrack();
    bool audio = kind.equalsIgnoreCase("wav") || kind.equalsIgnoreCase("mp3") || kind.equalsIgnoreCase("ogg");
    const char* extension = "";
    if (kind.equalsIgnoreCase("image") || kind.equalsIgnoreCase("iso")) {
        extension = ".iso";
    } else if (audio) {
        extension = ".wav";
    } else if (kind.equalsIgnoreCase("inf") && currentTrack && currentTrack->getName().length() >= 4) {
        // The info file of the current track takes its name and its number.
        const String& path = currentTrack->getPath();
        currentTrack = File(path.substring(0, path.length() - 4) + ".inf");
        return currentTrackNo;
    }
    if (audio && !noConverter) audioConverter = AudioToWAV::forKind(kind, store->settings().decoders);
    giveBackUnmadeDataTrack();
    currentIsData = !audio && *extension == 0;
    ++tracks_;
    char trackName[32];
    snprintf(trackName, sizeof trackName, "track%03d%s", tracks_, extension);
    currentTrack = File(dir_, trackName);
    currentTrackNo = tracks_;
    if (audioConverter) {
        heldInput = AcknowledgedTrack{currentTrack->getPath(), 0, kind.toLowerCase()};
        removeTree(acknowledgedTrackName(*heldInput));
    }
    return tracks_;
}

// A data track that nothing was ever stored in gives its number to the next
// track: the burn walks the numbers and stops at a gap.
void Session::giveBackUnmadeDataTrack() {
    struct stat st;
    if (currentIsData && currentTrackNo == tracks_ && currentTrack && lstat(currentTrack->getPath().cString(), &st) != 0) {
        --tracks_;
        currentTrack.reset();
        currentIsData = false;
    }
}

std::optional<File> Session::firstTrack() {
    if (audioConverter) closeAudioTrack();
    finishTrack();
    currentTrackNo = 0;
    return nextTrack();
}

std::optional<File> Session::nextTrack() {
    DirHandle directory(opendir(dir_.getPath().cString()));
    if (!directory) return std::nullopt;
    std::optional<File> found;
    while (dirent* entry = readdir(directory.get())) {
        std::string_view name = entry->d_name;
        int number;
        if (name.ends_with(".inf") || name.ends_with(kPartialSuffix) || sscanf(entry->d_name, "track%d", &number) != 1 || number != currentTrackNo + 1) continue;
        File track(dir_, entry->d_name);
        struct stat st;
        if (stat(track.getPath().cString(), &st) != 0) continue;
        found = track;
        break;
    }
    if (found) {
        currentTrack = found;
        ++currentTrackNo;
    }
    return found;
}

// A linked track is never a data directory, even when it links a
// directory: uploads would land in the server's own files. A data track
// that nothing was stored in yet is still the data directory.
File Session::dataDirectory() {
    struct stat st;
    if (currentTrack &&
        (isRealDirectory(currentTrack->getPath()) || (currentIsData && lstat(currentTrack->getPath().cString(), &st) != 0)))
        return *currentTrack;
    newTrack("dir", false);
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

void Session::putFileStart(const String& name) {
    if (upload) putFileEnd(-1, 0);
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
        next.parent = openInDataTrack(parts, true, &next.made);
        if (!next.parent) failPath(errno, "Session::putFileStart: fopen", "cannot open file");
        int parent = next.parent.get();
        struct stat st;
        if (fstatat(parent, next.name.cString(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw Exception(ErrorCode::LinkInFileName);
        // The old file under the name stays until the new one is complete.
        String partial = next.name + kPartialSuffix;
        removeTreeAt(parent, partial);
        next.file = UniqueFd(store->withRoom(
            [&] { return openat(parent, partial.cString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }));
        if (!next.file) failPath(errno, "Session::putFileStart: fopen", "cannot open file");
    } catch (const Exception&) {
        next.made.takeBack();
        throw;
    }
    upload = std::move(next);
}

void Session::discardUpload() {
    if (!upload) return;
    upload->file.reset();
    unlinkat(upload->parent.get(), (upload->name + kPartialSuffix).cString(), 0);
    upload->made.takeBack();
    upload.reset();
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
        discardUpload();
        throw;
    }
}

void Session::putFileContinueFromStream(InStream& stream, int64_t length) {
    if (!upload) {
        stream.skip(length);
        throw Exception(ErrorCode::NoOpenFile);
    }
    try {
        copy2(stream, upload->file.get(), length);
    } catch (const Exception&) {
        discardUpload();
        throw;
    }
}

void Session::putFileEnd(int mode, time_t mtime) {
    if (!upload) return;
    Upload done = std::move(*upload);
    upload.reset();
    if (mode >= 0) {
        // Only permission bits: a set-id bit on a spool file would hand out
        // the daemon's rights.
        fchmod(done.file.get(), static_cast<mode_t>(mode) & 0777);
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        futimens(done.file.get(), times);
    }
    done.file.reset();
    int parent = done.parent.get();
    String partial = done.name + kPartialSuffix;
    int renamed = renameat(parent, partial.cString(), parent, done.name.cString());
    if (renamed != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
        // A re-upload replaces a directory tree by the file.
        removeTreeAt(parent, done.name);
        renamed = renameat(parent, partial.cString(), parent, done.name.cString());
    }
    if (renamed != 0) {
        int error = errno;
        unlinkat(parent, partial.cString(), 0);
        done.made.takeBack();
        theLog().log(3, "Session::putFileEnd: rename " + partial + ": " + strerror(error));
        throw Exception(String("cannot store file (") + strerror(error) + ")");
    }
    ++files_;
}

void Session::putFile(InStream& stream, const String& name, int64_t length, int mode, time_t mtime) {
    try {
        putFileStart(name);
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

// An acknowledged track survives a killed daemon: while a command adds to a
// track, what earlier commands stored is held under a name that records
// its size, and start-up repair finishes the track from it.
void Session::putTrack(InStream& stream, int64_t length) {
    if (audioConverter) {
        putConvertedTrack(stream, length);
        return;
    }
    // Never through a link: a linked track is a server file. A finished
    // audio track holds samples, which further encoded bytes would spoil.
    UniqueFd track;
    String held;
    off_t before = -1;  // the track's size before this part; -1: this is its first
    if (currentTrack && !currentTrack->getPath().endsWith(".wav")) {
        const String& path = currentTrack->getPath();
        struct stat st;
        bool exists = lstat(path.cString(), &st) == 0;
        if (!exists || S_ISREG(st.st_mode)) {
            if (exists) before = st.st_size;
            held = acknowledgedTrackName({path, exists ? st.st_size : 0, "raw"});
            if (!exists || rename(path.cString(), held.cString()) == 0)
                track = UniqueFd(open(held.cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        }
    }
    if (!track) {
        stream.skip(length);
        throw Exception("cannot store track");
    }
    auto giveName = [&] {
        if (rename(held.cString(), currentTrack->getPath().cString()) != 0)
            theLog().log(3, "Session::putTrack: rename " + held + ": " + strerror(errno));
    };
    try {
        copy2(stream, track.get(), length);
    } catch (const Exception& e) {
        // The track is left as it was before this part: none before the first.
        track.reset();
        if (before < 0) {
            removeTree(held);
            dropTrack(e.message());
        } else {
            if (truncate(held.cString(), before) != 0)
                theLog().log(3, "Session::putTrack: truncate " + held + ": " + strerror(errno));
            giveName();
        }
        throw;
    }
    giveName();
}

void Session::putConvertedTrack(InStream& stream, int64_t length) {
    bool firstPart = !trackPartial;
    UniqueFd track;
    if (currentTrack) {
        String partial = currentTrack->getPath() + kPartialSuffix;
        if (firstPart) removeTree(partial);
        track = UniqueFd(open(partial.cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!track) {
        stream.skip(length);
        if (firstPart && currentTrack) dropTrack("cannot store track");
        throw Exception("cannot store track");
    }
    trackPartial = true;
    // The encoded input is kept beside the track until it is finished.
    UniqueFd input;
    if (heldInput) {
        input = UniqueFd(open(acknowledgedTrackName(*heldInput).cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (input) audioConverter->copyInputTo(input.get());
    }
    audioConverter->setInput(&stream);
    audioConverter->addInput(length);
    std::optional<Exception> failure;
    try {
        const char* block;
        // After a failed copy the converter still takes the announced input,
        // so that the command stream stays in step.
        while (int n = audioConverter->nextBlock(block)) {
            if (failure) continue;
            try {
                copy(block, track.get(), n);
            } catch (const Exception& e) {
                failure = e;
            }
        }
    } catch (const Exception& e) {
        failure = e;
    }
    audioConverter->setInput(nullptr);
    // A decoder that gives up on a bad start says less than its reason.
    if (firstPart) {
        const std::string& head = audioConverter->head();
        if (std::optional<String> fault = trackStartFault(audioConverter->kind(), head, static_cast<int64_t>(head.size()) == length))
            failure = Exception(*fault);
    }
    if (!failure) {
        holdInput(input);
        return;
    }
    audioConverter->copyInputTo(-1);
    if (firstPart)
        dropTrack(failure->message());
    else
        endFailedTrack();
    throw *failure;
}

// A track whose first part failed leaves nothing behind: no file, no kept
// input, and its number is free again (an info file has its track's).
void Session::dropTrack(const String& reason) {
    theLog().log(3, "Session: " + currentTrack->getName() + " not stored: " + reason);
    audioConverter.reset();
    removeTree(currentTrack->getPath() + kPartialSuffix);
    trackPartial = false;
    if (heldInput) removeTree(acknowledgedTrackName(*heldInput));
    heldInput.reset();
    if (!currentTrack->getName().endsWith(".inf")) --tracks_;
    currentTrack.reset();
    currentTrackNo = tracks_;
}

// A later part that failed ends the track where the parts before it ended:
// it is converted anew from their kept input, as after a killed daemon.
// Without that input it keeps what was converted before the failure.
void Session::endFailedTrack() {
    String partial = currentTrack->getPath() + kPartialSuffix;
    if (UniqueFd track{open(partial.cString(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)}) audioConverter->writeHeader(track.get());
    audioConverter.reset();
    if (heldInput) {
        String held = acknowledgedTrackName(*heldInput);
        String redone = currentTrack->getPath() + ".redone" + kPartialSuffix;
        if (!AudioToWAV::convertFile(heldInput->kind, store->settings().decoders, held, heldInput->bytes, redone) ||
            rename(redone.cString(), partial.cString()) != 0)
            removeTree(redone);
        removeTree(held);
        heldInput.reset();
    }
    finishTrack();
}

// Renames the kept input after what it now holds, or gives it up when it
// no longer follows what the converter took.
void Session::holdInput(UniqueFd& input) {
    audioConverter->copyInputTo(-1);
    if (!heldInput) return;
    String held = acknowledgedTrackName(*heldInput);
    struct stat st;
    if (!input || !audioConverter->inputCopied() || fstat(input.get(), &st) != 0) {
        removeTree(held);
        heldInput.reset();
        return;
    }
    AcknowledgedTrack now{heldInput->track, st.st_size, heldInput->kind};
    if (rename(held.cString(), acknowledgedTrackName(now).cString()) == 0) heldInput = now;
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
        made.takeBack();
        throw;
    }
}

void Session::linkTrack(const String& path, const String& kind) {
    bool wav = kind.equalsIgnoreCase("wav");
    bool cdFormat = false;
    if (wav) {
        try {
            cdFormat = readWavHeader(path).isCDFormat();
        } catch (const Exception&) {
        }
    }
    bool decoded = kind.equalsIgnoreCase("mp3") || kind.equalsIgnoreCase("ogg");
    if (!decoded && (!wav || cdFormat)) {
        newTrack(kind, true);
        if (symlink(path.cString(), currentTrack->getPath().cString()) != 0)
            theLog().log(3, "Session::linkTrack: symlink " + currentTrack->getPath());
        return;
    }
    UniqueFd source(open(path.cString(), O_RDONLY | O_CLOEXEC));
    if (!source) throw Exception("Cannot open track " + path + " on the server");
    InStream stream(source.get(), kCopyBlock);
    newTrack(kind, false);
    struct stat st;
    putTrack(stream, fstat(source.get(), &st) == 0 ? st.st_size : 0);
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
    removeTreeAt(parent.get(), last);
}

void Session::closeAudioTrack() {
    if (!audioConverter) {
        theLog().log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    theLog().debugLog("audioToWAV", "Session::closeAudioTrack()");
    audioConverter->finishInput();
    UniqueFd track(currentTrack && trackPartial
                 ? open((currentTrack->getPath() + kPartialSuffix).cString(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                 : -1);
    if (track) {
        lseek(track.get(), 0, SEEK_END);
        try {
            const char* block;
            while (int n = audioConverter->nextBlock(block)) copy(block, track.get(), n);
        } catch (const Exception&) {
            // the track keeps what was stored; the header still describes it
        }
        audioConverter->writeHeader(track.get());
    }
    if (audioConverter->total() == 0 && currentTrack) {
        dropTrack(noAudioReason(audioConverter->kind()));
        return;
    }
    audioConverter.reset();
    finishTrack();
    if (heldInput) removeTree(acknowledgedTrackName(*heldInput));
    heldInput.reset();
    theLog().debugLog("audioToWAV", "Session::closeAudioTrack() end");
}

// Compared without adding: a client's size may be near the largest number,
// and the sum would overflow.
void Session::finishTrack() {
    if (!trackPartial || !currentTrack) return;
    trackPartial = false;
    String partial = currentTrack->getPath() + kPartialSuffix;
    if (rename(partial.cString(), currentTrack->getPath().cString()) != 0)
        theLog().log(3, "Session::finishTrack: rename " + partial + ": " + strerror(errno));
}

void Session::checkLimit(int64_t more) const {
    int64_t limit = static_cast<int64_t>(store->settings().maxMBytesPerSession) * 1048576;
    if (more < 0 || more > limit - sizeInBytes_) throw Exception(ErrorCode::SessionTooBig);
}

void Session::copy(const char* data, int fd, int64_t length) {
    checkLimit(length);
    if (fd < 0) throw Exception("Session::copy: fd == -1");
    sizeInBytes_ += length;
    store->write(data, static_cast<size_t>(length), fd);
}

// Once the stream's own small buffer is drained, the bytes come straight
// from its descriptor in large blocks, never beyond the upload's end: a
// megabyte piece then costs a few reads and Store writes, not sixty-four.
void Session::copy2(InStream& stream, int fd, int64_t length) {
    int64_t remaining = length;
    try {
        checkLimit(remaining);
        if (fd < 0) throw Exception("Session::copy2: fd == -1");
        copyBuffer.resize(kUploadBlock);
        char* buffer = copyBuffer.data();
        while (remaining > 0) {
            int block = static_cast<int>(std::min<int64_t>(remaining, kUploadBlock));
            auto n = stream.buffered() > 0 ? stream.read(buffer, 0, block)
                                           : stream.readDirect(buffer, static_cast<size_t>(block));
            if (n <= 0) throw Exception(ErrorCode::UploadCutShort);
            remaining -= n;
            sizeInBytes_ += n;
            store->write(buffer, static_cast<size_t>(n), fd);
        }
    } catch (const Exception&) {
        stream.skip(remaining);
        throw;
    }
}
