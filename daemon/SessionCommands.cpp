// The session and project commands: opening, closing and listing a user's
// project sessions, and recording and replaying project descriptions.
#include "daemon/SessionCommands.h"

#include "config/Settings.h"
#include "daemon/ArgumentCodec.h"
#include "daemon/FileNames.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <cstring>
#include <sys/stat.h>

namespace {
// Handlers here work on one connection's CommandContext: they check the arguments, do their work
// and send hint lines before the final OK, while most failures leave as exceptions instead of a
// reply. Opening a session replaces c.session and may mark the new one as temporary, which a later
// open uses to decide what to keep or remove. saveProject puts a recording into c.projectFile, and
// recordProjectLine then feeds it the project lines until another command closes it. loadProject
// and listProjects read the same per-user directory back.
constexpr int kListedSessionsMax = 100;
constexpr int kProjectPathMax = 1023;
constexpr int kProjectLineMax = 1024;

// The lines a project description is made of: recorded, not executed.
constexpr const char* kProjectWords[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};

// The caller holds a shared pointer, so the store outlives the whole command even if the
// process-wide one is replaced meanwhile.
std::shared_ptr<Store> requireStore() {
    std::shared_ptr<Store> store = theStore();
    if (!store) throw Exception(ErrorCode::StoreUnavailable);
    return store;
}

// A slash in the user name would add a directory level, so "a/b" becomes "a_b".
String projectsOf(const Settings& settings, const String& user) { return settings.dirs.projectsDir + "/" + user.replace('/', '_'); }

String projectPath(const Settings& settings, const String& user, const String& name) {
    char path[kProjectPathMax + 1];
    snprintf(path, sizeof path, "%s/%s", projectsOf(settings, user).cString(), name.cString());
    return String(path);
}

String connectionSessionId(const CommandContext& c) {
    char number[16];
    // Four digits are a minimum width: connection 7 gives "0007", connection 12345 gives "12345".
    snprintf(number, sizeof number, "%04d", c.connectionNo);
    return String(number);
}

// Clients that are not logged in share their user part when they report
// the same identity; each of them owns only its connection's session.
bool ownsSessionId(const CommandContext& c, const String& id) {
    return c.identity.loggedIn() || id == connectionSessionId(c);
}

void openSessionCommand(CommandContext& c, bool isNew) {
    if (c.command.argCount > 1) throw Exception(ErrorCode::ErrorInCommand);
    bool hasId = c.command.argCount == 1;
    // Without a login the client's id does not choose the session; it still becomes the volume ID
    // further down.
    String id = hasId && c.identity.loggedIn() ? c.command.arg(1) : connectionSessionId(c);
    // The old session is closed before the store is asked for the next one, which may be the same.
    // If a later step throws, the connection is left without an open session.
    c.endSession();
    std::shared_ptr<Store> store = requireStore();
    SessionOwnerRecord owner{c.identity.sessionUserPart(), id};
    // A session of a client that is not logged in is its connection's alone:
    // the connection gets back what it made itself, but what an earlier
    // daemon's connection of that number and identity left starts afresh.
    bool madeHere = c.temporarySession && c.temporarySession->owner == owner;
    // The last argument asks for a fresh session. For a client without a login, a first
    // openSession passes true and a repeated one under the same identity passes false, so its
    // files survive.
    c.session = store->createSession(c.sessionOwner, owner.userPart, id, isNew || (!c.identity.loggedIn() && !madeHere));
    // Runs only once the new session exists. Equal names mean the temporary session was just
    // reopened, so removing it would delete the session in use.
    if (c.temporarySession && !(c.temporarySession->name == c.session->name())) {
        store->removeSession(c.temporarySession->name);
        c.temporarySession.reset();
    }
    if (!c.identity.loggedIn() || !hasId) c.temporarySession = CommandContext::TemporarySession{c.session->name(), owner};
    if (!isNew) {
        c.replies.sendHint(String("files ") + c.session->files());
        c.replies.sendHint(String("tracks ") + c.session->tracks());
    }
    // The reset must come before the volume ID is set, or it would wipe it.
    c.options.reset();
    if (hasId) c.options.volumeID = BurnOptions::cutKey(id);
    c.replies.sendOK();
    c.sessionOpened = time(nullptr);
}
}  // namespace

// Returns true when the line was consumed and already answered, false when the command still has
// to be run.
bool recordProjectLine(CommandContext& c) {
    if (!c.projectFile) return false;
    for (const char* word : kProjectWords) {
        if (!c.command.word().equalsIgnoreCase(word)) continue;
        try {
            c.projectFile->add(c.command.line);
        } catch (const Exception& e) {
            // A failed add ends the recording, so later project lines are no longer recorded. The
            // error is answered here because the line counts as handled.
            c.projectFile.reset();
            c.replies.sendERR(e.message());
            return true;
        }
        c.replies.sendOK();
        return true;
    }
    if (!c.command.word().equalsIgnoreCase("list")) c.projectFile.reset();
    return false;
}

void newSession(CommandContext& c) { openSessionCommand(c, true); }
void openSession(CommandContext& c) { openSessionCommand(c, false); }


void closeSession(CommandContext& c) {
    c.endSession();
    c.replies.sendOK();
}

void listSessions(CommandContext& c) {
    for (const String& id : requireStore()->listSessions(c.identity.sessionUserPart(), kListedSessionsMax))
        if (ownsSessionId(c, id)) c.replies.sendHint(id);
    c.replies.sendOK();
}

void getSessionInfo(CommandContext& c) {
    if (c.command.argCount != 1) throw Exception::format("in command %s", c.command.word().cString());
    const String& id = c.command.arg(1);
    // An id the client does not own reports zero files and tracks; only an owned id can lead to
    // NoSuchSession.
    std::optional<SessionCounters> counters =
        ownsSessionId(c, id) ? requireStore()->getSessionInfo(c.identity.sessionUserPart(), id) : SessionCounters{};
    if (!counters) throw Exception(ErrorCode::NoSuchSession);
    c.replies.sendHint(String("files ") + counters->files);
    c.replies.sendHint(String("tracks ") + counters->tracks);
    c.replies.sendOK();
}

void saveProject(CommandContext& c) {
    if (c.command.argCount != 1) throw Exception(ErrorCode::ErrorInCommand);
    c.requireLogin();
    checkFileName(c.command.arg(1));
    // An earlier recording is closed before the new one is created, so at most one is open per
    // connection.
    c.projectFile.reset();
    String path = projectPath(c.settings(), c.identity.user, c.command.arg(1));
    c.projectFile = std::make_unique<ProjectRecording>(path, c.connectionNo);
    c.replies.sendOK();
}

void loadProject(CommandContext& c) {
    if (c.command.argCount != 1) throw Exception(ErrorCode::ErrorInCommand);
    c.requireLogin();
    checkFileName(c.command.arg(1));
    c.projectFile.reset();
    String path = projectPath(c.settings(), c.identity.user, c.command.arg(1));
    FileHandle file(openForReading(path));
    char text[kProjectLineMax];
    // fgets takes at most 1023 characters at a time, so a line of 1500 goes out as two hints, of
    // 1023 and 477.
    while (fgets(text, sizeof text, file.get())) {
        // strcspn stops at the line feed or at the terminator, so a last line without a line feed
        // stays whole.
        text[strcspn(text, "\n")] = 0;
        c.replies.sendHint(String(text));
    }
    c.replies.sendOK();
}

void listProjects(CommandContext& c) {
    if (c.command.argCount != 0) throw Exception(ErrorCode::ErrorInCommand);
    String path = projectsOf(c.settings(), c.identity.user);
    // A user who never saved a project has no directory yet: an empty list.
    std::optional<std::vector<String>> names = fileExists(path) ? directoryEntries(path) : std::vector<String>();
    // No value means the directory could not be read, unlike an empty list, which is answered with
    // a plain OK.
    if (!names) throw Exception("Cannot open the directory " + path);
    std::shared_ptr<Store> store = requireStore();
    for (const String& name : *names) {
        if (ProjectRecording::isRecordingName(name.view())) continue;
        // A project without a stored session is still listed, with zero counters.
        SessionCounters counters = store->getSessionInfo(c.identity.user, name).value_or(SessionCounters{});
        struct stat st;
        // If stat fails, the entry is kept with a modification time of 0.
        long long modified = stat((path + "/" + name).cString(), &st) == 0 ? st.st_mtime : 0;
        // The fields are separated by blanks, in this order: encoded name, files, tracks, size in
        // KB, modification time in seconds.
        c.replies.sendHint(encodeName(name.view()) + " " + counters.files + " " + counters.tracks + " " +
                 static_cast<long long>(counters.sizeInKBytes) + " " + modified);
    }
    c.replies.sendOK();
}
