// The command server of one client connection: greeting, the command loop,
// the reply lines and the bookkeeping of one final reply per command.
// The command words themselves live in the command table (Commands.cpp).
#pragma once

#include "burn/JobReporter.h"
#include "daemon/BurnOptions.h"
#include "foundation/File.h"
#include "foundation/Mutex.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "storage/Session.h"
#include "storage/Store.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class Cdrecord;
class DvdWriter;
class Process;
class Thread;
struct Device;
struct MediumInfo;
struct WriterSlot;

class Server : public SessionOwner, public JobReporter {
public:
    static constexpr int kLineMax = 1024;    // a longer command line is cut; its rest is the next line
    static constexpr int kReplyMax = 8190;
    static constexpr int kWords = 6;         // the command word and up to five arguments

    explicit Server(Connection& connection);
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Greeting, then commands until quit or the end of input.
    void run();
    // Reads and executes one command line.
    void handleLine();
    void dispatch();

    // The command's one final reply; texts are cut at the first line feed.
    void sendOK(const String& text = String());
    void sendERR(const String& text);
    // An intermediate line "TAG text"; CDRECORD and MKISOFS lines only when
    // the client asked for them.
    void sendTagged(const char* tag, const String& text);
    // A status line that starts with a code instead of a tag.
    void sendNumbered(int code, const String& text, int logLevel);
    // Closes a command that owes no reply (cancel outside a job, for one).
    void endWithoutReply();

    // Stores the current line for diagnosis below logDir/lineStr.
    void saveLineStr();

    int connectionNo() const override { return connectionNo_; }
    const String& peerName() const { return peerName_; }
    const String& user() const { return user_; }
    bool loggedIn() const { return !(passwordHash == "unknown"); }
    BurnOptions& burnOptions() { return options; }

    // The name of the next tool output log of this connection (the caller adds the ending).
    String nextLogName() override;
    void sendToolLine(const char* tag, const String& line) override { sendTagged(tag, line); }

    // Waiting in a line: hints, offline state, and a look at the client's
    // input that tells whether the wait is to be cancelled.
    void sendHint(const String& text) override { sendTagged("HINT", text); }
    bool isQuiet() const override { return quiet; }
    void sendWriterStatus() override {}
    bool waitForInput(int milliseconds, int wakeFd) override;
    bool filterCancel(bool poll) override;

    // Process-wide: applies the settings now, or when the last command server ends.
    static void reloadWhenIdle();
    static int openConnections();

    // A job's hold on a drive: waits in the lines of the writer queues until
    // the id heads one and reserves that drive for the calling thread.
    // Throws "waiting for writer cancelled" ("reader" for a negative id).
    void reserveDevice(int id);
    // With a writer reserved: waits for a disc that the job accepts. Throws
    // "reservation cancelled" or "reservation timeout".
    void waitForMedium();

    // One entry of the command table; matched without regard to case.
    struct Command {
        const char* name;
        void (Server::*handler)();
    };

protected:
    // The feature HINT lines of the greeting.
    virtual void sendFeatureHints();
    // Called by setMedium for a medium other than CD-R and CD-RW: throws
    // unless this edition writes it.
    virtual void noSupport(const String& feature);
    // Throws "Not logged in." unless a login has succeeded.
    void requireLogin() const;
    // Throws "file name contains /../" when a component of path is "..".
    static void checkFileName(const String& path);

    // Polling during a long command that does not wait for a writer: true
    // when the client sent "cancel"; any other line stays pending.
    bool isCommandCancelled();

    // The writer slot of the calling thread and its drive; both throw
    // "Internal error: Has no writer".
    WriterSlot& ownSlot();
    const Device& ownDevice();
    // Sends the reservation message file's lines, filled in for the writer.
    void notifyReservation();
    // The medium inspection of the own writer (cdrecord and the verify program).
    void load();
    void eject();
    // True when no usable disc is in the writer; may open an empty tray so
    // that a disc can be put in.
    bool noDisc(bool ejectIfEmpty);
    void readAtip();
    // Throws "invalid session offset".
    void readMultisessionInfo();
    void readTOC();
    void readISOHeader();
    // Whether the job may write the disc in the writer; a refused disc is ejected.
    virtual bool isMediumOK();
    // The ISO preparer text as this edition writes it.
    virtual String copyString(const String& text) const { return text; }
    // cdrecord for the own writer, writing what it learns into medium when given.
    Cdrecord cdrecord(MediumInfo* medium = nullptr);
    // Refuses (and ejects) a disc of another type than the job asked for.
    bool isOtherMedium();
    // Throws "no open session" without one.
    Session& requireSession();

    // The upload of one file in pieces; the local-file variant overrides them.
    virtual void putFileStart(const String& name, const std::optional<String>& localPath);
    // Takes size bytes from the connection and answers the command.
    virtual void putFileContinue(InStream& stream, int64_t size);
    virtual void putFileEnd(int mode, time_t mtime);
    // Before the session closes or changes: an upload held outside the
    // session keeps the bytes sent so far, as an open session file does.
    virtual void abandonUpload() {}
    // Closes the open session, keeping what an upload in progress has sent.
    void endSession() {
        abandonUpload();
        session.reset();
    }

    // Arguments of the current command, decoded; n counts those after the command word.
    int argCount() const { return argCount_; }
    const String& arg(int i) const { return words[i]; }
    const String& commandWord() const { return words[0]; }
    // The argument as a decimal integer (an optional "-" and digits only).
    std::optional<int> intArg(int i) const;
    // Drops a clear password from the argument and the command line when the
    // command that got it ends, whichever way it ends.
    struct ForgetArgument {
        Server& server;
        int index;
        ~ForgetArgument() {
            server.words[index] = String();
            server.line = String();
        }
    };

    // The command handlers (the command table names them).
    void noop();
    void quitCommand();
    void setProtocol();
    void systemCommand();
    void userCommand();
    void ignoreCommand();
    void login();
    void changePassword();
    void newAccount();

    void resetOptions();
    // The option commands that only switch a flag on.
    template <bool BurnOptions::*flag> void setFlag() {
        options.*flag = true;
        sendOK();
    }
    void setShowCdrecord();
    void setShowMkisofs();
    void setCopies();
    void setSpeed();
    void setVerify();
    void setOverburn();
    void setMedium();
    void setVolumeID();
    void setBootImage();
    void setAcceptKey();
    void setWriteProtection();
    void setWaitForEmptyCD();
    void setWriter();
    void setProjectInfo();
    // cancel and the acceptance commands outside a job that waits.
    void noReplyCommand();

    void newSession();
    void openSession();
    void closeSession();
    void listSessions();
    void getSessionInfo();
    void saveProject();
    void loadProject();
    void listProjects();
    void putFileCommand();
    void putFileStartCommand();
    void putFileContinueCommand();
    void putFileEndCommand();
    void putDummy();
    void putTrack();
    void mkdirCommand();
    void removeCommand();
    void linkFile();
    void linkTrack();
    void listCommand();
    void statCommand();

    // Image creation (for the writer the calling thread holds, if any).
    // Reads the session's tracks once, so that the jobs of an order share
    // them without walking the session; throws "empty session" without any.
    void takeTracks();
    // The first track: the data tree of a data session.
    const String& dataDirectory() const;
    // Whether that first track is a directory tree (not audio or an image).
    bool isDataSession() const;
    // Adds the mkisofs arguments and starts it in the session's data directory.
    void buildMkisofsArgs(Process& mkisofs);
    void run_mkisofs();
    void freeImageFile();
    void createImage();
    void createISOImage();
    // CD writing on the writer the calling thread holds.
    void run_cdrecord();
    void run_cdrecord2(bool closeCD);
    void handleCdrecordLine(Cdrecord& tool, const String& line, WriterSlot& slot);
    // The gracetime setting, only when it was set away from its default.
    static std::optional<int> changedGracetime();
    // Blanking, reading and verifying.
    void blank();
    void blankOrder(const String& commandLine);
    virtual void run_cdrecordBlank(const String& mode);
    // The DVD step of a burn job; throws where this edition writes no DVDs.
    virtual void prepareDVD();
    void run_readcd();
    void verify();
    // A burn order: one job on this thread and a Worker per further
    // writer, all taking copies from the order's counter; one reply at the end.
    void burnSession();
    // The job's id in the lines of every writer for its medium and speed, and out of all of them.
    void enqueue(int id);
    void removeAll(int id);
    // The medium option, which the polling of another job of the order may change.
    String acceptedMedium() const;
    void burnOrder();
    void burnJob(int id);
    void jobAtWriter();
    void copyLoop();
    // The job's lines in the record files, the history and the error mail;
    // jobs of all connections write them one at a time.
    void recordJob(const String& kind, const String& result);

    Connection& connection;  // owned by the connection thread
    InStream& in;            // the connection's command stream
    Thread* thread;          // the creating thread: only it writes tagged lines
    int connectionNo_ = 0;
    time_t startTime;
    int openCommands = 0;
    std::atomic<bool> quiet{false};  // a worker job sets it when the client goes offline
    bool pendingLine = false;
    bool quit = false;
    String line;
    std::array<String, kWords> words;
    int argCount_ = 0;
    unsigned bytesReceived = 0;
    String peerName_{"unknown"};
    String systemName{"unknown"}, userID{"unknown"}, clientUserName{"unknown"};
    String user_{"unknown"}, passwordHash{"unknown"};
    bool identityIsAccount = false;  // the name formed from the client's reports is an account's
    bool showCdrecord = false, showMkisofs = false;
    BurnOptions options;
    std::unique_ptr<Session> session;
    // A session opened without an id or a login: deleted again when the
    // connection ends or opens a session of another name.
    std::optional<String> temporarySession;
    time_t sessionOpened = 0;
    // While open, the project lines are recorded instead of executed.
    FileHandle projectFile;
    std::atomic<int> logCount{0};  // the jobs of an order name their logs from several threads
    // The acceptance options, which the polling of one job of an order
    // changes while its other jobs inspect their discs.
    mutable Mutex acceptanceLock;
    // The tray is opened and closed before a verify, unless the writing
    // tool has reloaded it itself; the jobs of an order verify on several threads.
    std::atomic<bool> reloadTray{true};
    // The session's track files, in order, as the current order or image found them.
    std::vector<String> sessionTracks;
    // The running order; copiesLeft and copiesDone change under the copies lock.
    time_t orderTime = 0;
    int copiesDone = 0;
    int copiesLeft = 0;

private:
    class Worker;
    void workerFinished();
    std::mutex workersMutex;
    std::condition_variable workersChanged;
    int workersRunning = 0;

    void openSessionCommand(bool isNew);
    // Logs a failed login with the peer and waits as long as the peer's failures ask.
    void delayFailedLogin(const String& name, const String& reason);
    // Whose sessions the connection works on: the login name, or ":" and
    // the name formed from the client's reports.
    String sessionUserPart() const;
    // Gives the drive's device file to the daemon's user when it cannot use it.
    void prepareDevice(int writer);
    // The 711 progress and 710 digest lines of a server file or tree.
    void sendDigests(const String& path, const String& sessionPath);
    // Records a project line instead of running it; closes the recording
    // before any other command but list.
    bool recordProjectLine();
    void recordConnection() const;
    void greet();
    // Waits for the next command line; false when the client stayed silent too long.
    bool awaitLine();
    void splitAndDecode();
    void logCommand() const;
    void writeReply(std::string_view prefix, const String& text);
    void writeLine(const String& text);
    std::optional<std::string> greetingBatch;  // collects the greeting while it is built
    const Command* findCommand() const;
    static std::span<const Command> commandTable();
};

// The command servers of the class tree; the subclasses override the
// operations that depend on the edition's features.
class DVDplusRW : public Server {
public:
    using Server::Server;

    // "DVD-R", "DVD-RW", "DVD+R", "DVD+RW" for every type each writer can
    // write, blank-separated; empty without DVD writers.
    String getSupportedMedia() const;

protected:
    void noSupport(const String& feature) override;
    // The medium type and blank state of a DVD in the own writer.
    void run_DVDplusRW_mediainfo();
    void prepareDVD() override;
    // A DVD-RW or DVD+RW in the writer is blanked with growisofs, any other disc with cdrecord.
    void run_cdrecordBlank(const String& mode) override;

private:
    DvdWriter dvdWriter();
};

class ServerPro : public DVDplusRW {
public:
    using DVDplusRW::DVDplusRW;
    ~ServerPro() override;

protected:
    void sendFeatureHints() override;
    void sendWriterStatus() override;
    // Discs written with a write-protection key are only written again for that key.
    bool isMediumOK() override;
    String copyString(const String& text) const override;
    // A client on this machine may name its own copy of the file: when the
    // uploaded bytes are that file's bytes, the file is linked, not stored.
    void putFileStart(const String& name, const std::optional<String>& localPath) override;
    void putFileContinue(InStream& stream, int64_t size) override;
    void putFileEnd(int mode, time_t mtime) override;
    void abandonUpload() override;

private:
    // Stores the bytes matched so far as an ordinary upload.
    void storeMatchedBytes();
    void closeLocalSource();

    int localSource = -1;  // the client's own copy, while every byte sent so far matched
    String targetName;
    String localPath;
    int64_t localSize = 0;
    int64_t compared = 0;
    bool linked = false;
};
