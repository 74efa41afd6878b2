// One open project: its directory in the spool, the files, directories,
// links and tracks uploaded into it, and the counters kept in its info file.
// Owned by the connection that opened it; every stored byte is counted
// against the per-project limit and goes through the Store.
#pragma once

#include "foundation/File.h"
#include "foundation/InStream.h"
#include "foundation/String.h"
#include "foundation/UniqueFd.h"
#include "storage/AudioToWAV.h"
#include "storage/ProjectPath.h"
#include "storage/SessionInfo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class Store;

class Session {
public:
    // Used by the Store only, on the project directory at path: a fresh one
    // starts with zero counters, else they are read from the info file.
    Session(std::shared_ptr<Store> store, int ownerConnectionNo, String name, File path, bool fresh);
    // Finishes an audio track, drops an upload that was never ended, writes
    // the info file and unregisters; with removeSessions the whole project
    // is deleted.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const String& name() const { return name_; }
    int ownerConnectionNo() const { return ownerConnectionNo_; }
    int files() const { return files_; }
    int tracks() const { return tracks_; }
    int64_t sizeInBytes() const { return sizeInBytes_; }

    // Rewrites the info file; a file that cannot be opened is skipped.
    void writeInfo() const;
    // Allocates the next track of a kind and makes it current; audio kinds
    // get their converter unless noConverter. Returns the track number.
    int newTrack(const String& kind, bool noConverter);
    // The tracks in order, for the burn job; none after the last one.
    std::optional<File> firstTrack();
    std::optional<File> nextTrack();

    // An upload is written beside its name and takes the name only when it
    // ends: until then, and whenever it fails, the name stays as it was.
    // A name that is a link is refused here, before any byte is taken.
    void putFileStart(const String& name);
    // A piece that fails drops the whole upload.
    void putFileContinue(const char* data, int64_t length);
    // Takes exactly length bytes from the stream, also when storing fails.
    void putFileContinueFromStream(InStream& stream, int64_t length);
    // Gives the upload its name; a mode of 0 or more is applied with the time.
    void putFileEnd(int mode, time_t mtime);

    // Uploads open side by side, each known by the name it takes when it
    // ends, with the guarantees of the one above. Opening a name that is
    // open starts it afresh; at most kOpenUploadsMax are open at once.
    static constexpr size_t kOpenUploadsMax = 16;
    void openUpload(const String& name);
    // Takes exactly length bytes from the stream; a failure drops the upload.
    void continueUpload(const String& name, InStream& stream, int64_t length);
    void endUpload(const String& name, int mode, time_t mtime);
    // The upload goes without a trace.
    void dropUpload(const String& name);
    void putFile(InStream& stream, const String& name, int64_t length, int mode, time_t mtime);
    void putDummy(const String& text, const String& name, int64_t size, int mode, time_t mtime);
    // Stores length bytes from the stream as content of the current track.
    void putTrack(InStream& stream, int64_t length);
    void linkFile(const String& target, const String& name);
    void linkTrack(const String& path, const String& kind);
    void mkdir(const String& name, int mode, time_t mtime);
    void remove(const String& name);
    void closeAudioTrack();

private:
    // The file being uploaded, open in the directory that holds its name.
    struct Upload {
        std::shared_ptr<const UniqueFd> parent;
        String name;
        UniqueFd file;  // without a name when unnamed, else under the name with kPartialSuffix
        bool unnamed = false;
        // The name was not looked at yet: a link under it is refused when
        // the file would take its place.
        bool nameUnchecked = false;
        MadeDirectories made;
        uint64_t number = 0;  // its place among the uploads started
    };
    // The directory of the last upload, kept open for the next one: a
    // tree's files come directory by directory.
    struct UploadDirectory {
        std::string relative;  // its path in the project, the track first
        dev_t device;
        ino_t inode;
        std::shared_ptr<const UniqueFd> fd;
    };

    // The current data track (a real directory, or one nothing was stored
    // in yet), else a new data track.
    File dataDirectory();
    // The directory that parts lead to in the data track, never through a
    // link; with make, missing ones are made (those below the track noted
    // in made). None and errno on failure.
    UniqueFd openInDataTrack(const std::vector<std::string_view>& parts, bool make, MadeDirectories* made);
    // The directory for an upload, made where missing (noted in made), from
    // the last upload's when it is the same; none and errno on failure.
    std::shared_ptr<const UniqueFd> uploadDirectory(const std::vector<std::string_view>& parts, MadeDirectories& made);
    // Every removal below the track goes through these: the directory kept
    // for the next upload may be among what goes.
    void removeBelowTrack(int dir, const String& name);
    void takeBackMade(MadeDirectories& made);
    DirectoryMaker directoryMaker() const;
    // Throws "file name contains link" for ELOOP, else message and the cause.
    [[noreturn]] static void failPath(int error, const char* logLine, const char* message);
    // Opens the file of an upload under name, unnamed until it ends. With
    // checkName false a link under the name is found only when the upload
    // ends (putFile, whose one reply comes then either way).
    Upload startUpload(const String& name, bool checkName);
    // Ends the single upload that is open and starts the next.
    void replaceUpload(const String& name, bool checkName);
    // Closes and deletes an upload that is no longer among the open ones,
    // and the directories made for it.
    void discardUpload(Upload gone);
    // The directories made for an upload that failed or went are taken back
    // once no upload is open: another may lie in them, unseen while its
    // file has no name.
    void takeBackMadeFor(Upload& gone);
    void takeBackMadeWhenNoneOpen();
    // Gives the upload its name; a mode of 0 or more is applied with the time.
    void finishUpload(Upload done, int mode, time_t mtime);
    // The named upload of name; throws "no open file".
    std::map<String, Upload>::iterator namedUpload(const String& name);
    void copy(const char* data, int fd, int64_t length);
    // Takes exactly length bytes from the stream: what is not stored when
    // it fails is skipped, so that the command stream stays in step.
    void copyFromStream(InStream& stream, int fd, int64_t length);
    void putConvertedTrack(InStream& stream, int64_t length);
    void dropTrack(const String& reason);
    void giveBackUnmadeDataTrack();
    void endFailedTrack();
    void holdInput(UniqueFd& input);
    // Gives the track written so far its own name.
    void finishTrack();
    // Throws "session to big" when more bytes would pass the project limit.
    void checkLimit(int64_t more) const;

    std::shared_ptr<Store> store;
    int ownerConnectionNo_;
    String name_;
    File dir_;
    UniqueFd dirFd;  // the project directory, where every name is resolved
    std::optional<Upload> upload;
    std::optional<UploadDirectory> lastUploadDirectory;
    std::map<String, Upload> namedUploads;
    uint64_t uploadsStarted = 0;
    std::map<uint64_t, MadeDirectories> madeForGone;  // by the number of the upload they were made for
    std::optional<File> currentTrack;
    bool currentIsData = false;  // the current track is a data track
    String checkedDataTrack;     // the path of the last track seen as a real directory
    int currentTrackNo = 0;
    bool trackPartial = false;  // the current converted track's bytes are under its partial name
    std::optional<AcknowledgedTrack> heldInput;  // the current converted track's encoded input kept so far
    int files_ = 0;
    int tracks_ = 0;
    int64_t sizeInBytes_ = 0;
    std::unique_ptr<AudioToWAV> audioConverter;
    std::vector<char> copyBuffer;
};
