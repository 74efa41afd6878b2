/*
 * Speaks the command protocol over one connection: the greeting, the introduction with an optional
 * login, then commands and their replies. The constructor reads the greeting up to its OK, since
 * lines left unread would be taken for the answer to the first command. Replies are matched to
 * commands by order alone, so each line sent ahead needs its reply() before command() is used
 * again; otherwise command() would return an older reply.
 */
#include "client/Server.h"

#include "client/Password.h"
#include "foundation/WordCodec.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qlnburn {
namespace {

// A silent client is greeted after the server's ten seconds of protocol detection.
constexpr int kGreetingMilliseconds = 30000;
constexpr int kQuitMilliseconds = 5000;
constexpr const char* kClientVersion = "1.0";

// A user id without an entry in the password database is reported as its number.
std::string localUser() {
    if (passwd* entry = getpwuid(getuid())) return entry->pw_name;
    return std::to_string(getuid());
}

std::string okText(const ReplyLine& reply) {
    if (reply.kind == ReplyLine::Kind::Err) throw Failure(reply.text);
    return reply.text;
}

}  // namespace

Server::Server(const Invocation& call) : connection_(call.host, call.port, call.waitForGreeting) {
    for (bool first = true;; first = false) {
        ReplyLine line = connection_.readReply(first ? kGreetingMilliseconds : -1);
        if (line.kind == ReplyLine::Kind::Err) throw Failure(line.text);
        if (line.kind == ReplyLine::Kind::Ok) break;
        // The first INFO line with text becomes the banner and later ones the greeting's lines;
        // lines with other tags are dropped.
        if (line.tag == "HINT")
            greeting_.features.push_back(line.text);
        else if (line.tag == "INFO" && greeting_.banner.empty())
            greeting_.banner = line.text;
        else if (line.tag == "INFO")
            greeting_.lines.push_back(line.text);
    }
}

bool Greeting::has(std::string_view name) const {
    // The whole first word must match, up to a blank or "="; a feature without either is compared
    // in full.
    for (const std::string& feature : features)
        if (std::string_view(feature).substr(0, feature.find_first_of(" =")) == name) return true;
    return false;
}

// A bare feature and an absent one both give "", so has() is needed to tell them apart.
std::string Greeting::value(std::string_view name) const {
    for (const std::string& feature : features) {
        size_t separator = feature.find_first_of(" =");
        if (separator != std::string::npos && std::string_view(feature).substr(0, separator) == name)
            return feature.substr(separator + 1);
    }
    return "";
}

// The level is set first because the words that follow are escaped as level 4 expects. An ERR to
// any step throws and ends the introduction, and the password is read only when a user name calls
// for a login.
void Server::introduce(const Invocation& call) {
    expectOk("setProtocol " + std::to_string(kProtocolLevel));
    utsname system{};
    uname(&system);
    expectOk("system " + encodeWord(system.sysname) + " " + encodeWord(system.release));
    expectOk("user noID " + encodeWord(localUser()));
    expectOk(std::string("client qlnburn ") + kClientVersion);
    if (call.user.empty()) return;
    std::string password = readPassword(call.passwordFile, std::getenv("QLNBURN_PASSWORD"), "Password for " + call.user + ": ");
    expectOk("login " + encodeWord(call.user) + " " + encodeWord(password));
}

ReplyLine Server::command(const std::string& line, const LineHandler& onLine) {
    connection_.sendLine(line);
    return finalReply(onLine);
}

std::string Server::expectOk(const std::string& line, const LineHandler& onLine) { return okText(command(line, onLine)); }

void Server::sendAhead(const std::string& line, std::string_view data) { connection_.sendLater(line, data); }

ReplyLine Server::finalReply(const LineHandler& onLine) {
    for (;;) {
        ReplyLine reply = connection_.readReply();
        if (reply.final()) return reply;
        if (onLine) onLine(reply);
    }
}

void Server::quit() {
    try {
        connection_.sendLine("quit");
        // The time-out is given to each read afresh, so it does not limit the whole wait when
        // lines keep coming.
        while (!connection_.readReply(kQuitMilliseconds).final()) {
        }
    } catch (const Failure&) {
    }
}

}  // namespace qlnburn
