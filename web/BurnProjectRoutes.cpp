// The burn page's project routes: a new project, its files, directories and
// tracks uploaded in pieces, removals, and saved projects.
#include "web/BurnCall.h"

#include "foundation/ReplyTexts.h"
#include "web/FormGuard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <deque>
#include <sstream>
#include <vector>

namespace burnApi {

namespace {
// Upload bodies pass in pieces of this size: a piece counts once it is stored.
constexpr size_t kUploadPiece = 1 << 20;
}  // namespace

void Call::newProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string kind = body.text("kind").value_or("data");
    if (kind != "data" && kind != "audio") refuse(400, "kind is data or audio");
    std::string name = body.text("name").value_or("project");
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) refuse(400, "invalid project name");
    MutexGuard turn(session->turn);
    // Only a logged-in user's projects have names of their own in the spool.
    CommandChannel::Reply reply = command(*session, session->user.empty() ? "newSession" : "newSession " + commandWord(name));
    if (!reply.ok()) refuseReply(reply);
    session->project = BurnSession::Project{true, kind, name, {}, std::nullopt};
    answer(200, projectJson(*session));
}

void Call::requireProject(BurnSession& session) {
    if (!session.project.open) refuse(409, "no open project");
}

std::string Call::projectJson(BurnSession& session) {
    std::string entries;
    long long total = 0;
    for (const BurnSession::Entry& entry : session.project.entries) {
        entries += std::string(entries.empty() ? "" : ",") + "{\"path\":" + jsonString(entry.path) +
                   ",\"type\":" + jsonString(entry.type) + ",\"size\":" + std::to_string(entry.size) + "}";
        total += entry.size;
    }
    return "{\"kind\":" + jsonString(session.project.kind) + ",\"name\":" + jsonString(session.project.name) +
           ",\"entries\":[" + entries + "],\"totalBytes\":" + std::to_string(total) + "}";
}

void Call::projectInfo() {
    std::shared_ptr<BurnSession> session = requireSession();
    MutexGuard turn(session->turn);
    requireProject(*session);
    answer(200, projectJson(*session));
}

void Call::putFile() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    int64_t offset = queryNumber("offset", 0), size = queryNumber("size");
    std::string mode = query.contains("mode") ? query["mode"] : "644";
    if (mode.empty() || mode.size() > 6 || mode.find_first_not_of("01234567") != std::string::npos)
        refuse(400, "invalid mode");
    int64_t mtime = queryNumber("mtime", static_cast<int64_t>(time(nullptr)));
    int64_t length = request.contentLength;
    if (length < 0 || offset > size || length > size - offset) refuse(400, "the piece goes beyond the file's size");
    MutexGuard turn(session->turn);
    requireProject(*session);
    // What the command port would refuse at the end is refused before a byte is taken.
    int64_t total = 0;
    for (const BurnSession::Entry& entry : session->project.entries) total += entry.path == path ? 0 : entry.size;
    if (size > static_cast<int64_t>(settings.spool.maxMBytesPerSession) * 1048576 - total)
        refuse(413, std::string(errorText(ErrorCode::SessionTooBig)));
    if (offset == 0) {
        discardUnfinished(*session);
        CommandChannel::Reply started = command(*session, "putFileStart " + commandWord(path));
        if (!started.ok()) refuseReply(started);
        session->project.upload = BurnSession::Upload{path, size, 0, false};
    } else if (!goesOnAt(*session, path, size, offset)) {
        return;
    }
    BurnSession::Upload& upload = *session->project.upload;
    storeBody(*session, upload, "putFileContinue ", "putFileContinue ");
    bool complete = upload.received == upload.size;
    if (complete) {
        CommandChannel::Reply closed = command(*session, "putFileEnd " + mode + " " + std::to_string(mtime));
        session->project.upload.reset();
        if (!closed.ok()) refuseReply(closed);
        std::erase_if(session->project.entries, [&](const BurnSession::Entry& entry) { return entry.path == path; });
        session->project.entries.push_back({path, "file", size});
    }
    answer(200, "{\"received\":" + std::to_string(complete ? size : upload.received) +
                    ",\"complete\":" + (complete ? "true" : "false") + "}");
}

bool Call::goesOnAt(BurnSession& session, const std::string& path, int64_t size, int64_t offset) {
    const std::optional<BurnSession::Upload>& upload = session.project.upload;
    if (upload && upload->path == path && upload->size == size && upload->received == offset) return true;
    int64_t received = upload && upload->path == path ? upload->received : 0;
    answer(409, "{\"error\":\"the upload goes on from another offset\",\"received\":" + std::to_string(received) + "}");
    return false;
}

void Call::discardUnfinished(BurnSession& session) {
    if (!session.project.upload || session.project.upload->track) return;
    std::string path = session.project.upload->path;
    std::string unfinished = commandWord(path);
    std::string stand = ".quillon-discard-" + randomToken().str();
    for (const std::string& line :
         {"putFileStart " + stand, "remove " + unfinished, std::string("putFileEnd 600 0"), "remove " + stand})
        command(session, line);
    std::erase_if(session.project.entries, [&](const BurnSession::Entry& entry) { return entry.path == path; });
    session.project.upload.reset();
}

void Call::storeBody(BurnSession& session, BurnSession::Upload& upload, const std::string& firstPiece,
                     const std::string& nextPiece) {
    if (session.burning) refuse(409, "a burn is running");
    // Two pieces are under way at once: the next one comes from the browser
    // while the command server stores the one before.
    std::array<std::vector<char>, 2> pieces;
    std::deque<size_t> sent;
    std::optional<CommandChannel::Reply> failure;
    auto settle = [&] {
        std::optional<CommandChannel::Reply> stored;
        try {
            stored = session.channel().readReply();
        } catch (const Exception&) {
            refuse(401, "the session has ended");
        }
        if (stored->ok() && !failure) upload.received += static_cast<int64_t>(sent.front());
        if (!stored->ok() && !failure) failure = std::move(stored);
        sent.pop_front();
    };
    bool first = upload.received == 0, cut = false;
    size_t count = 0;
    for (int64_t left = request.contentLength; left > 0 && !failure;) {
        // The piece before it may still be on its way; the one before that has been stored.
        std::vector<char>& piece = pieces[count++ % pieces.size()];
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kUploadPiece));
        piece.resize(want);
        // A piece cut short is not stored: the page resumes after the last whole one.
        if (readBody(piece.data(), want) < want) {
            cut = true;
            break;
        }
        const std::string& word = first ? firstPiece : nextPiece;
        if (!session.channel().sendLine(word + std::to_string(want)) || !session.channel().sendBytes(piece.data(), want))
            refuse(401, "the session has ended");
        first = false;
        sent.push_back(want);
        left -= static_cast<int64_t>(want);
        if (sent.size() == pieces.size()) settle();
    }
    while (!sent.empty()) settle();
    if (failure) {
        session.project.upload.reset();
        refuseReply(*failure);
    }
    if (cut) refuse(400, "the upload was cut short");
}

void Call::putTrack() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string name = queryText("name");
    int64_t offset = queryNumber("offset", 0), size = queryNumber("size");
    int64_t length = request.contentLength;
    if (length < 0 || offset > size || length > size - offset || (offset == 0 && length == 0)) refuse(400, "the piece goes beyond the track's size");
    std::string kind = name.size() > 4 ? name.substr(name.size() - 4) : "";
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (kind != ".wav" && kind != ".mp3" && kind != ".ogg") refuse(400, "a track is a WAV, MP3 or Ogg file");
    MutexGuard turn(session->turn);
    requireProject(*session);
    if (session->project.kind != "audio") refuse(409, "tracks go into audio projects");
    if (offset == 0) {
        // A track cut short stays as far as it came, as on the command port; a new one follows it.
        if (session->project.upload && session->project.upload->track)
            session->project.entries.push_back({session->project.upload->path, "track", session->project.upload->received});
        else
            discardUnfinished(*session);
        session->project.upload = BurnSession::Upload{name, size, 0, true};
    } else if (!goesOnAt(*session, name, size, offset)) {
        return;
    }
    BurnSession::Upload& upload = *session->project.upload;
    storeBody(*session, upload, "putTrack " + kind.substr(1) + " ", "putTrack continue ");
    bool complete = upload.received == upload.size;
    if (complete) {
        session->project.entries.push_back({name, "track", size});
        session->project.upload.reset();
    }
    answer(200, "{\"received\":" + std::to_string(complete ? size : upload.received) +
                    ",\"complete\":" + (complete ? "true" : "false") + "}");
}

void Call::fileState() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    if (session->project.upload && session->project.upload->path == path) {
        answer(200, "{\"received\":" + std::to_string(session->project.upload->received) + ",\"size\":" +
                        std::to_string(session->project.upload->size) + ",\"complete\":false}");
        return;
    }
    for (const BurnSession::Entry& entry : session->project.entries)
        if (entry.path == path && entry.type != "dir") {
            answer(200, "{\"received\":" + std::to_string(entry.size) + ",\"size\":" + std::to_string(entry.size) +
                            ",\"complete\":true}");
            return;
        }
    refuse(404, "no such file in the project");
}

void Call::removeFile() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    if (session->project.upload && (session->project.upload->path == path || session->project.upload->path.starts_with(path + "/")))
        discardUnfinished(*session);
    CommandChannel::Reply reply = command(*session, "remove " + commandWord(path));
    if (!reply.ok()) refuseReply(reply);
    std::erase_if(session->project.entries, [&](const BurnSession::Entry& entry) {
        return entry.path == path || (entry.path.starts_with(path) && entry.path[path.size()] == '/');
    });
    answer(200, projectJson(*session));
}

void Call::makeDirectory() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    CommandChannel::Reply reply = command(*session, "mkdir " + commandWord(path) + " 755 " + std::to_string(time(nullptr)));
    if (!reply.ok()) refuseReply(reply);
    std::vector<BurnSession::Entry>& entries = session->project.entries;
    if (std::none_of(entries.begin(), entries.end(), [&](const BurnSession::Entry& entry) { return entry.path == path; }))
        entries.push_back({path, "dir", 0});
    answer(200, projectJson(*session));
}

void Call::listProjects() {
    std::shared_ptr<BurnSession> session = requireSession();
    MutexGuard turn(session->turn);
    CommandChannel::Reply reply = command(*session, "listProjects");
    if (!reply.ok()) refuseReply(reply);
    std::string names;
    for (const CommandChannel::Line& line : reply.lines) {
        if (!line.text.starts_with("HINT ")) continue;
        std::string word = line.text.substr(5, line.text.find(' ', 5) - 5);
        names += std::string(names.empty() ? "" : ",") + jsonString(decodedName(word));
    }
    answer(200, "{\"projects\":[" + names + "]}");
}

// The description of a saved project: its kind, then its entries in order;
// its files stay in the spool under the project's name.
void Call::saveProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    MutexGuard turn(session->turn);
    requireProject(*session);
    discardUnfinished(*session);
    CommandChannel::Reply started = command(*session, "saveProject " + commandWord(session->project.name));
    if (!started.ok()) refuseReply(started, 403);
    std::vector<std::string> lines = {"type " + session->project.kind};
    for (const BurnSession::Entry& entry : session->project.entries)
        lines.push_back(entry.type == "dir" ? "mkdir " + commandWord(entry.path)
                                            : "add " + commandWord(entry.path) + " " + std::to_string(entry.size));
    // Any other command ends the recording.
    lines.push_back("noop");
    for (const std::string& line : lines) {
        CommandChannel::Reply reply = command(*session, line);
        if (!reply.ok()) refuseReply(reply, 500);
    }
    answer(200, "{}");
}

void Call::loadProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string name = body.text("name").value_or("");
    if (name.empty()) refuse(400, "missing name");
    MutexGuard turn(session->turn);
    CommandChannel::Reply description = command(*session, "loadProject " + commandWord(name));
    if (!description.ok()) refuseReply(description, 404);
    CommandChannel::Reply opened = command(*session, "openSession " + commandWord(name));
    if (!opened.ok()) refuseReply(opened);
    BurnSession::Project project{true, "data", name, {}, std::nullopt};
    for (const CommandChannel::Line& line : description.lines) {
        std::istringstream words(line.text);
        std::string tag, word, path;
        long long size = 0;
        words >> tag >> word >> path >> size;
        if (word == "type" && (path == "data" || path == "audio")) project.kind = path;
        if (word == "mkdir") project.entries.push_back({decodedName(path), "dir", 0});
        if (word == "add") project.entries.push_back({decodedName(path), project.kind == "audio" ? "track" : "file", size});
    }
    session->project = std::move(project);
    answer(200, projectJson(*session));
}

}  // namespace burnApi
