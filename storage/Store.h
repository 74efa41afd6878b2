// The spool store: the one owner of the spool directory, where every project
// session lives as a sub-directory. It registers open sessions up to
// maxOpenSessions, lets further clients wait in line, accounts the space of
// all sessions and frees old ones when the file system or the quota runs short.
#pragma once

#include "burn/Queue.h"
#include "foundation/File.h"
#include "foundation/Mutex.h"
#include "foundation/String.h"
#include "storage/AudioToWAV.h"
#include "storage/SessionInfo.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Session;
struct Settings;

// The connection on whose behalf a session is opened and which waits in the
// Store's line for a free slot.
class SessionOwner : public ServiceClient {
public:
    virtual int connectionNo() const = 0;
    // Called when the owner has to wait because every slot is taken: a slot
    // held by a client that stays silent may be freed for it.
    virtual void waitsForSlot() {}

protected:
    ~SessionOwner() = default;
};

// A reading of the spool file system; throws when it cannot be taken.
struct SpaceReading {
    int64_t blockSize = 0;
    int64_t blocksAvailable = 0;  // to unprivileged users
    bool noFreeInodes = false;
};
using SpaceSource = std::function<SpaceReading(const String& path)>;
SpaceReading statfsSpace(const String& path);
// Deletes a file or a directory tree without following symbolic links;
// errors are ignored.
void removeTree(const String& path);
// The same for the entry name of the directory dir.
void removeTreeAt(int dir, const String& name);
// Deletes a project tree that the Store has already detached.
using TreeRemover = std::function<void(const String& path)>;

struct StoreSettings {
    String spoolDir;
    int maxOpenSessions = 3;
    bool imageOnTheFly = true;
    int maxMBytesInSpoolDir = 4000;
    int maxMBytesPerSession = 800;
    int reservedMBytes = 100;
    bool removeSessions = false;
    // The image file of each device, in device order.
    std::vector<String> imageFiles;
    // How long a reading of the free space may stand in for a fresh one
    // while it is far from the reserve; writes then cost no system call.
    std::chrono::milliseconds spaceRecheck{1000};

    // The converters' programs.
    AudioDecoders decoders;

    static StoreSettings from(const Settings& settings);
};

class Store : public std::enable_shared_from_this<Store> {
public:
    static constexpr int kSessionNameMax = 64;

    struct Counts {
        int activeCount;
        int sessionsTotal;
        int64_t sizeInKBytes;
        int64_t maxSizeInKBytes;
    };

    // Throws "spoolDir does not exist", "can't stat spoolDir", "can't create
    // imageFile", "can't stat imageFile", "internal error: can't read sessionInfo".
    // Trees left detached by an earlier process are deleted here.
    explicit Store(StoreSettings settings, SpaceSource space = statfsSpace, TreeRemover remover = removeTree);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the session of userPart and sessionId, waiting in line while all
    // slots are taken; isNew replaces an existing project by an empty one.
    std::unique_ptr<Session> createSession(SessionOwner& owner, const String& userPart, const String& sessionId, bool isNew);
    // Removes the connection's registration and its place in the line.
    void unregister(const Session& session);
    // Whether a client waits in the line because every slot is taken.
    bool clientsWaitForSlot() { return waitQueue.size() > settings_.maxOpenSessions; }
    // Throws "Cannot remove an active session.". The project leaves the
    // spool and its accounting at once; its files are deleted after the lock
    // is released, so that other clients' writes never wait for them.
    void removeSession(const String& name);
    // Session ids of the user, at most max, in directory order.
    std::vector<String> listSessions(const String& userPart, int max) const;
    // Zeros when the session does not exist; none when it went while its
    // info file was being read.
    std::optional<SessionCounters> getSessionInfo(const String& userPart, const String& sessionId) const;
    // The only way session data reaches the disk: accounts length, frees
    // space when short, writes every byte to fd.
    void write(const char* data, size_t length, int fd);
    // Runs attempt (a call that makes a file or a directory, with the result
    // and errno of a system call) again after freeing the oldest inactive
    // project for as long as it fails on a full device; throws "out of disk
    // space" or "out of disk space (no free inodes)" when nothing is left to free.
    int withRoom(const std::function<int()>& attempt);

    File sessionPath(const String& name) const;
    const StoreSettings& settings() const { return settings_; }
    Counts counts();

private:
    // Waits in line for a free slot, then opens the session in it.
    std::unique_ptr<Session> createWhenSlotFree(SessionOwner& owner, const SessionOwnerRecord& record, bool isNew);
    // detached: a replaced project's tree, for the caller to delete without the lock.
    std::unique_ptr<Session> createInFreeSlot(SessionOwner& owner, const SessionOwnerRecord& record, bool isNew, String& detached)
        REQUIRES(mutex);
    // The directory name of the owner's session: the cleaned name, or that
    // name with "+" and a number when other owners' sessions hold it; owned
    // tells whether the directory is already the owner's.
    struct NameLookup {
        String name;
        bool owned = false;
    };
    NameLookup findSessionName(const SessionOwnerRecord& record) const;
    bool isActiveLocked(const String& name) const REQUIRES(mutex);
    // Takes the project out of the accounting and renames it out of the way;
    // returns the tree to delete (empty when there is none).
    String detachSessionDir(const String& name) REQUIRES(mutex);
    bool freeSpace(bool fresh = false) REQUIRES(mutex);
    // Without the lock: whether the last reading, fresh and far from the
    // reserve and the quota, covers the writes accounted so far, as
    // freeSpace would find it.
    bool roomVouchedFor() const;
    // After a full device: frees a project even when the reading shows no shortage.
    void makeRoom() REQUIRES(mutex);
    // The directory and the empty info file of a new project.
    void createProjectDir(const String& path, const SessionOwnerRecord& record) REQUIRES(mutex);
    int64_t reservedForImages() const REQUIRES(mutex);
    void removeOldestSession() REQUIRES(mutex);
    int64_t blocksFor(int64_t bytes) const;
    SpaceReading readSpace() REQUIRES(mutex);

    StoreSettings settings_;
    SpaceSource space;
    TreeRemover remover;
    Mutex mutex;
    File spoolDir;
    int activeCount GUARDED_BY(mutex) = 0;
    int sessionsTotal GUARDED_BY(mutex) = 0;
    std::vector<const Session*> activeSessions GUARDED_BY(mutex);  // not owned; null: a free slot
    Queue waitQueue;
    int64_t blockSize = 0;
    int64_t reservedBlocks = 0;
    int64_t maxSizeInKBytes = 0;
    std::vector<bool> imageOnSpoolDevice;

    // Changed by every write without the lock, and under it by everything else.
    std::atomic<int64_t> sizeInKBytes{0};
    // The last reading of the free blocks and the most the writes since then
    // can have used; written under the lock, read by writes without it.
    std::atomic<int64_t> lastAvailable{0};
    std::atomic<int64_t> usedSinceReading{0};
    std::atomic<int64_t> reserve{0};  // reservedBlocks and the images' share at that reading
    // Until when (steady clock ticks) the reading stands in for a fresh one;
    // set to 0 while a reading is taken.
    std::atomic<std::chrono::steady_clock::rep> freshUntil{0};
    bool noFreeInodes GUARDED_BY(mutex) = false;  // at the last reading
};

// The session directory name of a user part and a session id: at most 64
// characters, "/" and "-" of both made "_", joined by "-". Different owners
// may share it; the owner record tells their sessions apart.
String makeSessionName(const String& userPart, const String& sessionId);
// Returns once no writer is writing with a buffer that is not full: spool
// traffic pauses then, so that the disc does not run dry.
void waitWhileWriting();
// The check waitWhileWriting asks, given by the layer that knows the writers;
// without one the spool never pauses.
void setWritingCheck(std::function<bool()> check);

// The process's Store; none while the last build failed.
std::shared_ptr<Store> theStore();
// Builds a new Store from the settings unless they are in error; a failure
// is logged and leaves none.
void rebuildStore(const Settings& settings);
