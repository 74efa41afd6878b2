/*
 * Serves one command connection: run sends the greeting, then handleLine reads line after line,
 * and dispatch splits each, checks permission and calls the handler from the command table.
 * Replies to upload commands are collected and leave before the connection next reads. The
 * connections share their count, the list of idle clients and a pending reload, all under
 * connectionsLock. A client silent past its timeout keeps its place until another needs it, and a
 * reload asked for while connections are open is done when the last one ends.
 */
#include "daemon/Server.h"

#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "config/Reload.h"
#include "daemon/ArgumentCodec.h"
#include "storage/Store.h"
#include "foundation/Version.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/TimeText.h"
#include "foundation/Wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
Mutex connectionsLock;
int openConnectionCount = 0;
int nextConnectionNo = 1;
bool reloadPending = false;
// Atomic because saveLineStr counts without taking connectionsLock.
std::atomic<int> lineStrCounter{0};

// A command client waiting in silence for its next line. One silent for
// idleTimeout keeps its connection until another client needs its place
// (the connection limit is reached, or it holds a session slot that
// another client waits for), and at most kIdleBound.
struct IdleClient {
    // The start of the silence; both the timeout and the final bound are measured from here.
    std::chrono::steady_clock::time_point since;
    // An eventfd that belongs to the Server; writing to it ends the client's wait for input.
    int wakeFd;
    bool holdsSession;
    bool pastTimeout = false;         // guarded by connectionsLock
    // Atomic because waitSilently reads it without the lock.
    std::atomic<bool> dismissed{false};  // set under connectionsLock
};
constexpr std::chrono::hours kIdleBound{24};
// Guarded by connectionsLock. Never destroyed: a client may still be waiting
// in its thread while SIGTERM's exit() runs.
std::vector<IdleClient*>& idleClients = *new std::vector<IdleClient*>;
int leavingCount = 0;  // dismissed clients still counted open; guarded by connectionsLock

// With connectionsLock held: lets the client go that has been silent longest
// past idleTimeout (among the session holders, when sessionHolder is set).
// Whether there was one.
bool dismissLongestIdle(bool sessionHolder) {
    IdleClient* longest = nullptr;
    // Clients already dismissed are passed over, so two newcomers cannot be promised the same
    // place.
    for (IdleClient* client : idleClients)
        if (client->pastTimeout && !client->dismissed && (!sessionHolder || client->holdsSession) &&
            (!longest || client->since < longest->since))
            longest = client;
    if (!longest) return false;
    longest->dismissed = true;
    ++leavingCount;
    // The flag is set before the wake-up, so the woken thread finds it. The descriptor is still
    // open here, because a listed client is inside awaitLine and its Server closes it only at its
    // end.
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
        // Read under the same lock that takes the client off the list: a dismissal comes either
        // before this and is seen, or not at all. The destructor of Server relies on it to lower
        // leavingCount exactly once for each dismissal.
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
    constexpr int kLineMax = Server::kLineMax;
    using Clock = std::chrono::steady_clock;
    // Input that does not complete a line does not move this deadline, because it counts from the
    // start of the silence.
    auto deadline = idle.since + std::chrono::seconds(limit);
    while (!idle.dismissed && !in.holdsLine(kLineMax)) {
        // Rounded up, so that a remainder below one millisecond does not count as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // The second expiry: the client had already passed its timeout and has now reached the
            // final bound.
            if (idle.pastTimeout) return true;
            std::shared_ptr<Store> store = idle.holdsSession ? theStore() : nullptr;
            {
                MutexGuard guard(connectionsLock);
                idle.pastTimeout = true;
                // A client that began to wait for a slot earlier may have found nobody past the
                // timeout, so the search is repeated now that this one is. It may pick this client
                // or one silent for longer.
                if (store && store->clientsWaitForSlot()) dismissLongestIdle(true);
            }
            if (!idle.dismissed)
                theLog().log(3, String("connection idle for ") + limit + " seconds: kept until another client needs its place");
            // With a limit of 600 seconds the client is marked after 10 minutes and closed 24
            // hours after its silence began. With a limit of 25 hours the new deadline has already
            // passed, and the next round closes it.
            deadline = idle.since + std::max<Clock::duration>(std::chrono::seconds(limit), kIdleBound);
            continue;
        }
        pollfd ready[2] = {{in.fd(), POLLIN, 0}, {idle.wakeFd, POLLIN, 0}};
        // After a timeout or an interrupted wait the loop works out the remaining time afresh.
        if (waitForDescriptors(ready, 2, static_cast<int>(left)) <= 0) continue;
        if (ready[1].revents) {
            eventfd_t count;
            // Empties the counter, or the descriptor would stay readable; the loop condition then
            // sees the dismissal.
            eventfd_read(idle.wakeFd, &count);
        }
        if (ready[0].revents && in.fill() <= 0) break;  // the end of input is readLine's to report
    }
    return false;
}

// Whether a new client fits below the limit, perhaps in the place of an idle one.
bool admitConnection(int maximum) {
    MutexGuard guard(connectionsLock);
    // The newcomer is already counted. With a maximum of 10 and 10 clients connected the count is
    // 11, so an idle one is dismissed. If another client arrives before that one has left, 12 - 1
    // is still above 10 and a second has to go.
    return openConnectionCount - leavingCount <= maximum || dismissLongestIdle(false);
}

// Commands a connection may use before it is logged in when anonymous use is off.
constexpr const char* kAnonymousCommands[] = {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"};

// Without a line feed find returns npos and the whole text is kept.
String cutAtLineFeed(std::string_view text) { return String(text.substr(0, text.find('\n'))); }

// Quick commands that a client sends many of in a row: their replies may
// wait for one another. Held replies leave at the latest at this size.
constexpr const char* kUploadCommands[] = {"putFile", "putFileStart", "putFileContinue", "putFileEnd", "mkdir", "putTrack"};
constexpr size_t kHeldRepliesMax = 16384;

bool isUploadCommand(const String& word) {
    for (const char* name : kUploadCommands)
        if (word.equalsIgnoreCase(name)) return true;
    return false;
}
}  // namespace

Server::Server(Connection& connection)
    : connection(connection), in(connection.in()), startTime(time(nullptr)) {
    // A client may wait for its replies before it sends more, so held ones must be out before a
    // read can block.
    in.setBeforeRead([this] { flushReplies(); });
    theLog().log(2, "Server::Server started " + localTimeText(startTime, "%Y%m%d %H:%M:%S"));
    {
        MutexGuard guard(connectionsLock);
        ++openConnectionCount;
        connectionNo_ = nextConnectionNo++;
    }
    // Counted, the connection holds off any further reload; one that ran meanwhile has ended.
    settings_ = theConfig().settings();
    options.reset();
    if (connection.fd() < 0) return;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // Only an IPv4 peer gets its name here; for a socket of another family, such as a local socket
    // pair, peerName_ is left as it was.
    if (getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET) {
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        peerName_ = address;
        theLog().log(2, String("peerName <") + address + "> port = " + static_cast<int>(ntohs(peer.sin_port)));
    }
    // Keep-alive probes let the system notice a client that vanished without closing; a failure to
    // set them is only logged.
    int on = 1;
    if (setsockopt(connection.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        theLog().log(1, String("setsockopt SO_KEEPALIVE: ") + strerror(errno));
}

Server::~Server() {
    // The hook captured this and must not be called once the object is gone.
    in.setBeforeRead({});
    runAfterReply();
    if (connection.fd() >= 0) recordConnection();
    // The connection lets go of its session before the store is asked to remove a temporary one.
    session.reset();
    if (temporarySession) {
        try {
            if (std::shared_ptr<Store> store = theStore()) store->removeSession(temporarySession->name);
        } catch (const Exception& e) {
            theLog().log(3, e.message());
        }
    }
    // Finished while the connection is still counted, so no reload can run in between.
    projectFile.reset();
    bool reload;
    {
        MutexGuard guard(connectionsLock);
        --openConnectionCount;
        if (dismissedWhileIdle) --leavingCount;
        // Copied under the lock but acted on after it, because reloadWhenIdle takes the same lock
        // itself.
        reload = reloadPending;
    }
    if (wakeFd >= 0) close(wakeFd);
    if (reload) reloadWhenIdle();
    theLog().log(2, "Server::~Server terminated " + localTimeText(time(nullptr), "%Y%m%d %H:%M:%S"));
}

int Server::openConnections() {
    MutexGuard guard(connectionsLock);
    return openConnectionCount;
}

// The lock is held through the whole reload, so a new connection waits in its constructor and
// reads its settings afterwards. False means that the request was noted for the last connection to
// carry out.
bool Server::reloadWhenIdle() {
    MutexGuard guard(connectionsLock);
    if (openConnectionCount != 0) {
        reloadPending = true;
        return false;
    }
    reloadConfig(theConfig());
    // What is built from the settings stays as it was while they are in error.
    std::shared_ptr<const Settings> fresh = theConfig().settings();
    if (theConfig().statusLevel() < 100) rebuildStore(*fresh);
    rebuildWriterQueues(fresh->drives.table);
    reloadPending = false;
    return true;
}

void Server::run() {
    greet();
    while (!quit) handleLine();
    // No further read follows that would send the held replies.
    flushReplies();
}

void Server::greet() {
    // The greeting's lines leave in one write, not one segment each.
    greetingBatch.emplace();
    // The destructor sends the batch on every way out, including the early return for a
    // configuration error.
    struct Flush {
        Server& server;
        ~Flush() {
            std::string lines = std::move(*server.greetingBatch);
            server.greetingBatch.reset();
            server.connection.write(lines.data(), static_cast<int>(lines.size()));
        }
    } flush{*this};
    sendTagged("INFO", banner());
    sendFeatureHints();
    if (FileHandle greeting{fopen(settings().dirs.greetingFile.cString(), "re")}) {
        char text[kLineMax];
        while (fgets(text, sizeof text, greeting.get())) {
            size_t length = strlen(text);
            // A line too long for the buffer also comes without its line feed and ends the
            // greeting text.
            if (length == 0 || text[length - 1] != '\n') break;  // a last line without its end is not sent
            text[length - 1] = 0;
            sendTagged("INFO", text);
        }
    }
    // The greeting owes a final reply like a command; without this count, writeReply would log an
    // error and send nothing.
    ++openCommands;
    if (theConfig().statusLevel() >= 100) {
        // The zeroed buffer and the size less one keep the name terminated even if gethostname
        // cuts it.
        char host[4096] = "";
        gethostname(host, sizeof host - 1);
        sendERR(String("Server Configuration Error - see http://") + host + ":" + settings().server.portNo +
                "/ for details");
        quit = true;
        return;
    }
    int maximum = settings().server.maxOpenConnections;
    if (admitConnection(maximum)) {
        sendOK("connected");
    } else {
        sendERR(String::tmp + maximum + " users (the maximum) are already connected");
        quit = true;
    }
}

void Server::handleLine() {
    settings_ = theConfig().settings();
    // Off until dispatch recognizes an upload command, so a refusal before that leaves at once.
    holdReplies = false;
    // The wait for a line that is not all here yet must not keep replies back.
    if (!pendingLine && !in.holdsLine(kLineMax)) flushReplies();
    // The text to handle is already in line, so nothing is read.
    if (pendingLine) {
        pendingLine = false;
    } else {
        if (!awaitLine()) {
            quit = true;
            return;
        }
        std::optional<String> read = in.readLine(kLineMax);
        if (!read) {
            theLog().log(3, "fgets(..., inStream) == NULL");
            quit = true;
            return;
        }
        line = std::move(*read);
    }
    std::string_view text = line.view();
    // Cuts at the first NUL, line feed or carriage return, so "mkdir a\r\n" becomes "mkdir a". The
    // explicit length 3 is needed because the set starts with a NUL.
    line = String(text.substr(0, text.find_first_of(std::string_view("\0\n\r", 3))));
    for (char c : line.view()) {
        if (c >= 1 && c <= 31) {
            // dispatch, which normally counts the command, has not run yet.
            ++openCommands;
            sendERR("command contains control-characters");
            quit = true;
            return;
        }
    }
    try {
        dispatch();
    } catch (const Exception& e) {
        // If the handler had already sent its final reply, no reply is owed any more and this one
        // is only logged.
        sendERR(e.message());
        theLog().log(1, "exception: " + e.message());
    }
    runAfterReply();
}

void Server::runAfterReply() {
    // Each piece of work has its own try, so one that fails does not stop those after it.
    for (std::function<void()>& work : afterReply) {
        try {
            work();
        } catch (const Exception& e) {
            theLog().log(1, "exception: " + e.message());
        }
    }
    afterReply.clear();
}

bool Server::awaitLine() {
    using Clock = std::chrono::steady_clock;
    int limit = settings().server.idleTimeout;
    // A limit of zero or less turns the idle handling off; readLine then waits without a bound.
    if (limit <= 0 || in.holdsLine(kLineMax)) return true;
    // Made at the first wait and kept for later ones until the destructor closes it.
    if (wakeFd < 0 && (wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) throw Exception("eventfd() failed");
    IdleClient idle{Clock::now(), wakeFd, session != nullptr};
    bool tooLong;
    {
        // The listing must end before dismissedWhileIdle is read below, since its destructor sets
        // that flag.
        IdleListing listing(idle, dismissedWhileIdle);
        tooLong = waitSilently(in, idle, limit);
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

// Only a client that holds a session can free a slot. If none is past its timeout yet,
// waitSilently looks again when one gets there.
void Server::waitsForSlot() {
    MutexGuard guard(connectionsLock);
    dismissLongestIdle(true);
}

void Server::splitAndDecode() {
    std::array<std::string, kWords> raw;
    int read = 0;
    size_t at = 0;
    std::string_view text = line.view();
    // Words beyond kWords are ignored.
    for (; read < kWords; ++read) {
        size_t begin = text.find_first_not_of(" \t\v\f", at);
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\v\f", begin);
        if (end == std::string_view::npos) end = text.size();
        raw[read] = text.substr(begin, end - begin);
        at = end;
    }
    // The command word is not counted: "mkdir a b" gives 2, and a blank line gives -1.
    argCount_ = read - 1;
    words[0] = String(raw[0]);
    // Positions without a word are set too, from empty strings, so no argument of the previous
    // line remains.
    for (int i = 1; i < kWords; ++i) words[i] = decodeArgument(raw[i], options.protocol, settings().burn.mkisofsWithUTF8);
}

void Server::logCommand() const {
    const String& word = commandWord();
    if (word.equalsIgnoreCase("login")) {
        theLog().log(2, String("login ") + arg(1) + " xxxx");
    } else if (word.equalsIgnoreCase("changePassword")) {
        theLog().log(2, "changePassword xxxx");
    } else {
        // Uploads send many commands, so these go to the log at level 4 instead of 3; the
        // seven-letter prefix also covers putFileStart, putFileContinue and putFileEnd.
        bool upload = strncasecmp(word.cString(), "putFile", 7) == 0 || word.equalsIgnoreCase("mkdir");
        theLog().log(upload ? 4 : 3, "command: <" + line + ">");
    }
}

const Server::Command* Server::findCommand() const {
    for (const Command& command : commandTable())
        if (commandWord().equalsIgnoreCase(command.name)) return &command;
    return nullptr;
}

void Server::dispatch() {
    // Counted before anything can throw, so that the ERR sent by handleLine has a command to
    // answer.
    ++openCommands;
    splitAndDecode();
    logCommand();
    // Without a login, a connection whose identity is an account is restricted even where
    // anonymous use is on.
    if (!loggedIn() && (identityIsAccount || !settings().accounts.anonymousUse)) {
        bool allowed = false;
        for (const char* name : kAnonymousCommands) allowed = allowed || commandWord().equalsIgnoreCase(name);
        if (!allowed) throw Exception("Anonymous use is not permitted.");
    }
    // Comes before the command lookup, so a line taken by the recording is not run; it comes after
    // the permission check, so recording does not get round that.
    if (recordProjectLine()) return;
    if (commandWord().isEmpty()) throw Exception("empty command");
    const Command* command = findCommand();
    if (!command) {
        saveLineStr();
        throw Exception("unknown command");
    }
    // Set just before the handler runs; an ERR for an exception from an upload handler may be held
    // like its OK.
    holdReplies = isUploadCommand(commandWord());
    (this->*command->handler)();
}

void Server::writeLine(const String& text, bool reply) {
    if (greetingBatch) {
        greetingBatch->append(text.view());
        return;
    }
    // Three putFile lines that arrive together can thus be answered by one write, while a line
    // that may not wait goes out at once, behind what is already held.
    if (heldReplies.empty() && !(reply && holdReplies)) {
        connection.write(text.cString(), text.length());
        return;
    }
    heldReplies.append(text.view());
    if (!reply || !holdReplies || heldReplies.size() >= kHeldRepliesMax) flushReplies();
}

void Server::flushReplies() {
    if (heldReplies.empty()) return;
    // Taken out first, so the buffer is empty by the time the write runs.
    std::string lines = std::move(heldReplies);
    heldReplies.clear();
    connection.write(lines.data(), static_cast<int>(lines.size()));
}

void Server::writeReply(std::string_view prefix, const String& text) {
    if (quiet) return;
    if (openCommands == 0) {
        theLog().log(3, String("error: openCommands = ") + openCommands);
        return;
    }
    writeLine(String(prefix) + cutAtLineFeed(text.view().substr(0, kReplyMax)) + "\n", true);
    --openCommands;
}

void Server::sendOK(const String& text) { writeReply("OK ", text); }

void Server::sendERR(const String& text) { writeReply("ERR ", text); }

void Server::sendTagged(const char* tag, const String& text) {
    if (quiet) return;
    if ((strcmp(tag, "CDRECORD") == 0 && !showCdrecord) || (strcmp(tag, "MKISOFS") == 0 && !showMkisofs)) return;
    std::string_view body = text.view().substr(0, kReplyMax);
    writeLine(String(tag) + " " + cutAtLineFeed(body) + "\n");
}

void Server::sendNumbered(int code, const String& text, int logLevel, std::optional<int> writer) {
    if (quiet) return;
    String prefix = writer && options.protocol >= 5 ? String::tmp + "W" + *writer + " " : String();
    // The prefix for writer 1 is "W1 ", sent from protocol 5 on; older clients get the text right
    // after the code.
    String numbered = String::tmp + code + " " + prefix + cutAtLineFeed(text.view());
    writeLine(numbered + "\n");
    if (logLevel < 10) theLog().log(logLevel, numbered);
}

void Server::endWithoutReply() {
    if (openCommands >= 1) --openCommands;
}

// Keeps an unknown command line for diagnosis. Failures are only logged, so the client still gets
// its "unknown command" from dispatch.
void Server::saveLineStr() {
    try {
        File directory(settings().log.logDir + "/lineStr");
        directory.mkdirs();
        char name[64];
        // Process 42 with counter 7 writes "/pid0042.007".
        snprintf(name, sizeof name, "/pid%04d.%03d", static_cast<int>(getpid()), lineStrCounter++);
        int fd = open((directory.getPath() + name).cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            theLog().log(3, "saveLineStr(): cannot save lineStr");
            return;
        }
        // The whole fixed-size line area, as the diagnosis tools expect it.
        std::array<char, kLineMax> area{};
        // At most kLineMax - 1 bytes are copied into the zeroed area, so it always ends in a NUL.
        memcpy(area.data(), line.cString(), std::min<size_t>(line.length(), kLineMax - 1));
        if (write(fd, area.data(), area.size()) != static_cast<ssize_t>(area.size()))
            theLog().log(3, "saveLineStr(): n != sizeof lineStr");
        close(fd);
    } catch (const Exception&) {
        theLog().log(3, "saveLineStr(): cannot save lineStr");
    }
}
