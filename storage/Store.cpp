/*
 * Manages the spool directory: it opens projects in a limited number of slots, finds the directory
 * that belongs to an owner, and deletes projects on request or to make room. Connections queue in
 * waitQueue; createSession() fills a slot and unregister() empties it. The mutex guards the slots
 * and the project count, while sizeInKBytes is atomic because writes change it without the lock.
 * Deletion mostly has two steps, a quick rename under the lock and the slow removal of the tree
 * after it. The current Store is shared by pointer and replaced as a whole when settings change.
 */
#include "storage/Store.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "storage/Session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {
bool isDotOrDotDot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// A project being deleted is renamed to this prefix, the process id and a
// number. Without a "-" the name is no session name: no listing shows it.
constexpr std::string_view kDetachedPrefix = ".removing.";
// Shared by all Stores of the process, so that two of them, old and new, never choose the same
// name for a detached project.
std::atomic<unsigned> detachedCount{0};

bool isDetached(std::string_view name) { return name.starts_with(kDetachedPrefix); }

// Repeats attempt (a system call's result and errno) while it fails on a
// full device, after makeRoom has freed a project each time.
int retryWhileFull(const std::function<int()>& attempt, const std::function<void()>& makeRoom) {
    // Ends with a success, with an error other than a full device, or with an exception from
    // makeRoom. The attempt must leave errno as the failing call set it, and must be repeatable.
    for (;;) {
        int result = attempt();
        if (result >= 0 || (errno != ENOSPC && errno != EDQUOT)) return result;
        makeRoom();
    }
}

// The closing dot keeps process 12 from taking ".removing.123.1" for its own.
String detachedPrefixOfThisProcess() { return String(kDetachedPrefix) + static_cast<long long>(getpid()) + "."; }

// limit bounds the whole name, not the part added. A "/" would lead out of the spool directory,
// and a "-" would be mistaken for the separator between user part and session id.
void appendCleaned(std::string& name, std::string_view text, size_t limit) {
    for (char c : text) {
        if (name.size() >= limit) break;
        name.push_back(c == '/' || c == '-' ? '_' : c);
    }
}

Mutex storeLock;
// Never destroyed: threads may still ask for it while exit() runs.
std::shared_ptr<Store>& currentStore GUARDED_BY(storeLock) = *new std::shared_ptr<Store>;
}  // namespace

// Gathers what a Store needs into one value of its own. The image files keep the order of the
// drive table, and the Store's imageOnSpoolDevice uses the same index.
StoreSettings StoreSettings::from(const Settings& current) {
    const SpoolSettings& spool = current.spool;
    StoreSettings settings;
    settings.spoolDir = spool.spoolDir;
    settings.maxOpenSessions = spool.maxOpenSessions;
    settings.imageOnTheFly = current.burn.imageOnTheFly;
    settings.maxMBytesInSpoolDir = spool.maxMBytesInSpoolDir;
    settings.maxMBytesPerSession = spool.maxMBytesPerSession;
    settings.reservedMBytes = spool.reservedMBytes;
    settings.removeSessions = spool.removeSessions;
    for (const Device& device : current.drives.table) settings.imageFiles.push_back(device.imageFile);
    settings.decoders = {current.tools.soxPath, current.tools.mpg123Path, current.tools.mpg123Args, current.tools.ogg123Path};
    return settings;
}

// User "a-b" with id "c/d" gives "a_b-c_d". The user part stops one short of the maximum, so the
// separator always fits; a very long one leaves no room for the id. Different owners can therefore
// get the same name, which findSessionName() sorts out by the owner records.
String makeSessionName(const String& userPart, const String& sessionId) {
    std::string name;
    appendCleaned(name, userPart.view(), Store::kSessionNameMax - 1);
    name.push_back('-');
    appendCleaned(name, sessionId.view(), Store::kSessionNameMax);
    return String(std::move(name));
}

namespace {
// Every upload asks at every write: they ask together, and only
// setWritingCheck waits for them.
SharedMutex writingCheckLock;
// Never destroyed: an upload may still ask while exit() runs.
std::function<bool()>& writingCheck GUARDED_BY(writingCheckLock) = *new std::function<bool()>;

// The check runs with the shared lock held, so once setWritingCheck() returns, no thread is still
// inside the old one. No check set means that nobody has to wait.
bool writerStarving() {
    SharedGuard guard(writingCheckLock);
    return writingCheck && writingCheck();
}
}  // namespace

// Must not be called from within a check, which holds the same lock shared. An empty function
// switches the waiting off.
void setWritingCheck(std::function<bool()> check) {
    ExclusiveGuard guard(writingCheckLock);
    writingCheck = std::move(check);
}

void waitWhileWriting() {
    while (writerStarving()) sleep(1);
}

// Each entry is reached relative to its parent's open descriptor and links are deleted, not
// followed, so the deletion stays inside the tree. The wait comes before each entry, so that a
// long deletion pauses when a writer begins to starve. Failures are not reported: what cannot be
// deleted stays, and so do the directories above it.
void removeTreeAt(int dir, const String& name) {
    waitWhileWriting();
    struct stat st;
    if (fstatat(dir, name.cString(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(dir, name.cString(), 0);
        return;
    }
    // O_NOFOLLOW makes this fail if the directory was exchanged for a link since it was looked at.
    int fd = openat(dir, name.cString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DirHandle entries{fdopendir(fd)};
    if (!entries) {
        // Only a successful fdopendir() takes over the descriptor.
        close(fd);
        return;
    }
    while (dirent* entry = readdir(entries.get()))
        if (!isDotOrDotDot(entry->d_name)) removeTreeAt(dirfd(entries.get()), entry->d_name);
    // Closes the directory, descriptor included, before it is removed itself.
    entries.reset();
    unlinkat(dir, name.cString(), AT_REMOVEDIR);
}

// An absolute path ignores the directory given; a relative one starts at the working directory.
void removeTree(const String& path) { removeTreeAt(AT_FDCWD, path); }

// Checks the spool directory, derives the limits, then repairs and counts each project found. A
// failure throws, so a Store that exists has a readable spool directory and usable limits.
Store::Store(StoreSettings settings, SpaceSource spaceSource, TreeRemover treeRemover)
    : settings_(std::move(settings)), space(std::move(spaceSource)), remover(std::move(treeRemover)), spoolDir(settings_.spoolDir) {
    // Opened first: a missing directory would otherwise surface as a failed
    // space reading or image file.
    DirHandle dir{opendir(spoolDir.getPath().cString())};
    if (!dir) throw Exception("spoolDir does not exist");
    activeSessions.assign(std::max(0, settings_.maxOpenSessions), nullptr);
    SpaceReading reading = readSpace();
    blockSize = reading.blockSize;
    if (blockSize <= 0) throw Exception("can't stat spoolDir");
    // For example 100 MB reserved at a block size of 4096 bytes are 25600 blocks.
    reservedBlocks = static_cast<int64_t>(settings_.reservedMBytes) * 1048576 / blockSize;
    maxSizeInKBytes = static_cast<int64_t>(settings_.maxMBytesInSpoolDir) * 1024;

    size_t devices = std::min<size_t>(settings_.imageFiles.size(), Config::kMaxDevices);
    imageOnSpoolDevice.assign(devices, false);
    if (!settings_.imageOnTheFly) {
        for (size_t j = 0; j < devices; ++j) {
            const String& imageFile = settings_.imageFiles[j];
            // Creating the file now shows at start-up that the image can be written, and gives
            // stat() a file whose device it can tell.
            int fd = open(imageFile.cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) throw Exception("can't create imageFile");
            close(fd);
            struct stat image, spool;
            if (stat(imageFile.cString(), &image) != 0) throw Exception("can't stat imageFile");
            if (stat(spoolDir.getPath().cString(), &spool) != 0) throw Exception("can't stat spoolDir");
            theLog().log(3, String("imageFileDevice = ") + static_cast<long long>(image.st_dev) +
                                ", spoolDirDevice = " + static_cast<long long>(spool.st_dev));
            imageOnSpoolDevice[j] = image.st_dev == spool.st_dev;
            // An image on the spool's device takes space from the projects, so one full session is
            // set aside for each such drive. With 10000 MB of spool, 700 MB per session and two
            // such drives, 10240000 KB shrink to 8806400 KB.
            if (imageOnSpoolDevice[j]) maxSizeInKBytes -= static_cast<int64_t>(settings_.maxMBytesPerSession) * 1024;
        }
    }

    String ownDetached = detachedPrefixOfThisProcess();
    std::vector<String> leftovers;
    while (dirent* entry = readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        String path = sessionPath(entry->d_name).getPath();
        if (isDetached(entry->d_name)) {
            // This process's own are being deleted by the thread that detached them.
            if (!std::string_view(entry->d_name).starts_with(ownDetached.view())) leftovers.push_back(path);
            continue;
        }
        // Other directories and files in the spool directory are left alone and counted nowhere.
        if (!isSessionDir(path)) continue;
        ++sessionsTotal;
        // No session of this Store is open yet: an upload's partial file is a dead daemon's.
        sizeInKBytes += repairSession(path, settings_.decoders);
    }
    // Deleted only after the loop, so that the directory does not change while it is being read.
    for (const String& path : leftovers) remover(path);
    theLog().log(3, String("sessionsTotal=") + sessionsTotal + ", sizeInKBytes = " + static_cast<long long>(sizeInKBytes) +
                        ", reservedBlocks = " + static_cast<long long>(reservedBlocks));
}

// The queue entry stays after success: it stands for the open session until unregister() removes
// it. Ranks thus count open sessions as well as waiting connections. With three slots, ranks 0 to
// 2 can go on and rank 3 has to wait.
std::unique_ptr<Session> Store::createSession(SessionOwner& owner, const String& userPart, const String& sessionId, bool isNew) {
    waitQueue.push(owner.connectionNo());
    try {
        if (waitQueue.getRank(owner.connectionNo()) >= settings_.maxOpenSessions) owner.waitsForSlot();
        return createWhenSlotFree(owner, {userPart, sessionId}, isNew);
    } catch (...) {
        // Without a session no unregister() will follow, so the entry has to go here or it would
        // hold up those behind it.
        waitQueue.remove(owner.connectionNo());
        throw;
    }
}

std::unique_ptr<Session> Store::createWhenSlotFree(SessionOwner& owner, const SessionOwnerRecord& record, bool isNew) {
    // A true result means that the wait was given up, not that the slot is free. maxOpenSessions -
    // 1 is the last rank that fits into the slots.
    if (waitForService(owner, waitQueue, settings_.maxOpenSessions - 1, owner.connectionNo()))
        throw Exception(ErrorCode::SessionWaitCancelled);
    String detached;
    std::unique_ptr<Session> session;
    {
        MutexGuard guard(mutex);
        session = createInFreeSlot(owner, record, isNew, detached);
    }
    // The old project has already lost its name, so its files can be deleted without holding up
    // others at the mutex.
    if (!detached.isEmpty()) remover(detached);
    return session;
}

// Looks through the base name and its numbered forms for the directory whose owner record matches.
// If "a_b-1" belongs to user "a-b", user "a_b" with id "1" gets "a_b-1+2", and finds it again
// later by its record. When none matches, the first name not held by another owner is returned
// with owned false; nothing is created.
Store::NameLookup Store::findSessionName(const SessionOwnerRecord& record) const {
    String base = makeSessionName(record.userPart, record.sessionId);
    std::optional<std::vector<String>> entries = directoryEntries(spoolDir.getPath());
    if (!entries) throw Exception("can't open spoolDir");
    std::vector<String> othersNames;
    for (const String& entry : *entries) {
        std::string_view name = entry.view();
        bool candidate = entry == base;
        size_t baseLength = base.view().size();
        // At least one digit must follow the "+", so "a_b-1+" and "a_b-1+x" are no forms of
        // "a_b-1".
        if (!candidate && name.starts_with(base.view()) && name.size() > baseLength + 1 && name[baseLength] == '+') {
            std::string_view number = name.substr(baseLength + 1);
            candidate = number.find_first_not_of("0123456789") == std::string_view::npos;
        }
        if (!candidate) continue;
        String path = sessionPath(entry).getPath();
        std::optional<SessionOwnerRecord> owner = readSessionOwner(path);
        // A project kept from before owners were recorded is its name's.
        if (owner ? *owner == record : entry == base) return {entry, true};
        // A directory with neither owner record nor info file does not block its name here;
        // createInFreeSlot() refuses it later.
        if (owner || isSessionDir(path)) othersNames.push_back(entry);
    }
    String name = base;
    for (int number = 2; std::find(othersNames.begin(), othersNames.end(), name) != othersNames.end(); ++number)
        name = base + "+" + number;
    return {name, false};
}

// Runs with mutex held. An existing project is either detached, for a new session, or reopened.
// The detached path goes back to the caller, which deletes it after releasing the lock.
std::unique_ptr<Session> Store::createInFreeSlot(SessionOwner& owner, const SessionOwnerRecord& record, bool isNew, String& detached) {
    String name = findSessionName(record).name;
    if (isActiveLocked(name)) throw Exception(ErrorCode::SessionActive);
    String path = sessionPath(name).getPath();
    bool existing = false;
    if (isSessionDir(path)) {
        if (isNew) {
            detached = detachSessionDir(name);
        } else {
            // Renews the time by which removeOldestSession() chooses, so that a reopened project
            // counts as recently used.
            if (time(nullptr) > 0) utime(path.cString(), nullptr);
            existing = true;
        }
    }
    struct stat st;
    // Something still has the name: an entry that is no project, or an old one that could not be
    // moved or deleted.
    if (!existing && lstat(path.cString(), &st) == 0) throw Exception("Cannot get session directory.");
    // The slot is looked for first: a session built and then dropped here
    // would unregister itself under the lock that is held.
    auto slot = std::find(activeSessions.begin(), activeSessions.end(), nullptr);
    if (slot == activeSessions.end()) throw Exception("internal error in Store::createInFreeSlot");
    if (!existing) createProjectDir(path, record);
    // The session gets a shared pointer to this Store, which therefore outlives a replacement by
    // rebuildStore() for as long as sessions need it.
    auto session = std::make_unique<Session>(shared_from_this(), owner.connectionNo(), name, File(path), !existing);
    // A project from before owners were recorded gets its record on being reopened, so that later
    // lookups no longer depend on its name.
    if (existing && !(readSessionOwner(path) == record) && !writeSessionOwner(path, record))
        theLog().log(1, "cannot record the owner of " + path);
    // Counted only now, after everything that can fail in making the directory.
    if (!existing) ++sessionsTotal;
    *slot = session.get();
    ++activeCount;
    return session;
}

// The slot is emptied before the queue entry goes. The other way round, the next connection could
// be let through and find no free slot.
void Store::unregister(const Session& session) {
    {
        MutexGuard guard(mutex);
        auto slot = std::find(activeSessions.begin(), activeSessions.end(), &session);
        if (slot == activeSessions.end()) {
            theLog().log(3, "internal error in Store::unregister");
        } else {
            *slot = nullptr;
            --activeCount;
        }
    }
    waitQueue.remove(session.ownerConnectionNo());
}

void Store::removeSession(const String& name) {
    String detached;
    {
        MutexGuard guard(mutex);
        if (isActiveLocked(name)) throw Exception(ErrorCode::ActiveSessionRemoval);
        detached = detachSessionDir(name);
    }
    if (!detached.isEmpty()) remover(detached);
}

// Takes a project out of the counts and out of its name; called with mutex held. Returns the path
// that the caller still has to delete, or an empty string when nothing is left to delete.
String Store::detachSessionDir(const String& name) {
    String path = sessionPath(name).getPath();
    if (isSessionDir(path)) {
        // Read before the rename, while the info file is still at this path.
        int64_t size = readSessionSize(path);
        --sessionsTotal;
        // Writes add to it meanwhile without the lock.
        int64_t kept = sizeInKBytes.load();
        // A failed exchange loads the current total into kept, so the subtraction is repeated with
        // it and no write's addition is lost. The total stops at 0: 500 KB less a project of 800
        // KB give 0.
        while (!sizeInKBytes.compare_exchange_weak(kept, std::max<int64_t>(0, kept - size))) {
        }
    }
    theLog().log(3, "remove(" + path + ")");
    struct stat st;
    if (lstat(path.cString(), &st) != 0) return String();
    // Inside the same directory, so the rename moves no data, whatever the project's size.
    String detached = spoolDir.getPath() + "/" + detachedPrefixOfThisProcess() + static_cast<long long>(++detachedCount);
    if (rename(path.cString(), detached.cString()) == 0) return detached;
    // Where it cannot be renamed it is deleted in place, still under the lock,
    // so that no new project of that name mixes with the old files.
    remover(path);
    return String();
}

// Returns at most max session ids, in the order in which the directory is read. An owner record
// gives the id as the owner wrote it; a project without one gives the rest of its name, where
// characters may have been replaced.
std::vector<String> Store::listSessions(const String& userPart, int max) const {
    DirHandle dir{opendir(spoolDir.getPath().cString())};
    if (!dir) throw Exception("can't open spoolDir");
    // An empty id leaves "user-", and a cleaned user part holds no "-", so user "ann" does not
    // match "anna-1".
    String prefix = makeSessionName(userPart, "");
    std::vector<String> ids;
    while (dirent* entry = readdir(dir.get())) {
        if (static_cast<int>(ids.size()) >= max) break;
        std::string_view name = entry->d_name;
        if (isDotOrDotDot(entry->d_name) || isDetached(name)) continue;
        if (std::optional<SessionOwnerRecord> owner = readSessionOwner(sessionPath(entry->d_name).getPath())) {
            if (owner->userPart == userPart) ids.push_back(owner->sessionId);
        } else if (name.starts_with(prefix.view())) {
            ids.emplace_back(name.substr(prefix.length()));
        }
    }
    return ids;
}

// Has three outcomes: zero counters when this owner has no project, the stored counters when there
// is one, and none when the directory has no info file.
std::optional<SessionCounters> Store::getSessionInfo(const String& userPart, const String& sessionId) const {
    NameLookup lookup = findSessionName({userPart, sessionId});
    String path = sessionPath(lookup.name).getPath();
    theLog().log(3, "dir = " + path);
    if (!lookup.owned) return SessionCounters{};
    // Read once from one descriptor: a project replaced in between (by
    // another connection) is either read whole or found gone.
    return readSessionInfoIfPresent(path);
}

// Locks only while room is made, so attempt, often a long write, does not hold up other
// connections. The caller must not hold mutex.
int Store::withRoom(const std::function<int()>& attempt) {
    return retryWhileFull(attempt, [this] {
        MutexGuard guard(mutex);
        makeRoom();
    });
}

// Makes the directory, its empty info file and the owner record, in that order. The caller already
// holds mutex, so room is made directly and not through withRoom().
void Store::createProjectDir(const String& path, const SessionOwnerRecord& record) {
    auto room = [this]() REQUIRES(mutex) { makeRoom(); };
    // Outside the try block: if mkdir() fails, the directory is not this call's and must not be
    // removed.
    if (retryWhileFull([&] { return ::mkdir(path.cString(), 0700); }, room) != 0)
        throw Exception(String("internal error: Cannot create infofile. (") + strerror(errno) + ")");
    try {
        String info = path + "/" + kInfoFileName;
        // From here on isSessionDir() recognises the directory as a project.
        int fd = retryWhileFull([&] { return open(info.cString(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }, room);
        if (fd < 0) throw Exception(String("internal error: Cannot create infofile. (") + strerror(errno) + ")");
        close(fd);
        // A missing owner record does not stop the session; the project is then found by its base
        // name alone.
        if (retryWhileFull([&] { return writeSessionOwner(path, record) ? 0 : -1; }, room) != 0)
            theLog().log(1, "cannot record the owner of " + path + ": " + strerror(errno));
    } catch (const Exception&) {
        // A half-made directory would otherwise block its name for every later attempt.
        removeTree(path);
        throw;
    }
}

// Deletes the closed project whose directory has the oldest modification time, and throws when
// there is none, which ends the retries of a caller waiting for room. Needs mutex, since open
// projects are told by their slots.
void Store::removeOldestSession() {
    DirHandle dir{opendir(spoolDir.getPath().cString())};
    if (!dir) throw Exception("can't open spoolDir");
    String candidate;
    time_t oldest = 0;
    bool found = false;
    while (dirent* entry = readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name) || isDetached(entry->d_name) || isActiveLocked(entry->d_name)) continue;
        String path = sessionPath(entry->d_name).getPath();
        struct stat st;
        if (!isSessionDir(path) || stat(path.cString(), &st) != 0) continue;
        if (!found || st.st_mtime < oldest) {
            candidate = entry->d_name;
            oldest = st.st_mtime;
            found = true;
        }
    }
    if (!found) throw Exception(noFreeInodes ? "out of disk space (no free inodes)" : "out of disk space");
    // Deleted at once: the next reading of the free space must see the blocks.
    String detached = detachSessionDir(candidate);
    if (!detached.isEmpty()) remover(detached);
}

// Needs mutex. Empty slots hold null and are passed over.
bool Store::isActiveLocked(const String& name) const {
    return std::any_of(activeSessions.begin(), activeSessions.end(),
                       [&](const Session* session) { return session && session->name() == name; });
}

File Store::sessionPath(const String& name) const { return File(spoolDir.getPath() + "/" + name); }

// The lock makes the two counts fit together; the size may still move meanwhile, as writes do not
// take it.
Store::Counts Store::counts() {
    MutexGuard guard(mutex);
    return {activeCount, sessionsTotal, sizeInKBytes, maxSizeInKBytes};
}

// Hands out a share of its own, so a caller can go on using its Store after another has replaced
// it. The result may be null when no Store could be built.
std::shared_ptr<Store> theStore() {
    MutexGuard guard(storeLock);
    return currentStore;
}

void rebuildStore(const Settings& settings) {
    // Settings in error keep the Store that was built from the last good ones.
    if (theConfig().statusLevel() >= 100) return;
    std::shared_ptr<Store> store;
    try {
        // Built before storeLock is taken, because scanning and repairing the spool directory can
        // take long and theStore() would wait all that time.
        store = std::make_shared<Store>(StoreSettings::from(settings));
    } catch (const Exception& e) {
        theLog().log(1, e.message());
    }
    MutexGuard guard(storeLock);
    // After a failed build the pointer is null, so theStore() returns none until a later rebuild
    // succeeds.
    currentStore = std::move(store);
}
