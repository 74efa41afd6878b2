// The command server of one client connection: greeting, the command loop,
// the reply lines and the bookkeeping of one final reply per command.
// The command words themselves live in the command table (Commands.cpp).
// Its own burn job reports to it; the burn path itself is in burn/.
#pragma once

#include "burn/BurnOptions.h"
#include "burn/JobReporter.h"
#include "burn/WriterJob.h"
#include "daemon/ProjectRecording.h"
#include "foundation/File.h"
#include "foundation/Mutex.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "storage/Session.h"
#include "storage/Store.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A field of the record files (connects, sessions, CDinfos), which separate
// their fields by single blanks.
String recordField(const String& text);

class Server : public SessionOwner, public JobReporter, public JobRecorder {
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
    void sendTagged(const char* tag, const String& text) override;
    // A status line that starts with a code instead of a tag; clients of
    // protocol 5 and above see the writer as "W" + n.
    void sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer = std::nullopt) override;
    // Closes a command that owes no reply (cancel outside a job, for one).
    void endWithoutReply();

    // Stores the current line for diagnosis below logDir/lineStr.
    void saveLineStr();

    int connectionNo() const override { return connectionNo_; }
    // Another client waits for a session slot: one held by a client silent
    // past idleTimeout is freed.
    void waitsForSlot() override;
    const String& peerName() const { return peerName_; }
    const String& user() const { return user_; }
    bool loggedIn() const { return !(passwordHash == "unknown"); }
    BurnOptions& burnOptions() { return options; }

    // Waiting in a line (for a session slot, or as the own burn job): hints,
    // offline state, and a look at the client's input that tells whether the
    // wait is to be cancelled.
    void sendHint(const String& text) override { sendTagged("HINT", text); }
    bool isQuiet() const override { return quiet; }
    void sendWriterStatus() override {}
    bool waitForInput(int milliseconds, int wakeFd) override;
    bool filterCancel(bool poll) override;

    // The reporter of the own burn job.
    void writerReserved(bool offline) override;
    void sendNotice(const char* tag, const String& text) override { sendTagged(tag, text); }
    void goOffline() override { quiet = true; }
    bool readsClient() const override { return true; }
    std::optional<String> readLine() override;
    void dropLine() override { pendingLine = false; }
    bool isCommandCancelled() override;
    // The records of a finished job of this connection's orders.
    void recordJob(const WriterJob& job, const String& kind, const String& result) override;

    // Process-wide: applies the settings now, or when the last command server
    // ends; true when now.
    static bool reloadWhenIdle();
    static int openConnections();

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
    // Whether this edition's jobs read DVD media info and honour write-protection keys.
    virtual bool fullInspection() const { return false; }
    // Whether this edition's jobs write and blank DVDs.
    virtual bool writesDVD() const { return false; }
    // Throws "Not logged in." unless a login has succeeded.
    void requireLogin() const;
    // Throws "file name contains /../" when a component of path is "..".
    static void checkFileName(const String& path);

    // The ISO preparer text as this edition writes it.
    virtual String copyString(const String& text) const { return text; }
    // Throws "no open session" without one.
    Session& requireSession();

    // The upload of one file in pieces; the local-file variant overrides them.
    virtual void putFileStart(const String& name, const std::optional<String>& localPath);
    // Takes size bytes from the connection and answers the command.
    virtual void putFileContinue(InStream& stream, int64_t size);
    virtual void putFileEnd(int mode, time_t mtime);
    // Before the session closes or changes: an upload held outside the
    // session is dropped, as an open session file is.
    virtual void abandonUpload() {}
    // Closes the open session; an upload that was never ended leaves the
    // name as it was.
    void endSession() {
        abandonUpload();
        session.reset();
    }
    // Runs an order on the open session, closes the session whatever the
    // order did, and answers "OK cdrecord success" when it went well.
    void runSessionOrder(const std::function<void()>& order);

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

    // The burn commands: each runs one order of jobs from burn/.
    void burnSession();
    void createImage();
    void blank();
    void burnCopy();
    // What the connection's jobs work with, the options taken as they are now.
    JobSetup jobSetup();
    // The same with the open session's tracks; throws "no open session",
    // "empty session".
    JobSetup sessionJobSetup();

    Connection& connection;  // owned by the connection thread
    InStream& in;            // the connection's command stream
    int connectionNo_ = 0;
    time_t startTime;
    int openCommands = 0;
    std::atomic<bool> quiet{false};  // a worker job of an order sets it when the client goes offline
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
    // Taken anew as each command begins, so that a command reads one set of
    // settings from its first line to its final reply; never null.
    std::shared_ptr<const Settings> settings_;
    const Settings& settings() const { return *settings_; }
    std::unique_ptr<Session> session;
    // A session opened without an id or a login: deleted again when the
    // connection ends or opens a session of another name.
    struct TemporarySession {
        String name;
        SessionOwnerRecord owner;
    };
    std::optional<TemporarySession> temporarySession;
    time_t sessionOpened = 0;
    // While open, the project lines are recorded instead of executed.
    std::unique_ptr<ProjectRecording> projectFile;
    // The jobs of an order name their logs from several threads.
    ToolLogNames logNames{user_, startTime};

private:
    void openSessionCommand(bool isNew);
    // Logs a failed login with the peer and waits as long as the peer's failures ask.
    void delayFailedLogin(const String& name, const String& reason);
    // Whose sessions the connection works on: the login name, or ":" and
    // the name formed from the client's reports.
    String sessionUserPart() const;
    // The connection number as the id of a session opened without one.
    String connectionSessionId() const;
    bool ownsSessionId(const String& id) const;
    // The 711 progress and 710 digest lines of a server file or tree.
    void sendDigests(const String& path, const String& sessionPath);
    // Records a project line instead of running it; closes the recording
    // before any other command but list.
    bool recordProjectLine();
    void recordConnection() const;
    void greet();
    // Waits for the next command line; false when the client, silent past
    // idleTimeout, had to make room for another or stayed silent too long.
    bool awaitLine();
    int wakeFd = -1;  // ends the wait of awaitLine for another client
    bool dismissedWhileIdle = false;
    void splitAndDecode();
    void logCommand() const;
    void writeReply(std::string_view prefix, const String& text);
    // reply: a final reply, which an upload command may hold back.
    void writeLine(const String& text, bool reply = false);
    void flushReplies();
    std::optional<std::string> greetingBatch;  // collects the greeting while it is built
    // The final replies of upload commands wait here while the client's next
    // commands are already at hand, and leave together before the server
    // reads the connection again or sends anything else.
    bool holdReplies = false;
    std::string heldReplies;
    // What a command leaves for after its final reply (the records of its
    // own burn jobs): done before the next line is read, so a client that
    // sends one more command finds it done.
    std::vector<std::function<void()>> afterReply;
    void runAfterReply();
    const Command* findCommand() const;
    static std::span<const Command> commandTable();
};

// The command servers of the class tree; the subclasses override the
// operations that depend on the edition's features.
class DVDplusRW : public Server {
public:
    using Server::Server;

    // "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD-R-DL", "DVD+R-DL", "BD-R",
    // "BD-RE" for every type each writer can write, blank-separated; empty
    // without DVD or BD writers.
    String getSupportedMedia() const;

protected:
    void noSupport(const String& feature) override;
    bool writesDVD() const override { return true; }
};

class ServerPro : public DVDplusRW {
public:
    using DVDplusRW::DVDplusRW;
    ~ServerPro() override;

protected:
    void sendFeatureHints() override;
    void sendWriterStatus() override;
    // Discs written with a write-protection key are only written again for that key.
    bool fullInspection() const override { return true; }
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
