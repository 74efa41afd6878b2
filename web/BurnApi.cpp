#include "web/BurnApi.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ReplyTexts.h"
#include "foundation/Thread.h"
#include "foundation/Wait.h"
#include "storage/Store.h"
#include "web/BurnEvents.h"
#include "web/BurnSession.h"
#include "web/FormGuard.h"
#include "web/HTTPResponse.h"
#include "web/JsonBody.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <charconv>
#include <deque>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kCookieName = "qlnsession";
constexpr int64_t kJsonBodyMax = 64 * 1024;
// Upload bodies pass in pieces of this size: a piece counts once it is stored.
constexpr size_t kUploadPiece = 1 << 20;
constexpr int kProtocolLevel = 5;
// An event stream that has nothing to say sends a comment this often, which
// also finds out a browser that has gone.
constexpr std::chrono::seconds kStreamKeepAlive{15};

// The nominal capacity of each medium in sectors of 2048 bytes, the
// smallest of its makes, as the command client refuses by them.
struct Capacity {
    const char* medium;
    long long sectors;
};
constexpr Capacity kCapacities[] = {
    {"CD-R", 80 * 60 * 75}, {"CD-RW", 80 * 60 * 75}, {"DVD-R", 2298496},    {"DVD-RW", 2298496},
    {"DVD+R", 2295104},     {"DVD+RW", 2295104},     {"DVD-R-DL", 4171712}, {"DVD+R-DL", 4173824},
    {"BD-R", 12219392},     {"BD-RE", 11826176},
};
constexpr long long kCDMaxFileBytes = 4294967295LL;
constexpr int kMinTrackSeconds = 4;

// A failure answered with its status and the text for the page.
class ApiError : public Exception {
public:
    ApiError(int status, const String& text) : Exception(text), status(status) {}
    int status;
};

[[noreturn]] void refuse(int status, const std::string& text) { throw ApiError(status, String(text)); }

// The status of a command's failure: the refusals of what is too large for
// the project, the spool or the disc are 413s.
[[noreturn]] void refuseReply(const CommandChannel::Reply& reply, int status = 400) {
    std::string text = reply.final.replyText();
    bool tooLarge = text == errorText(ErrorCode::SessionTooBig) || text.starts_with("out of disk space") ||
                    text.find(" is 4 GiB or larger, more than ") != std::string::npos ||
                    text.find(" limited by the owner of the server") != std::string::npos;
    refuse(tooLarge ? 413 : status, text);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string urlDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class Call {
public:
    Call(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
         const Settings& settings)
        : connection(connection), request(request), writer(writer), commands(commands), settings(settings) {
        std::string_view uri = request.uri.view();
        size_t question = uri.find('?');
        route = std::string(uri.substr(kBurnApiPrefix.size(), question == std::string_view::npos ? uri.npos : question - kBurnApiPrefix.size()));
        if (question != std::string_view::npos) {
            std::string_view rest = uri.substr(question + 1);
            while (!rest.empty()) {
                std::string_view pair = rest.substr(0, rest.find('&'));
                rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
                size_t equals = pair.find('=');
                if (equals == std::string_view::npos) continue;
                query[urlDecoded(pair.substr(0, equals))] = urlDecoded(pair.substr(equals + 1));
            }
        }
        throughTlsProxy = request.forwardedProto == "https" && connection.getPeerAddress() == "127.0.0.1";
    }

    void run();

private:
    bool is(const char* method, const char* name) const { return request.isMethod(method) && route == name; }
    std::string cookieSession() const;
    void checkRequestSource(bool needsToken);
    std::shared_ptr<BurnSession> requireSession();
    JsonBody jsonBody();
    std::string queryText(const char* name) const;
    int64_t queryNumber(const char* name, std::optional<int64_t> otherwise = std::nullopt) const;
    // Reads up to length body bytes within the request time-out; fewer when the body stops.
    size_t readBody(char* data, size_t length);

    void answer(int status, const std::string& json, const std::string& cookie = std::string());
    void answerError(int status, const std::string& text);

    void sessionInfo();
    void login();
    void logout();
    void newProject();
    void projectInfo();
    void putFile();
    void fileState();
    void removeFile();
    void makeDirectory();
    void burn();
    void events();
    void answerQuestion();
    void cancel();
    void putTrack();
    void image();
    void listProjects();
    void saveProject();
    void loadProject();
    // Takes the request's body in pieces as the open upload's bytes, each
    // piece sent with the command that firstPiece or nextPiece names; the
    // bytes the upload then holds.
    void storeBody(BurnSession& session, BurnSession::Upload& upload, const std::string& firstPiece,
                   const std::string& nextPiece) REQUIRES(session.turn);

    // Commands of the session; throws 409 while a burn runs.
    CommandChannel::Reply command(BurnSession& session, const std::string& line);
    void requireProject(BurnSession& session) REQUIRES(session.turn);
    // A file upload not yet complete goes without a trace: the command
    // server would give it its name when the next one starts or the order runs.
    void discardUnfinished(BurnSession& session) REQUIRES(session.turn);
    std::string projectJson(BurnSession& session) REQUIRES(session.turn);

    Connection& connection;
    const HTTPRequest& request;
    PrintWriter& writer;
    CommandSide& commands;
    const Settings& settings;
    std::string route;
    std::map<std::string, std::string> query;
    bool throughTlsProxy = false;
    std::shared_ptr<BurnSession> session_;
};

void Call::run() {
    try {
        if (is("GET", "session")) return sessionInfo();
        if (is("POST", "login")) return login();
        checkRequestSource(!request.isMethod("GET") && !request.isMethod("HEAD"));
        if (is("POST", "logout")) return logout();
        if (is("POST", "project")) return newProject();
        if (is("GET", "project")) return projectInfo();
        if (is("PUT", "file")) return putFile();
        if (is("GET", "file")) return fileState();
        if (is("DELETE", "file")) return removeFile();
        if (is("POST", "mkdir")) return makeDirectory();
        if (is("POST", "burn")) return burn();
        if (is("GET", "events")) return events();
        if (is("POST", "answer")) return answerQuestion();
        if (is("POST", "cancel")) return cancel();
        if (is("PUT", "track")) return putTrack();
        if (is("GET", "image")) return image();
        if (is("GET", "projects")) return listProjects();
        if (is("POST", "projects/save")) return saveProject();
        if (is("POST", "projects/load")) return loadProject();
        refuse(404, "no such request");
    } catch (const ApiError& e) {
        answerError(e.status, e.message().str());
    } catch (const Exception& e) {
        answerError(500, e.message().str());
    }
}

std::string Call::cookieSession() const {
    std::string_view cookies = request.cookie.view();
    std::string name = std::string(kCookieName) + "=";
    for (size_t at = cookies.find(name); at != std::string_view::npos; at = cookies.find(name, at + 1)) {
        if (at > 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
        std::string_view value = cookies.substr(at + name.size());
        return std::string(value.substr(0, value.find_first_of("; ")));
    }
    return std::string();
}

void Call::checkRequestSource(bool needsToken) {
    if (!needsToken) return;
    if (!comesFromThisServer(request.authority, request.origin, request.referer, throughTlsProxy))
        refuse(403, "the request does not come from a page of this server");
    std::shared_ptr<BurnSession> session = requireSession();
    if (!sameText(request.sessionToken.view(), session->token)) refuse(403, "the session token is missing or wrong");
}

std::shared_ptr<BurnSession> Call::requireSession() {
    if (!session_) session_ = burnSessions::find(cookieSession(), settings.server.idleTimeout);
    if (!session_ || session_->ended()) refuse(401, "not logged in");
    return session_;
}

JsonBody Call::jsonBody() {
    if (request.contentLength < 0 || request.contentLength > kJsonBodyMax) refuse(413, "request body too large");
    std::string body(static_cast<size_t>(request.contentLength), '\0');
    if (readBody(body.data(), body.size()) != body.size()) refuse(400, "request body cut short");
    try {
        return JsonBody(body.empty() ? std::string_view("{}") : std::string_view(body));
    } catch (const Exception& e) {
        refuse(400, e.message().str());
    }
}

std::string Call::queryText(const char* name) const {
    auto found = query.find(name);
    if (found == query.end() || found->second.empty()) refuse(400, std::string("missing ") + name);
    return found->second;
}

int64_t Call::queryNumber(const char* name, std::optional<int64_t> otherwise) const {
    auto found = query.find(name);
    if (found == query.end()) {
        if (otherwise) return *otherwise;
        refuse(400, std::string("missing ") + name);
    }
    const std::string& digits = found->second;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0)
        refuse(400, std::string("invalid ") + name);
    return value;
}

size_t Call::readBody(char* data, size_t length) {
    InStream& in = connection.in();
    int waitMilliseconds = settings.server.requestTimeout * 1000;
    size_t done = 0;
    while (done < length) {
        ssize_t n;
        if (in.buffered() > 0) {
            n = in.read(data, static_cast<int>(done), static_cast<int>(std::min<size_t>(length - done, 1 << 30)));
        } else {
            // Past what the head's reading left in the buffer the bytes need not pass through it.
            if (waitForDescriptor(in.fd(), POLLIN, waitMilliseconds) <= 0) break;
            n = in.readDirect(data + done, length - done);
        }
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void Call::answer(int status, const std::string& json, const std::string& cookie) {
    HTTPResponse response;
    response.setStatusCode(status);
    response.setContent(String(json), "application/json");
    response.addHeader("Cache-Control: no-store");
    if (!cookie.empty()) response.addHeader(String("Set-Cookie: ") + cookie);
    sendAndLog(response, request, writer, connection.getPeerAddress());
}

void Call::answerError(int status, const std::string& text) {
    answer(status, "{\"error\":" + jsonString(text) + "}");
}

CommandChannel::Reply Call::command(BurnSession& session, const std::string& line) {
    if (session.burning) refuse(409, "a burn is running");
    try {
        return session.channel().command(line);
    } catch (const Exception&) {
        // The command server has gone (after a long silence, for one): so has the session.
        burnSessions::remove(session_);
        refuse(401, "the session has ended");
    }
}

void Call::sessionInfo() {
    std::shared_ptr<BurnSession> session = burnSessions::find(cookieSession(), settings.server.idleTimeout);
    if (!session) {
        answer(200, std::string("{\"loggedIn\":false,\"anonymousAllowed\":") +
                        (settings.accounts.anonymousUse ? "true" : "false") + "}");
        return;
    }
    long long projectMax = static_cast<long long>(settings.spool.maxMBytesPerSession) * 1048576;
    long long spoolFree = 0;
    if (std::shared_ptr<Store> store = theStore()) {
        Store::Counts counts = store->counts();
        spoolFree = std::max<long long>(0, (counts.maxSizeInKBytes - counts.sizeInKBytes) * 1024);
    }
    std::string media;
    for (const Capacity& capacity : kCapacities) {
        const char* const* named = std::find_if(std::begin(kMediumNames), std::end(kMediumNames),
                                                [&](const char* name) { return std::string_view(name) == capacity.medium; });
        auto type = static_cast<MediumType>(named - std::begin(kMediumNames));
        bool written = std::any_of(settings.drives.table.begin(), settings.drives.table.end(),
                                   [&](const Device& device) { return device.speed(type) != 0; });
        if (!written || (!std::string_view(capacity.medium).starts_with("CD") && !settings.features.dvdSupport)) continue;
        media += std::string(media.empty() ? "" : ",") + "{\"name\":" + jsonString(capacity.medium) +
                 ",\"capacityBytes\":" + std::to_string(capacity.sectors * 2048) + "}";
    }
    answer(200, "{\"loggedIn\":true,\"user\":" + jsonString(session->user) + ",\"token\":" + jsonString(session->token) +
                    ",\"limits\":{\"projectMaxBytes\":" + std::to_string(projectMax) +
                    ",\"spoolFreeBytes\":" + std::to_string(spoolFree) +
                    ",\"cdMaxFileBytes\":" + std::to_string(settings.makesLargeFileImages() ? -1 : kCDMaxFileBytes) +
                    ",\"minTrackSeconds\":" + std::to_string(kMinTrackSeconds) + "},\"media\":[" + media + "]}");
}

void Call::login() {
    if (!comesFromThisServer(request.authority, request.origin, request.referer, throughTlsProxy))
        refuse(403, "the request does not come from a page of this server");
    JsonBody body = jsonBody();
    std::string user = body.text("user").value_or("");
    std::string password = body.text("password").value_or("");
    auto channel = std::make_unique<CommandChannel>(commands.openCommandConnection(connection.getPeerAddress()));
    CommandChannel::Reply greeting = channel->readReply();
    if (!greeting.ok()) refuse(503, greeting.final.replyText());
    if (!channel->command("setProtocol " + std::to_string(kProtocolLevel)).ok()) refuse(500, "the command server refused the protocol");
    // A command that anonymous use may not give tells whether it is allowed.
    CommandChannel::Reply reply = user.empty() ? channel->command("noop")
                                               : channel->command("login " + commandWord(user) + " " + commandWord(password));
    if (!reply.ok()) refuse(403, reply.final.replyText());
    auto session = std::make_shared<BurnSession>(user, std::move(channel));
    burnSessions::add(session);
    std::string cookie = std::string(kCookieName) + "=" + session->id + "; Path=/burn/; HttpOnly; SameSite=Strict" +
                         (throughTlsProxy ? "; Secure" : "");
    answer(200, "{\"user\":" + jsonString(user) + ",\"token\":" + jsonString(session->token) + "}", cookie);
}

void Call::logout() {
    burnSessions::remove(requireSession());
    answer(200, "{}", std::string(kCookieName) + "=; Path=/burn/; HttpOnly; SameSite=Strict; Max-Age=0");
}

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
    if (mode.empty() || mode.size() > 6 || mode.find_first_not_of("01234567") != std::string::npos) refuse(400, "invalid mode");
    int64_t mtime = queryNumber("mtime", static_cast<int64_t>(time(nullptr)));
    int64_t length = request.contentLength;
    if (length < 0 || offset + length > size) refuse(400, "the piece goes beyond the file's size");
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
    } else if (!session->project.upload || session->project.upload->path != path || session->project.upload->size != size ||
               session->project.upload->received != offset) {
        int64_t received = session->project.upload && session->project.upload->path == path ? session->project.upload->received : 0;
        answer(409, "{\"error\":\"the upload goes on from another offset\",\"received\":" + std::to_string(received) + "}");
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

void Call::discardUnfinished(BurnSession& session) {
    if (!session.project.upload || session.project.upload->track) return;
    std::string path = session.project.upload->path;
    std::string unfinished = commandWord(path);
    std::string stand = ".quillon-discard-" + randomToken().str();
    for (const std::string& line : {"putFileStart " + stand, "remove " + unfinished, std::string("putFileEnd 600 0"), "remove " + stand})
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
    if (length < 0 || offset + length > size || (offset == 0 && length == 0)) refuse(400, "the piece goes beyond the track's size");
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
    } else if (!session->project.upload || session->project.upload->path != name || session->project.upload->size != size ||
               session->project.upload->received != offset) {
        int64_t received = session->project.upload && session->project.upload->path == name ? session->project.upload->received : 0;
        answer(409, "{\"error\":\"the upload goes on from another offset\",\"received\":" + std::to_string(received) + "}");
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
        if (entry.path == path && entry.type == "file") {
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
    if (std::none_of(session->project.entries.begin(), session->project.entries.end(), [&](const BurnSession::Entry& e) { return e.path == path; }))
        session->project.entries.push_back({path, "dir", 0});
    answer(200, projectJson(*session));
}

// Reads a burn's reply lines after its job number to its end, as events.
class BurnFollower : public Thread {
public:
    BurnFollower(std::shared_ptr<BurnSession> session, BurnEvents translator)
        : session(std::move(session)), translator(std::move(translator)) {}
    void run() override {
        // The session takes commands again before the page hears of the end.
        for (;;) {
            std::optional<CommandChannel::Line> line = session->channel().readLine();
            if (!line) {
                session->burning = false;
                session->addEvent("{\"type\":\"done\",\"ok\":false,\"text\":\"the command connection has ended\"}", true);
                return;
            }
            bool final = line->final();
            if (final) session->burning = false;
            publish(*session, translator, line->text);
            if (final) return;
        }
    }

    // The events of one line; a question is kept for its answer.
    static void publish(BurnSession& session, BurnEvents& translator, const std::string& text) {
        std::vector<std::string> events = translator.translate(text);
        if (std::optional<BurnEvents::Question> question = translator.takeQuestion())
            session.ask(question->id, question->answerLine);
        bool final = CommandChannel::Line{text}.final();
        for (size_t i = 0; i < events.size(); ++i) session.addEvent(std::move(events[i]), final && i + 1 == events.size());
    }

private:
    std::shared_ptr<BurnSession> session;
    BurnEvents translator;
};

void Call::burn() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    MutexGuard turn(session->turn);
    requireProject(*session);
    discardUnfinished(*session);
    std::vector<std::string> options = {"resetOptions"};
    if (std::string medium = body.text("medium").value_or(""); !medium.empty()) options.push_back("setMedium " + commandWord(medium));
    options.push_back("setCopies " + std::to_string(body.number("copies").value_or(1)));
    if (body.flag("verify").value_or(false)) options.push_back("setVerify");
    if (std::string volume = body.text("volume").value_or(""); !volume.empty())
        options.push_back("setVolumeID " + commandWord(volume));
    for (const std::string& option : options) {
        CommandChannel::Reply reply = command(*session, option);
        if (!reply.ok()) refuseReply(reply);
    }
    if (!session->channel().sendLine(body.flag("multisession").value_or(false) ? "burnSession multi" : "burnSession"))
        refuse(401, "the session has ended");
    session->startBurn();
    session->burning = true;
    BurnEvents translator;
    // The job's number comes first; a refusal before it is the request's answer.
    for (;;) {
        std::optional<CommandChannel::Line> line = session->channel().readLine();
        if (!line) {
            session->burning = false;
            refuse(401, "the session has ended");
        }
        if (line->final()) {
            session->burning = false;
            refuseReply({{}, *line});
        }
        BurnFollower::publish(*session, translator, line->text);
        if (translator.job()) break;
    }
    int job = *translator.job();
    session->job = job;
    // The burn's project is gone from the connection once it ends; a new one starts afresh.
    session->project.open = false;
    if (Thread::start(std::make_unique<BurnFollower>(session, std::move(translator))) != 0) {
        session->burning = false;
        refuse(500, "cannot follow the burn");
    }
    answer(200, "{\"job\":" + std::to_string(job) + "}");
}

void Call::events() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::optional<long> after;
    if (!request.lastEventId.isEmpty()) {
        long id = 0;
        std::string_view digits = request.lastEventId.view();
        if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec == std::errc()) after = id;
    }
    ++session->streams;
    struct Count {
        BurnSession& session;
        ~Count() {
            session.touch();
            --session.streams;
        }
    } count{*session};
    HTTPResponse head;
    logAccess(connection.getPeerAddress(), request, head);
    writer.write(String("HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n"));
    for (;;) {
        std::vector<BurnSession::Event> events =
            session->eventsAfter(after, std::chrono::steady_clock::now() + kStreamKeepAlive);
        if (session->ended()) return;
        std::string text = events.empty() ? ": still here\n\n" : std::string();
        bool last = false;
        for (const BurnSession::Event& event : events) {
            text += "id: " + std::to_string(event.id) + "\ndata: " + event.json + "\n\n";
            after = event.id;
            last = last || event.last;
        }
        if (connection.write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return;
        if (last) return;
    }
}

void Call::answerQuestion() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string id = body.text("id").value_or("");
    std::optional<std::string> line = session->takeAnswer(id);
    if (!line) refuse(409, "no such question");
    // No leaves the disc refused: the job waits for another one.
    if (body.text("answer").value_or("") == "yes" && !session->channel().sendLine(*line))
        refuse(401, "the session has ended");
    answer(200, "{}");
}

void Call::cancel() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::optional<long long> job = body.number("job");
    if (!job) refuse(400, "missing job");
    if (session->burning && *job == session->job) {
        if (!session->channel().sendLine("cancel")) refuse(401, "the session has ended");
        answer(200, "{}");
        return;
    }
    // Another job of the same login, as the command port cancels it.
    MutexGuard turn(session->turn);
    CommandChannel::Reply reply = command(*session, "cancelJob " + std::to_string(*job));
    if (!reply.ok()) refuseReply(reply, 403);
    answer(200, "{}");
}

// The image's sectors, written where their numbers put them into a file
// without a name in the spool directory, which goes when it is closed.
class ImageFile {
public:
    explicit ImageFile(const String& directory) : fd(open(directory.cString(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {
        if (fd < 0) refuse(500, "cannot make room for the image");
    }
    ~ImageFile() { close(fd); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    void put(long long sector, const char* data) {
        if (sector < 1 || pwrite(fd, data, kSectorBytes, (sector - 1) * kSectorBytes) != kSectorBytes)
            refuse(500, "cannot store the image");
        size = std::max(size, sector * kSectorBytes);
    }
    static constexpr long long kSectorBytes = 2048;
    const int fd;
    long long size = 0;
};

void Call::image() {
    std::shared_ptr<BurnSession> session = requireSession();
    MutexGuard turn(session->turn);
    requireProject(*session);
    discardUnfinished(*session);
    std::string volume = query.contains("volume") && !query["volume"].empty() ? query["volume"] : session->project.name;
    for (const std::string& option : {std::string("resetOptions"), "setVolumeID " + commandWord(volume)}) {
        CommandChannel::Reply reply = command(*session, option);
        if (!reply.ok()) refuseReply(reply);
    }
    ImageFile file(settings.spool.spoolDir);
    if (!session->channel().sendLine("createImage")) refuse(401, "the session has ended");
    char sector[ImageFile::kSectorBytes];
    for (;;) {
        std::optional<CommandChannel::Line> line = session->channel().readLine();
        if (!line) refuse(401, "the session has ended");
        long long number;
        if (std::sscanf(line->text.c_str(), "701 sector %lld", &number) == 1) {
            if (!session->channel().readBytes(sector, sizeof sector)) refuse(401, "the session has ended");
            file.put(number, sector);
            continue;
        }
        if (!line->final()) continue;
        // The order has closed the project, as a burn does.
        session->project.open = false;
        if (!line->ok()) refuseReply({{}, *line}, 500);
        break;
    }
    std::string name;
    for (char c : volume) name += c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 ? '_' : c;
    String head = String("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n") +
                  "Content-Length: " + file.size + "\r\nContent-Disposition: attachment; filename=\"" + name + ".iso\"\r\n\r\n";
    HTTPResponse logged;
    logAccess(connection.getPeerAddress(), request, logged);
    writer.write(head);
    lseek(file.fd, 0, SEEK_SET);
    writer.sendFile(file.fd, file.size);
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

}  // namespace

void answerBurnApi(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                   const Settings& settings) {
    Call(connection, request, writer, commands, settings).run();
}
