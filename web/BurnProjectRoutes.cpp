// The burn page's project routes: a new project, its files, directories and
// tracks uploaded in pieces, removals, and saved projects.
#include "web/BurnCall.h"

#include "foundation/ReplyTexts.h"
#include "foundation/WordCodec.h"
#include "web/FormGuard.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace burnApi {

namespace {
// Upload bodies pass in pieces of this size: a piece counts once it is stored.
constexpr size_t kUploadPiece = 1 << 20;

// The upload of path while uploader goes on with it; none when it went or
// another request took it over.
BurnSession::Upload* ownUpload(BurnSession& session, const std::string& path, long uploader) REQUIRES(session.turn) {
    auto upload = session.project.uploads.find(path);
    // The number tells a request that still holds the upload from one that lost it: goesOnAt gives
    // out a new number at each claim, and 0 means that no request is at work on it.
    return upload != session.project.uploads.end() && upload->second.uploader == uploader ? &upload->second : nullptr;
}

// Lets go of the upload when its request ends, however it ends: the upload
// is then unfinished, no longer running.
class Uploading {
public:
    Uploading(BurnSession& session, const std::string& path, long uploader)
        : session(session), path(path), uploader(uploader) {}
    ~Uploading() {
        MutexGuard turn(session.turn);
        // Looked up again, as the upload may be finished and erased by now, or claimed by a later
        // request whose number must stay.
        if (BurnSession::Upload* upload = ownUpload(session, path, uploader)) upload->uploader = 0;
    }
    // The destructor of a copy would release the claim while the request is still storing pieces.
    Uploading(const Uploading&) = delete;
    Uploading& operator=(const Uploading&) = delete;

private:
    BurnSession& session;
    // A reference, like the session, so both must outlive this object; putFile and putTrack
    // declare them before it.
    const std::string& path;
    const long uploader;
};
}  // namespace

void Call::newProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string kind = body.text("kind").value_or("data");
    if (kind != "data" && kind != "audio") refuse(400, "kind is data or audio");
    std::string name = body.text("name").value_or("project");
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) refuse(400, "invalid project name");
    // Held to the end, so that the command, its reply and the change of the project are not mixed
    // with another request's.
    MutexGuard turn(session->turn);
    // Only a logged-in user's projects have names of their own in the spool.
    CommandChannel::Reply reply = command(*session, session->user.empty() ? "newSession" : "newSession " + encodeWord(name));
    if (!reply.ok()) refuseReply(reply);
    // Replaced after the server has agreed, so a refusal leaves the old project as it was. A
    // request still uploading into the old one finds its claim gone at the next piece and ends
    // with 409.
    session->project = BurnSession::Project{true, kind, name, {}, {}, nullptr};
    answer(200, projectJson(*session));
}

// The callers hold the session's turn, so the project cannot be closed between this test and their
// work. A burn and an image both close it.
void Call::requireProject(BurnSession& session) {
    if (!session.project.open) refuse(409, "no open project");
}

// Lists finished entries in their order; uploads still under way are neither shown nor counted in
// totalBytes, and directories count 0. The caller holds the turn.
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

// Takes one piece of a file, which may be the whole of it. A file of 5000000 bytes can come as
// offset 0 with 3000000 bytes, answered with complete false, and then as offset 3000000 with
// 2000000 bytes, which closes it with uploadEnd.
void Call::putFile() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    int64_t offset = queryNumber("offset", 0), size = queryNumber("size");
    std::string mode = query.contains("mode") ? query["mode"] : "644";
    // The mode goes into the uploadEnd line without encodeWord, so nothing but octal digits may
    // pass, six at most, as in 644 or 100644.
    if (mode.empty() || mode.size() > 6 || mode.find_first_not_of("01234567") != std::string::npos)
        refuse(400, "invalid mode");
    int64_t mtime = queryNumber("mtime", static_cast<int64_t>(time(nullptr)));
    int64_t length = request.contentLength;
    // Subtracting after the test of offset avoids the overflow that offset + length could have.
    // With size 100 and offset 60, a length of 50 is more than the 40 left and is refused.
    if (length < 0 || offset > size || length > size - offset) refuse(400, "the piece goes beyond the file's size");
    long uploader;
    {
        // Held for the checks and the start alone; the body is read without it, so a slow browser
        // does not hold up the session's other requests.
        MutexGuard turn(session->turn);
        requireProject(*session);
        // What the command port would refuse at the end is refused before a byte is taken.
        int64_t total = 0;
        // An entry with the same path does not count, because the new file will replace it.
        for (const BurnSession::Entry& entry : session->project.entries) total += entry.path == path ? 0 : entry.size;
        if (size > static_cast<int64_t>(settings.spool.maxMBytesPerSession) * 1048576 - total)
            refuse(413, std::string(errorText(ErrorCode::SessionTooBig)));
        // Offset 0 starts the file over: what had come of it is dropped, and a request still
        // sending it loses its claim. The record is made after uploadStart succeeds and has
        // uploader 0 until goesOnAt claims it below.
        if (offset == 0) {
            dropUpload(*session, path);
            CommandChannel::Reply started = command(*session, "uploadStart " + encodeWord(path));
            if (!started.ok()) refuseReply(started);
            session->project.uploads[path] = BurnSession::Upload{size, 0, false, 0};
        }
        std::optional<long> taken = goesOnAt(*session, path, size, offset);
        // goesOnAt has already sent the 409, so nothing more may be answered here.
        if (!taken) return;
        uploader = *taken;
    }
    Uploading uploading(*session, path, uploader);
    // Files use the same command for the first piece and the later ones, since uploadStart has
    // already opened the upload; tracks differ here.
    std::string piece = "uploadContinue " + encodeWord(path) + " ";
    storeBody(*session, path, uploader, piece, piece);
    answerUpload(*session, path, uploader, "uploadEnd " + encodeWord(path) + " " + mode + " " + std::to_string(mtime));
}

// Claims the upload if path, size and offset agree with what is stored, else answers where to go
// on. With 2097152 bytes received, offset 3000000 gets a 409 with received 2097152; an unknown
// path gets 0. A claim also succeeds while another request holds the upload: the new number shuts
// that one out at its next ownUpload. The counter belongs to the session, not the project, so
// numbers do not start over with a new project. The caller holds the turn.
std::optional<long> Call::goesOnAt(BurnSession& session, const std::string& path, int64_t size, int64_t offset) {
    auto upload = session.project.uploads.find(path);
    if (upload != session.project.uploads.end() && upload->second.size == size && upload->second.received == offset)
        return upload->second.uploader = ++session.lastUploader;
    int64_t received = upload != session.project.uploads.end() ? upload->second.received : 0;
    answer(409, "{\"error\":\"the upload goes on from another offset\",\"received\":" + std::to_string(received) + "}");
    return std::nullopt;
}

// Forgets an unfinished file here and on the command server; a track's record is left alone. The
// server's reply is ignored, because it may have dropped the upload already. The caller holds the
// turn.
void Call::dropUpload(BurnSession& session, const std::string& path) {
    auto upload = session.project.uploads.find(path);
    if (upload == session.project.uploads.end() || upload->second.track) return;
    session.project.uploads.erase(upload);
    // The command server drops an upload whose piece failed by itself.
    command(session, "uploadDrop " + encodeWord(path));
}

void Call::discardUnfinished(BurnSession& session) {
    // Collected first, for two reasons: dropUpload erases from the map walked here, and a running
    // upload must refuse the request before any other has been dropped.
    std::vector<std::string> unfinished;
    for (const auto& [path, upload] : session.project.uploads) {
        if (upload.uploader) refuse(409, "uploads are running");
        unfinished.push_back(path);
    }
    for (const std::string& path : unfinished) dropUpload(session, path);
}

// Passes the request's body on in pieces and counts them in the upload's record. A body of 3000000
// bytes goes as two pieces of 1048576 and one of 902848; an empty one sends nothing. The turn is
// taken anew for each piece, so the caller must not hold it.
void Call::storeBody(BurnSession& session, const std::string& path, long uploader, const std::string& firstPiece,
                     const std::string& nextPiece) {
    std::vector<char> piece;
    for (int64_t left = request.contentLength; left > 0;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kUploadPiece));
        piece.resize(want);
        // A piece cut short is not stored: the page resumes after the last whole one.
        if (readBody(piece.data(), want) < want) refuse(400, "the upload was cut short");
        MutexGuard turn(session.turn);
        // Looked up for each piece: while the body was being read without the turn, the record may
        // have been erased or claimed by another request, so a pointer from the last round cannot
        // be used.
        BurnSession::Upload* upload = ownUpload(session, path, uploader);
        if (!upload) refuse(409, "the upload went on in another request");
        // Decided by what is stored, not by the request: a later request that goes on with a track
        // finds received above 0 and sends the continuing command at once.
        const std::string& word = upload->received == 0 ? firstPiece : nextPiece;
        CommandChannel::Reply stored = command(session, word + std::to_string(want), std::string_view(piece.data(), want));
        if (!stored.ok()) {
            // With the record gone, a try to go on is told received 0 and has to start over.
            session.project.uploads.erase(path);
            refuseReply(stored);
        }
        upload->received += static_cast<int64_t>(want);
        left -= static_cast<int64_t>(want);
    }
}

// Tells the page how far the upload has come and, once it is whole, turns the record into an entry
// of the project. Called after storeBody, without the turn.
void Call::answerUpload(BurnSession& session, const std::string& path, long uploader, const std::string& endLine) {
    std::string json;
    {
        MutexGuard turn(session.turn);
        BurnSession::Upload* upload = ownUpload(session, path, uploader);
        if (!upload) refuse(409, "the upload went on in another request");
        // A copy, because the erase below destroys the record that upload points to.
        BurnSession::Upload done = *upload;
        bool complete = done.received == done.size;
        if (complete) {
            // Erased before the end command, so that a refused uploadEnd leaves no record that
            // looks ready to go on.
            session.project.uploads.erase(path);
            std::vector<BurnSession::Entry>& entries = session.project.entries;
            // A file needs its end command and takes the place of an older entry with the same
            // path. A track has no end command, so endLine goes unused, and it is appended in
            // order of arrival.
            if (!done.track) {
                CommandChannel::Reply closed = command(session, endLine);
                if (!closed.ok()) refuseReply(closed);
                std::erase_if(entries, [&](const BurnSession::Entry& entry) { return entry.path == path; });
            }
            entries.push_back({path, done.track ? "track" : "file", done.size});
        }
        json = "{\"received\":" + std::to_string(done.received) + ",\"complete\":" + (complete ? "true" : "false") + "}";
    }
    answer(200, json);
}

// Works as putFile does, with three differences: no command starts or ends a track, its first
// piece carries the format, and starting one closes the tracks left unfinished.
void Call::putTrack() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string name = queryText("name");
    int64_t offset = queryNumber("offset", 0), size = queryNumber("size");
    int64_t length = request.contentLength;
    // An empty first piece is refused as well: with no start command, it would leave a record here
    // of a track the server has heard nothing about.
    if (length < 0 || offset > size || length > size - offset || (offset == 0 && length == 0)) refuse(400, "the piece goes beyond the track's size");
    // "Song.MP3" gives ".mp3", and later "mp3" in the putTrack command. A name that is nothing but
    // ".wav" is too short and is refused.
    std::string kind = name.size() > 4 ? name.substr(name.size() - 4) : "";
    // The unsigned char matters: tolower is undefined for the negative values that bytes above 127
    // have where char is signed.
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (kind != ".wav" && kind != ".mp3" && kind != ".ogg") refuse(400, "a track is a WAV, MP3 or Ogg file");
    long uploader;
    {
        MutexGuard turn(session->turn);
        requireProject(*session);
        if (session->project.kind != "audio") refuse(409, "tracks go into audio projects");
        if (offset == 0) {
            // A track cut short stays as far as it came, as on the command port; a new one follows it.
            std::map<std::string, BurnSession::Upload>& uploads = session->project.uploads;
            // The loop header does not advance, since erase returns the next element and a step on
            // top would skip one.
            for (auto upload = uploads.begin(); upload != uploads.end();) {
                if (!upload->second.track) {
                    ++upload;
                    continue;
                }
                // Listed with the bytes that came: a track of 5000000 bytes stopped after 2097152
                // becomes an entry of 2097152. One that got no byte leaves no entry.
                if (upload->second.received > 0)
                    session->project.entries.push_back({upload->first, "track", upload->second.received});
                upload = uploads.erase(upload);
            }
            // No track record is left after the loop, so this drops an unfinished file of the same
            // name before its record is overwritten.
            dropUpload(*session, name);
            uploads[name] = BurnSession::Upload{size, 0, true, 0};
        }
        std::optional<long> taken = goesOnAt(*session, name, size, offset);
        if (!taken) return;
        uploader = *taken;
    }
    Uploading uploading(*session, name, uploader);
    storeBody(*session, name, uploader, "putTrack " + kind.substr(1) + " ", "putTrack continue ");
    // The end line is empty because answerUpload sends none for a track.
    answerUpload(*session, name, uploader, std::string());
}

void Call::fileState() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    // Uploads come first: while a file is being sent again its old entry is still listed and would
    // report it as complete.
    if (auto upload = session->project.uploads.find(path); upload != session->project.uploads.end()) {
        answer(200, "{\"received\":" + std::to_string(upload->second.received) + ",\"size\":" +
                        std::to_string(upload->second.size) + ",\"complete\":false}");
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

// Removes a file, or a directory with what lies under it, from the unfinished uploads, the command
// server and the entries, in that order. The entries change after the server has agreed.
void Call::removeFile() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    std::vector<std::string> under;
    // The slash keeps neighbours out: "music" takes "music/a.wav" along but not "musical.txt". The
    // paths are copied because dropUpload erases from this map.
    for (const auto& [uploading, upload] : session->project.uploads)
        if (uploading == path || uploading.starts_with(path + "/")) under.push_back(uploading);
    for (const std::string& uploading : under) dropUpload(*session, uploading);
    CommandChannel::Reply reply = command(*session, "remove " + encodeWord(path));
    if (!reply.ok()) refuseReply(reply);
    std::erase_if(session->project.entries, [&](const BurnSession::Entry& entry) {
        // The index stays valid: starts_with makes entry.path at least as long as path, and a
        // string may be read at its size, where it gives a null character.
        return entry.path == path || (entry.path.starts_with(path) && entry.path[path.size()] == '/');
    });
    answer(200, projectJson(*session));
}

void Call::makeDirectory() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::string path = queryText("path");
    MutexGuard turn(session->turn);
    requireProject(*session);
    CommandChannel::Reply reply = command(*session, "mkdir " + encodeWord(path) + " 755 " + std::to_string(time(nullptr)));
    if (!reply.ok()) refuseReply(reply);
    std::vector<BurnSession::Entry>& entries = session->project.entries;
    // A directory made again is not listed twice.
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
        // Takes the first word after "HINT ". If no blank follows, find returns npos; the count is
        // then still far larger than the text, and substr stops at its end.
        std::string word = line.text.substr(5, line.text.find(' ', 5) - 5);
        names += std::string(names.empty() ? "" : ",") + jsonString(decodeName(word));
    }
    answer(200, "{\"projects\":[" + names + "]}");
}

// The description of a saved project: its kind, then its entries in order;
// its files stay in the spool under the project's name.
void Call::saveProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    // Held over the whole recording, since a command from another request in between would end it.
    MutexGuard turn(session->turn);
    requireProject(*session);
    discardUnfinished(*session);
    CommandChannel::Reply started = command(*session, "saveProject " + encodeWord(session->project.name));
    if (!started.ok()) refuseReply(started, 403);
    // The type comes first because loadProject reads the lines in order and needs the kind to tell
    // whether an "add" is a track or a file.
    std::vector<std::string> lines = {"type " + session->project.kind};
    for (const BurnSession::Entry& entry : session->project.entries)
        lines.push_back(entry.type == "dir" ? "mkdir " + encodeWord(entry.path)
                                            : "add " + encodeWord(entry.path) + " " + std::to_string(entry.size));
    // Any other command ends the recording.
    lines.push_back("noop");
    for (const std::string& line : lines) {
        CommandChannel::Reply reply = command(*session, line);
        if (!reply.ok()) refuseReply(reply, 500);
    }
    answer(200, "{}");
}

// Reads the saved description, opens the project on the server and rebuilds the entries from the
// description. The session's current project is replaced at the end, so a refusal of either
// command leaves it in place here.
void Call::loadProject() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string name = body.text("name").value_or("");
    if (name.empty()) refuse(400, "missing name");
    MutexGuard turn(session->turn);
    CommandChannel::Reply description = command(*session, "loadProject " + encodeWord(name));
    if (!description.ok()) refuseReply(description, 404);
    CommandChannel::Reply opened = command(*session, "openSession " + encodeWord(name));
    if (!opened.ok()) refuseReply(opened);
    BurnSession::Project project{true, "data", name, {}, {}, nullptr};
    for (const CommandChannel::Line& line : description.lines) {
        std::istringstream words(line.text);
        std::string tag, word, path;
        long long size = 0;
        // The first word of the line is read and not used. Words that are missing stay empty and
        // the size 0, so a line without a known second word adds nothing.
        words >> tag >> word >> path >> size;
        if (word == "type" && (path == "data" || path == "audio")) project.kind = path;
        if (word == "mkdir") project.entries.push_back({decodeName(path), "dir", 0});
        // Uses the kind set by an earlier "type" line; without one, the project counts as data and
        // its entries as files.
        if (word == "add") project.entries.push_back({decodeName(path), project.kind == "audio" ? "track" : "file", size});
    }
    session->project = std::move(project);
    answer(200, projectJson(*session));
}

}  // namespace burnApi
