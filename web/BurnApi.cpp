/*
 * Answers one HTTP request of the burn page from start to finish. answerBurnApi builds a Call,
 * whose constructor splits the URI into route and query, and run() then picks the handler by
 * method and route. A handler either sends its JSON answer or throws through refuse(), and run()
 * turns the exception into an error answer, so helpers can give up at any depth. The first
 * requireSession() of a request stores the session in session_ and counts the request on it; the
 * destructor takes that count back. login() creates the sessions that the other routes find again
 * through the cookie.
 */
#include "web/BurnApi.h"

#include "foundation/Log.h"
#include "foundation/ReplyTexts.h"
#include "foundation/Wait.h"
#include "foundation/WordCodec.h"
#include "storage/Store.h"
#include "web/BurnCall.h"
#include "web/FormGuard.h"
#include "web/HTTPResponse.h"

#include <algorithm>
#include <charconv>

namespace burnApi {

namespace {
constexpr const char* kCookieName = "qlnsession";
// Inclusive limit: a body of 65536 bytes is still read, one of 65537 is refused by jsonBody().
constexpr int64_t kJsonBodyMax = 64 * 1024;
constexpr int kProtocolLevel = 5;

// The nominal capacity of each medium in sectors of 2048 bytes, the
// smallest of its makes, as the command client refuses by them.
struct Capacity {
    const char* medium;
    long long sectors;
};
// Each name must also stand in kMediumNames, because sessionInfo() takes its position there as the
// medium type. A CD holds 75 sectors a second, so 80 minutes make 360000 sectors, which the page
// is told as 737280000 bytes.
constexpr Capacity kCapacities[] = {
    {"CD-R", 80 * 60 * 75}, {"CD-RW", 80 * 60 * 75}, {"DVD-R", 2298496},    {"DVD-RW", 2298496},
    {"DVD+R", 2295104},     {"DVD+RW", 2295104},     {"DVD-R-DL", 4171712}, {"DVD+R-DL", 4173824},
    {"BD-R", 12219392},     {"BD-RE", 11826176},
};
// One byte less than 4 GiB, the largest size that 32 bits can hold.
constexpr long long kCDMaxFileBytes = 4294967295LL;
constexpr int kMinTrackSeconds = 4;

// Gives -1 for a character that is no hex digit, by which urlDecoded() tells a real escape from a
// stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes a query name or value. "a+b%2Fc" becomes "a b/c": 2 * 16 + 15 is 47, the slash. An
// incomplete or malformed escape is no error and stays as it is, so "100%" comes out unchanged.
std::string urlDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

void refuse(int status, const std::string& text) { throw ApiError(status, String(text)); }

// The size refusals are recognised by the wording of the reply alone. Whoever rewords one of these
// texts must change it here too, or the page gets the general status instead of 413.
void refuseReply(const CommandChannel::Reply& reply, int status) {
    std::string text = reply.final.replyText();
    bool tooLarge = text == errorText(ErrorCode::SessionTooBig) || text.starts_with("out of disk space") ||
                    text.find(" is 4 GiB or larger, more than ") != std::string::npos ||
                    text.find(" limited by the owner of the server") != std::string::npos;
    refuse(tooLarge ? 413 : status, text);
}

Call::Call(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
           const Settings& settings)
    : connection(connection), request(request), writer(writer), commands(commands), settings(settings) {
    // The URI must start with kBurnApiPrefix, which is cut off by length without a comparison.
    // "/burn/api/file?path=a%20b&offset=0" gives the route "file" and the query path = "a b",
    // offset = "0". The route itself is not decoded.
    std::string_view uri = request.uri.view();
    size_t question = uri.find('?');
    size_t routeEnd = question == std::string_view::npos ? uri.size() : question;
    route = std::string(uri.substr(kBurnApiPrefix.size(), routeEnd - kBurnApiPrefix.size()));
    if (question != std::string_view::npos) {
        std::string_view rest = uri.substr(question + 1);
        while (!rest.empty()) {
            std::string_view pair = rest.substr(0, rest.find('&'));
            // Drops the pair and its ampersand; the minimum covers the last pair, which has none
            // after it.
            rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
            size_t equals = pair.find('=');
            if (equals == std::string_view::npos) continue;
            // Split before decoding, so an escaped "&" or "=" stays part of its value. When a name
            // comes twice, the later value wins.
            query[urlDecoded(pair.substr(0, equals))] = urlDecoded(pair.substr(equals + 1));
        }
    }
    // The forwarded protocol is a header any client can send, so it counts only when the
    // connection comes from this machine, where the proxy runs.
    throughTlsProxy = request.forwardedProto == "https" && connection.getPeerAddress() == "127.0.0.1";
}

// Undoes the count of requireSession(). A request that never took a session, such as a login,
// leaves nothing to undo.
Call::~Call() {
    if (!session_) return;
    session_->touch();
    --session_->requestsUnderway;
}

void Call::run() {
    try {
        if (is("GET", "session")) return sessionInfo();
        if (is("POST", "login")) return login();
        // The two routes above must stay ahead of this check, as they serve a page that has no
        // session yet. Requests other than GET and HEAD need the token from here on, so an unknown
        // POST without a session gets 401 or 403, not 404.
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
        // ApiError derives from Exception and has to be caught first, or each refusal would go out
        // as a 500.
        answerError(e.status, e.message().str());
    } catch (const Exception& e) {
        answerError(500, e.message().str());
    }
}

std::string Call::cookieSession() const {
    std::string_view cookies = request.cookie.view();
    std::string name = std::string(kCookieName) + "=";
    for (size_t at = cookies.find(name); at != std::string_view::npos; at = cookies.find(name, at + 1)) {
        // The name must begin a cookie: in "xqlnsession=1; qlnsession=2" the first match follows
        // an "x" and is passed over, and the result is "2".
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
    // Looked up and counted once however often a request asks, to match the single decrement in
    // the destructor.
    if (!session_) {
        session_ = burnSessions::find(cookieSession(), settings.server.idleTimeout);
        if (session_) ++session_->requestsUnderway;
    }
    // Checked on each call, since a session can end while the request that holds it is still under
    // way.
    if (!session_ || session_->ended()) refuse(401, "not logged in");
    return session_;
}

JsonBody Call::jsonBody() {
    // A negative length is refused along with the too large ones, before it could be cast to a
    // huge size_t.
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

// The default stands in only for a parameter that is absent; one that is present but empty is
// refused.
int64_t Call::queryNumber(const char* name, std::optional<int64_t> otherwise) const {
    auto found = query.find(name);
    if (found == query.end()) {
        if (otherwise) return *otherwise;
        refuse(400, std::string("missing ") + name);
    }
    const std::string& digits = found->second;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number: "12x" stops before the end, "-1" is negative, and a value
    // beyond 64 bits sets the error.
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
        // Bytes that came in with the head are taken first; waiting on the descriptor while they
        // lie in the buffer could stall, since the socket may have nothing more to give.
        if (in.buffered() > 0) {
            n = in.read(data, static_cast<int>(done), static_cast<int>(std::min<size_t>(length - done, 1 << 30)));
        } else {
            // Past what the head's reading left in the buffer the bytes need not pass through it.
            if (waitForDescriptor(in.fd(), POLLIN, waitMilliseconds) <= 0) break;
            n = in.readDirect(data + done, length - done);
        }
        // The end of the stream or an error ends the loop, and the caller notices by comparing the
        // result with the length it asked for.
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

CommandChannel::Reply Call::command(BurnSession& session, const std::string& line, std::string_view bytes) {
    if (session.burning) refuse(409, "a burn is running");
    try {
        return session.channel().command(line, bytes);
    } catch (const Exception&) {
        // The command server has gone (after a long silence, for one): so has the session.
        burnSessions::remove(session_);
        refuse(401, "the session has ended");
    }
}

void Call::sessionInfo() {
    // Found without requireSession(), because a visitor who is not logged in gets a normal answer
    // here instead of a 401.
    std::shared_ptr<BurnSession> session = burnSessions::find(cookieSession(), settings.server.idleTimeout);
    if (!session) {
        answer(200, std::string("{\"loggedIn\":false,\"anonymousAllowed\":") +
                        (settings.accounts.anonymousUse ? "true" : "false") + "}");
        return;
    }
    // Widened before multiplying: 4096 MB are already 4294967296 bytes, too many for a 32-bit int.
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
        // A medium is offered only if some drive has a speed for it; all but the CDs, Blu-ray
        // included, also need the DVD feature.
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
    // No token can be asked for before a session exists, so the origin check stands alone here.
    if (!comesFromThisServer(request.authority, request.origin, request.referer, throughTlsProxy))
        refuse(403, "the request does not come from a page of this server");
    JsonBody body = jsonBody();
    std::string user = body.text("user").value_or("");
    std::string password = body.text("password").value_or("");
    auto channel = std::make_unique<CommandChannel>(commands.openCommandConnection(connection.getPeerAddress()));
    CommandChannel::Reply greeting = channel->readReply();
    if (!greeting.ok()) refuse(503, greeting.final.replyText());
    if (!channel->command("setProtocol " + std::to_string(kProtocolLevel)).ok())
        refuse(500, "the command server refused the protocol");
    // A command that anonymous use may not give tells whether it is allowed.
    CommandChannel::Reply reply = user.empty() ? channel->command("noop")
                                               : channel->command("login " + encodeWord(user) + " " + encodeWord(password));
    if (!reply.ok()) refuse(403, reply.final.replyText());
    // The session takes over the channel only once the login is accepted; a refusal before this
    // point destroys the channel with its unique_ptr.
    auto session = std::make_shared<BurnSession>(user, std::move(channel));
    burnSessions::add(session);
    // HttpOnly hides the cookie from scripts, so the page gets its token in the JSON answer
    // instead. Secure is added only behind the TLS proxy, as a browser would not send such a
    // cookie back over plain HTTP.
    std::string cookie = std::string(kCookieName) + "=" + session->id + "; Path=/burn/; HttpOnly; SameSite=Strict" +
                         (throughTlsProxy ? "; Secure" : "");
    answer(200, "{\"user\":" + jsonString(user) + ",\"token\":" + jsonString(session->token) + "}", cookie);
}

void Call::logout() {
    burnSessions::remove(requireSession());
    // Name and path must match those of the login cookie, or the browser would keep the old one.
    answer(200, "{}", std::string(kCookieName) + "=; Path=/burn/; HttpOnly; SameSite=Strict; Max-Age=0");
}

}  // namespace burnApi

void answerBurnApi(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                   const Settings& settings) {
    burnApi::Call(connection, request, writer, commands, settings).run();
}
