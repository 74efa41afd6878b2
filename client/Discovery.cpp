/*
 * Runs avahi-browse through the shell, gathers its printed records and turns the resolved IPv4
 * ones into FoundServer values. browseServers first looks for the program in PATH, reads the pipe
 * to its end, checks the exit status and then hands the text to parseBrowseOutput, which needs no
 * process and works on saved output as well. Lines are split at ";" before the escapes in the
 * names are undone, so an escaped byte cannot shift the fields. No state is kept between calls.
 */
#include "client/Discovery.h"

#include "client/Failure.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qlnburn {
namespace {

constexpr const char* kBrowse = "avahi-browse";

// The parsable output escapes a label's dots, backslashes and unprintable bytes as "\." and "\DDD".
std::string unescaped(const std::string& field) {
    // Both escapes leave the index on their last character, which the loop then steps over: "\065"
    // gives code 65 and "A", while "\." fails as a number and gives the dot itself.
    std::string text;
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '\\' || at + 1 == field.size()) {
            text += field[at];
            continue;
        }
        unsigned code = 0;
        auto [end, error] = std::from_chars(field.data() + at + 1, field.data() + std::min(field.size(), at + 4), code);
        // All three digits must have been read, so "\12x" is not a code and merely loses its
        // backslash. Codes from 128 up pass unchanged, which keeps UTF-8 names whole.
        if (error == std::errc() && end == field.data() + at + 4 && code < 256) {
            // Names come from anyone on the network and end up on a terminal.
            text += code < 32 || code == 127 ? '?' : static_cast<char>(code);
            at += 3;
        } else {
            text += field[++at];
        }
    }
    return text;
}

// getline yields no field after a final ";": "a;;b" gives three fields but "a;b;" two. A record
// with an empty TXT part can therefore end at nine fields, which is why the parser tests for more
// than nine before it reads the tenth.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> found;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ';');) found.push_back(field);
    return found;
}

// The value of key in a TXT record of quoted strings: "media=CD-R,CD-RW" "other=x".
std::string txtValue(const std::string& record, const std::string& key) {
    for (size_t open = record.find('"'); open != std::string::npos; open = record.find('"', open)) {
        size_t close = record.find('"', open + 1);
        if (close == std::string::npos) break;
        std::string item = record.substr(open + 1, close - open - 1);
        // The "=" belongs to the comparison, so the key "media" does not match an item
        // "mediatype=x". The first match wins.
        if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
        open = close + 1;
    }
    return "";
}

// popen succeeds even when the shell cannot find the program, so the search happens beforehand to
// allow a message of its own.
bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');)
        if (!directory.empty() && access((directory + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

std::vector<FoundServer> parseBrowseOutput(const std::string& output) {
    std::vector<FoundServer> servers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // =;interface;protocol;name;type;domain;host name;address;port;txt
        std::vector<std::string> field = fields(line);
        // Lines of other kinds, and error text mixed in by 2>&1, drop out here.
        if (field.size() < 9 || field[0] != "=" || field[2] != "IPv4") continue;
        int port = 0;
        auto [end, error] = std::from_chars(field[8].data(), field[8].data() + field[8].size(), port);
        // The number must fill the whole field: "80x" is refused, as are 0 and 65536.
        if (error != std::errc() || end != field[8].data() + field[8].size() || port < 1 || port > 65535) continue;
        FoundServer server{unescaped(field[3]), unescaped(field[6]), field[7], port, field.size() > 9 ? txtValue(field[9], "media") : ""};
        // The name plays no part in the comparison; the first record of an address and port stays.
        bool seen = std::any_of(servers.begin(), servers.end(),
                                [&](const FoundServer& known) { return known.address == server.address && known.port == port; });
        if (!seen) servers.push_back(server);
    }
    return servers;
}

std::vector<FoundServer> browseServers() {
    if (!installed(kBrowse))
        throw Failure("avahi-browse is not installed (Debian's avahi-utils): name the servers with --server HOST,...");
    FILE* browse = popen("avahi-browse --resolve --parsable --terminate _quillon._tcp 2>&1", "r");
    if (!browse) throw Failure("cannot run avahi-browse");
    std::string output;
    char chunk[4096];
    for (size_t count; (count = fread(chunk, 1, sizeof chunk, browse)) > 0;) output.append(chunk, count);
    int status = pclose(browse);
    if (status != 0) {
        // With stderr merged into the pipe, the first output line can carry the reason; without a
        // line feed the whole output is taken.
        std::string last = output.substr(0, output.find('\n'));
        throw Failure("avahi-browse failed" + (last.empty() ? std::string() : ": " + last));
    }
    return parseBrowseOutput(output);
}

}  // namespace qlnburn
