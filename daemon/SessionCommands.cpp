// The session and project commands: opening, closing and listing a user's
// project sessions, and recording and replaying project descriptions.
#include "daemon/Server.h"

#include "config/Settings.h"
#include "daemon/ArgumentCodec.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <cstring>
#include <sys/stat.h>

namespace {
constexpr int kListedSessionsMax = 100;
constexpr int kProjectPathMax = 1023;
constexpr int kProjectLineMax = 1024;

// The lines a project description is made of: recorded, not executed.
constexpr const char* kProjectWords[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};

std::shared_ptr<Store> requireStore() {
    std::shared_ptr<Store> store = theStore();
    if (!store) throw Exception("The spool store is not available.");
    return store;
}

String projectsOf(const Settings& settings, const String& user) { return settings.dirs.projectsDir + "/" + user.replace('/', '_'); }

String projectPath(const Settings& settings, const String& user, const String& name) {
    char path[kProjectPathMax + 1];
    snprintf(path, sizeof path, "%s/%s", projectsOf(settings, user).cString(), name.cString());
    return String(path);
}
}  // namespace

String Server::sessionUserPart() const { return loggedIn() ? user_ : ":" + user_; }

String Server::connectionSessionId() const {
    char number[16];
    snprintf(number, sizeof number, "%04d", connectionNo_);
    return String(number);
}

// Clients that are not logged in share their user part when they report
// the same identity; each of them owns only its connection's session.
bool Server::ownsSessionId(const String& id) const { return loggedIn() || id == connectionSessionId(); }

Session& Server::requireSession() {
    if (!session) throw Exception("no open session");
    return *session;
}

bool Server::recordProjectLine() {
    if (!projectFile) return false;
    for (const char* word : kProjectWords) {
        if (!commandWord().equalsIgnoreCase(word)) continue;
        try {
            projectFile->add(line);
        } catch (const Exception& e) {
            projectFile.reset();
            sendERR(e.message());
            return true;
        }
        sendOK();
        return true;
    }
    if (!commandWord().equalsIgnoreCase("list")) projectFile.reset();
    return false;
}

void Server::newSession() { openSessionCommand(true); }
void Server::openSession() { openSessionCommand(false); }

void Server::openSessionCommand(bool isNew) {
    if (argCount() > 1) throw Exception("error in command");
    bool hasId = argCount() == 1;
    String id = hasId && loggedIn() ? arg(1) : connectionSessionId();
    endSession();
    std::shared_ptr<Store> store = requireStore();
    SessionOwnerRecord owner{sessionUserPart(), id};
    // A session of a client that is not logged in is its connection's alone:
    // the connection gets back what it made itself, but what an earlier
    // daemon's connection of that number and identity left starts afresh.
    bool madeHere = temporarySession && temporarySession->owner == owner;
    session = store->createSession(*this, owner.userPart, id, isNew || (!loggedIn() && !madeHere));
    if (temporarySession && !(temporarySession->name == session->name())) {
        store->removeSession(temporarySession->name);
        temporarySession.reset();
    }
    if (!loggedIn() || !hasId) temporarySession = TemporarySession{session->name(), owner};
    if (!isNew) {
        sendHint(String("files ") + session->files());
        sendHint(String("tracks ") + session->tracks());
    }
    options.reset();
    if (hasId) options.volumeID = BurnOptions::cutKey(id);
    sendOK();
    sessionOpened = time(nullptr);
}

void Server::closeSession() {
    endSession();
    sendOK();
}

void Server::listSessions() {
    for (const String& id : requireStore()->listSessions(sessionUserPart(), kListedSessionsMax))
        if (ownsSessionId(id)) sendHint(id);
    sendOK();
}

void Server::getSessionInfo() {
    if (argCount() != 1) throw Exception::format("in command %s", commandWord().cString());
    SessionCounters counters = ownsSessionId(arg(1)) ? requireStore()->getSessionInfo(sessionUserPart(), arg(1)) : SessionCounters{};
    sendHint(String("files ") + counters.files);
    sendHint(String("tracks ") + counters.tracks);
    sendOK();
}

void Server::saveProject() {
    if (argCount() != 1) throw Exception("error in command");
    requireLogin();
    checkFileName(arg(1));
    projectFile.reset();
    projectFile = std::make_unique<ProjectRecording>(projectPath(settings(), user_, arg(1)), connectionNo_);
    sendOK();
}

void Server::loadProject() {
    if (argCount() != 1) throw Exception("error in command");
    requireLogin();
    checkFileName(arg(1));
    projectFile.reset();
    String path = projectPath(settings(), user_, arg(1));
    FileHandle file(openForReading(path));
    char text[kProjectLineMax];
    while (fgets(text, sizeof text, file.get())) {
        text[strcspn(text, "\n")] = 0;
        sendHint(String(text));
    }
    sendOK();
}

void Server::listProjects() {
    if (argCount() != 0) throw Exception("error in command");
    String path = projectsOf(settings(), user_);
    // A user who never saved a project has no directory yet: an empty list.
    std::optional<std::vector<String>> names = fileExists(path) ? directoryEntries(path) : std::vector<String>();
    if (!names) throw Exception("Cannot open the directory " + path);
    std::shared_ptr<Store> store = requireStore();
    for (const String& name : *names) {
        if (ProjectRecording::isRecordingName(name.view())) continue;
        SessionCounters counters;
        try {
            counters = store->getSessionInfo(user_, name);
        } catch (const NoSuchSession&) {
        }
        struct stat st;
        long long modified = stat((path + "/" + name).cString(), &st) == 0 ? st.st_mtime : 0;
        sendHint(encodeName(name.view()) + " " + counters.files + " " + counters.tracks + " " +
                 static_cast<long long>(counters.sizeInKBytes) + " " + modified);
    }
    sendOK();
}
