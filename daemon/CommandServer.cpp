#include "daemon/CommandServer.h"

#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "config/Reload.h"
#include "config/ServiceAnnouncement.h"
#include "daemon/CommandTable.h"
#include "daemon/FeatureHints.h"
#include "daemon/Records.h"
#include "daemon/SessionCommands.h"
#include "storage/Store.h"
#include "foundation/Version.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Metrics.h"
#include "foundation/TimeText.h"
#include "foundation/Wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
enum class Refusal { ConnectionLimit, ConfigurationError };
LabelledCounter<Refusal, 2> connectionsRefused("quillon_connections_refused_total",
                                               "Command connections turned away after their greeting, by why.", "reason",
                                               {"connection_limit", "configuration_error"});

Mutex connectionsLock;
int openConnectionCount GUARDED_BY(connectionsLock) = 0;
int nextConnectionNo GUARDED_BY(connectionsLock) = 1;
bool reloadPending GUARDED_BY(connectionsLock) = false;
std::atomic<int> lineStrCounter{0};

// A command client waiting in silence for its next line. One silent for
// idleTimeout keeps its connection until another client needs its place
// (the connection limit is reached, or it holds a session slot that
// another client waits for), and at most kIdleBound.
struct IdleClient {
    std::chrono::steady_clock::time_point since;
    int wakeFd;
    bool holdsSession;
    bool pastTimeout GUARDED_BY(connectionsLock) = false;
    std::atomic<bool> dismissed{false};  // set under connectionsLock
};
constexpr std::chrono::hours kIdleBound{24};
// Never destroyed: a client may still be waiting in its thread while
// SIGTERM's exit() runs.
std::vector<IdleClient*>& idleClients GUARDED_BY(connectionsLock) = *new std::vector<IdleClient*>;
int leavingCount GUARDED_BY(connectionsLock) = 0;  // dismissed clients still counted open

// Lets the client go that has been silent longest past idleTimeout (among
// the session holders, when sessionHolder is set). Whether there was one.
bool dismissLongestIdle(bool sessionHolder) REQUIRES(connectionsLock) {
    IdleClient* longest = nullptr;
    for (IdleClient* client : idleClients)
        if (client->pastTimeout && !client->dismissed && (!sessionHolder || client->holdsSession) &&
            (!longest || client->since < longest->since))
            longest = client;
    if (!longest) return false;
    longest->dismissed = true;
    ++leavingCount;
    eventfd_write(longest->wakeFd, 1);
    return true;
}

// Lists a silent client while it lives; at its end, tells whether it was let go.
class IdleListing {
public:
    IdleListing(IdleClient& idle, bool& dismissed) : idle(idle), dismissed(dismissed) {
        MutexGuard guard(connectionsLock);
        idleClients.push_back(&idle);
    }
    ~IdleListing() {
        MutexGuard guard(connectionsLock);
        std::erase(idleClients, &idle);
        dismissed = idle.dismissed;
    }
    IdleListing(const IdleListing&) = delete;
    IdleListing& operator=(const IdleListing&) = delete;

private:
    IdleClient& idle;
    bool& dismissed;
};

// Waits until a line is at hand, the input ends, the client is let go for
// another or it stayed silent for good: whether the last.
bool waitSilently(InStream& in, IdleClient& idle, int limit) {
    constexpr int kLineMax = CommandLine::kLineMax;
    using Clock = std::chrono::steady_clock;
    auto deadline = idle.since + std::chrono::seconds(limit);
    while (!idle.dismissed && !in.holdsLine(kLineMax)) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            std::shared_ptr<Store> store = idle.holdsSession ? theStore() : nullptr;
            {
                MutexGuard guard(connectionsLock);
                if (idle.pastTimeout) return true;
                idle.pastTimeout = true;
                if (store && store->clientsWaitForSlot()) dismissLongestIdle(true);
            }
            if (!idle.dismissed)
                theLog().log(3, String("connection idle for ") + limit + " seconds: kept until another client needs its place");
            deadline = idle.since + std::max<Clock::duration>(std::chrono::seconds(limit), kIdleBound);
            continue;
        }
        pollfd ready[2] = {{in.fd(), POLLIN, 0}, {idle.wakeFd, POLLIN, 0}};
        if (waitForDescriptors(ready, 2, static_cast<int>(left)) <= 0) continue;
        if (ready[1].revents) {
            eventfd_t count;
            eventfd_read(idle.wakeFd, &count);
        }
        if (ready[0].revents && in.fill() <= 0) break;  // the end of input is readLine's to report
    }
    return false;
}

// Counts a new connection and gives it its number.
int countConnection() {
    MutexGuard guard(connectionsLock);
    ++openConnectionCount;
    return nextConnectionNo++;
}

// Whether a new client fits below the limit, perhaps in the place of an idle one.
bool admitConnection(int maximum) {
    MutexGuard guard(connectionsLock);
    return openConnectionCount - leavingCount <= maximum || dismissLongestIdle(false);
}

// Commands a connection may use before it is logged in when anonymous use is off.
constexpr const char* kAnonymousCommands[] = {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"};

// Quick commands that a client sends many of in a row: their replies may
// wait for one another.
constexpr const char* kUploadCommands[] = {"putFile",     "putFileStart",   "putFileContinue", "putFileEnd",
                                           "mkdir",       "putTrack",       "uploadStart",     "uploadContinue",
                                           "uploadEnd",   "uploadDrop"};

bool isUploadCommand(const String& word) {
    for (const char* name : kUploadCommands)
        if (word.equalsIgnoreCase(name)) return true;
    return false;
}
}  // namespace

// Counted, the connection holds off any further reload; one that ran
// meanwhile has ended before the context takes its settings.
CommandServer::CommandServer(Connection& connection) : context_(connection, countConnection(), *this, *this, *this) {
    CommandContext& c = context_;
    c.in.setBeforeRead([this] { context_.replies.flush(); });
    theLog().log(2, "connection started " + localTimeText(c.startTime, "%Y%m%d %H:%M:%S"));
    if (connection.fd() < 0) return;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET) {
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        c.identity.peerName = address;
        theLog().log(2, String("peerName <") + address + "> port = " + static_cast<int>(ntohs(peer.sin_port)));
    }
    int on = 1;
    if (setsockopt(connection.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        theLog().log(1, String("setsockopt SO_KEEPALIVE: ") + strerror(errno));
}

CommandServer::CommandServer(Connection& connection, const String& peer) : CommandServer(connection) {
    context_.identity.peerName = peer;
    theLog().log(2, "peerName <" + peer + "> of a web session");
}

CommandServer::~CommandServer() {
    CommandContext& c = context_;
    c.in.setBeforeRead({});
    runAfterReply();
    if (c.connection.fd() >= 0) recordConnection(c);
    c.endSession();
    if (c.temporarySession) {
        try {
            if (std::shared_ptr<Store> store = theStore()) store->removeSession(c.temporarySession->name);
        } catch (const Exception& e) {
            theLog().log(3, e.message());
        }
    }
    c.projectFile.reset();
    bool reload;
    {
        MutexGuard guard(connectionsLock);
        --openConnectionCount;
        if (dismissedWhileIdle) --leavingCount;
        reload = reloadPending;
    }
    if (wakeFd >= 0) close(wakeFd);
    if (reload) {
        // A reload rewrites the items that the editor's pages show.
        MutexGuard guard(theConfig().settingsLock());
        reloadWhenIdle();
    }
    theLog().log(2, "connection ended " + localTimeText(time(nullptr), "%Y%m%d %H:%M:%S"));
}

int CommandServer::openConnections() {
    MutexGuard guard(connectionsLock);
    return openConnectionCount;
}

bool CommandServer::reloadWhenIdle() {
    MutexGuard guard(connectionsLock);
    if (openConnectionCount != 0) {
        reloadPending = true;
        return false;
    }
    reloadConfig(theConfig());
    // What is built from the settings stays as it was while they are in error.
    std::shared_ptr<const Settings> fresh = theConfig().settings();
    if (theConfig().statusLevel() < 100) {
        rebuildStore(*fresh);
        announceService(*fresh);
    }
    rebuildWriterQueues(fresh->drives.table);
    reloadPending = false;
    return true;
}

void CommandServer::run() {
    greet();
    while (!context_.quit) handleLine();
    context_.replies.flush();
}

void CommandServer::greet() {
    CommandContext& c = context_;
    Replies& replies = c.replies;
    // The greeting's lines leave in one write, not one segment each.
    replies.startBatch();
    struct Flush {
        Replies& replies;
        ~Flush() { replies.sendBatch(); }
    } flush{replies};
    replies.sendTagged("INFO", banner());
    sendFeatureHints(c);
    if (FileHandle greeting{fopen(c.settings().dirs.greetingFile.cString(), "re")}) {
        char text[CommandLine::kLineMax];
        while (fgets(text, sizeof text, greeting.get())) {
            size_t length = strlen(text);
            if (length == 0 || text[length - 1] != '\n') break;  // a last line without its end is not sent
            text[length - 1] = 0;
            replies.sendTagged("INFO", text);
        }
    }
    replies.commandBegins();
    if (theConfig().statusLevel() >= 100) {
        char host[4096] = "";
        gethostname(host, sizeof host - 1);
        replies.sendERR(String("Server Configuration Error - see http://") + host + ":" + c.settings().server.portNo +
                        "/ for details");
        connectionsRefused.add(Refusal::ConfigurationError);
        c.quit = true;
        return;
    }
    int maximum = c.settings().server.maxOpenConnections;
    if (admitConnection(maximum)) {
        replies.sendOK(Done::Connected);
    } else {
        replies.sendERR(String::tmp + maximum + " users (the maximum) are already connected");
        connectionsRefused.add(Refusal::ConnectionLimit);
        c.quit = true;
    }
}

void CommandServer::handleLine() {
    CommandContext& c = context_;
    c.settingsSnapshot = theConfig().settings();
    c.replies.holdFinalReply(false);
    // The wait for a line that is not all here yet must not keep replies back.
    if (!c.pendingLine && !c.in.holdsLine(CommandLine::kLineMax)) c.replies.flush();
    if (c.pendingLine) {
        c.pendingLine = false;
    } else {
        if (!awaitLine()) {
            c.quit = true;
            return;
        }
        std::optional<String> read = c.in.readLine(CommandLine::kLineMax);
        if (!read) {
            theLog().log(3, "fgets(..., inStream) == NULL");
            c.quit = true;
            return;
        }
        c.command.line = std::move(*read);
    }
    String& line = c.command.line;
    std::string_view text = line.view();
    line = String(text.substr(0, text.find_first_of(std::string_view("\0\n\r", 3))));
    for (char ch : line.view()) {
        if (ch >= 1 && ch <= 31) {
            c.replies.commandBegins();
            c.replies.sendERR("command contains control-characters");
            c.quit = true;
            return;
        }
    }
    try {
        dispatch();
    } catch (const Exception& e) {
        c.replies.sendERR(e.message());
        theLog().log(1, "exception: " + e.message());
    }
    runAfterReply();
}

void CommandServer::runAfterReply() {
    for (std::function<void()>& work : context_.afterReply) {
        try {
            work();
        } catch (const Exception& e) {
            theLog().log(1, "exception: " + e.message());
        }
    }
    context_.afterReply.clear();
}

bool CommandServer::awaitLine() {
    using Clock = std::chrono::steady_clock;
    CommandContext& c = context_;
    int limit = c.settings().server.idleTimeout;
    if (limit <= 0 || c.in.holdsLine(CommandLine::kLineMax)) return true;
    if (wakeFd < 0 && (wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) throw Exception("eventfd() failed");
    IdleClient idle{Clock::now(), wakeFd, c.session != nullptr};
    bool tooLong;
    {
        IdleListing listing(idle, dismissedWhileIdle);
        tooLong = waitSilently(c.in, idle, limit);
    }
    auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - idle.since).count();
    if (dismissedWhileIdle) {
        theLog().log(2, String("connection idle for ") + silent + " seconds: closed to make room for another client");
        return false;
    }
    if (tooLong) {
        theLog().log(2, String("connection idle for ") + silent + " seconds: closed");
        return false;
    }
    return true;
}

void CommandServer::waitsForSlot() {
    MutexGuard guard(connectionsLock);
    dismissLongestIdle(true);
}

void CommandServer::dispatch() {
    CommandContext& c = context_;
    c.replies.commandBegins();
    c.command.split(c.options.protocol, c.settings().burn.mkisofsWithUTF8);
    c.command.log();
    const String& word = c.command.word();
    if (!c.identity.loggedIn() && (c.identity.isAccount || !c.settings().accounts.anonymousUse)) {
        bool allowed = false;
        for (const char* name : kAnonymousCommands) allowed = allowed || word.equalsIgnoreCase(name);
        if (!allowed) throw Exception(ErrorCode::AnonymousUseNotPermitted);
    }
    if (recordProjectLine(c)) return;
    if (word.isEmpty()) throw Exception(ErrorCode::EmptyCommand);
    CommandHandler handler = findCommand(word);
    if (!handler) {
        saveLineStr();
        throw Exception(ErrorCode::UnknownCommand);
    }
    c.replies.holdFinalReply(isUploadCommand(word));
    handler(c);
}

void CommandServer::saveLineStr() {
    const String& line = context_.command.line;
    try {
        File directory(context_.settings().log.logDir + "/lineStr");
        directory.mkdirs();
        char name[64];
        snprintf(name, sizeof name, "/pid%04d.%03d", static_cast<int>(getpid()), lineStrCounter++);
        int fd = open((directory.getPath() + name).cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            theLog().log(3, "cannot save the command line for diagnosis");
            return;
        }
        // The whole fixed-size line area, as the diagnosis tools expect it.
        constexpr int kLineMax = CommandLine::kLineMax;
        std::array<char, kLineMax> area{};
        memcpy(area.data(), line.cString(), std::min<size_t>(line.length(), kLineMax - 1));
        if (write(fd, area.data(), area.size()) != static_cast<ssize_t>(area.size()))
            theLog().log(3, "the command line saved for diagnosis is cut short");
        close(fd);
    } catch (const Exception&) {
        theLog().log(3, "cannot save the command line for diagnosis");
    }
}
