/*
 * Turns the daemon's line-based replies into values a test can compare, and wraps a Client for
 * uploads. Both waiting functions run through one loop, linesUntil, and differ only in the
 * condition they pass to it. The loop consumes lines from the connection, so a later call
 * continues after the line that ended the earlier one.
 */
#include "ProjectClient.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace qlntest {

std::vector<std::string> hintsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const std::string& line : lines)
        if (line.starts_with("HINT ")) result.push_back(line.substr(5));
    return result;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

namespace {
// The condition is tested before isFinal, so a final line such as "OK cdrecord success" can itself
// be the one waited for. Each readLine gets the full time-out again, so it limits the silence
// between lines, not the whole wait. A miss is a non-fatal failure: the test goes on with the
// lines read so far, perhaps none.
std::vector<std::string> linesUntil(Client& client, const std::function<bool(const std::string&)>& wanted, const std::string& what,
                                    int timeoutMilliseconds) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = client.readLine(timeoutMilliseconds)) {
        lines.push_back(*line);
        if (wanted(*line)) return lines;
        if (isFinal(*line)) break;
    }
    ADD_FAILURE() << "no line " << what << ", got " << testing::PrintToString(lines);
    return lines;
}
}  // namespace

std::vector<std::string> linesUntilStart(Client& client, const std::string& wanted, int timeoutMilliseconds) {
    return linesUntil(client, [&](const std::string& line) { return line.starts_with(wanted); },
                      "starting with <" + wanted + ">", timeoutMilliseconds);
}

std::vector<std::string> linesUntilMatch(Client& client, const std::string& pattern, int timeoutMilliseconds) {
    std::regex wanted(pattern);
    return linesUntil(client, [&](const std::string& line) { return std::regex_match(line, wanted); },
                      "like <" + pattern + ">", timeoutMilliseconds);
}

std::string jsonValue(const std::string& json, const std::string& key) {
    size_t start = json.find("\"" + key + "\":");
    if (start == std::string::npos) return "";
    // Skips the key, its two quotes and the colon: in {"a":[1,2],"b":3} the key a is found at 1,
    // so its value starts at 1 + 1 + 3 = 5 and ends after the bracket, giving [1,2].
    start += key.size() + 3;
    size_t end = json[start] == '[' ? json.find(']', start) + 1 : json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

// The check runs at least once, even with a time-out of 0, and a check that is slow itself is not
// interrupted.
bool eventually(const std::function<bool()>& check, int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ProjectClient::ProjectClient(const Daemon& daemon, int protocol) : client(daemon.port()) {
    client.greeting();
    EXPECT_EQ(client.reply("setProtocol " + std::to_string(protocol)), "OK ");
}

ProjectClient::ProjectClient(const Daemon& daemon, const std::string& user, const std::string& password)
    : ProjectClient(daemon) {
    EXPECT_EQ(client.reply("login " + user + " " + password), "OK LOGIN completed");
}

std::string ProjectClient::upload(const std::string& line, const std::string& bytes) {
    // The command has already gone out here, so greeting() only reads the answer.
    client.sendRaw(line + "\n" + bytes);
    std::vector<std::string> lines = client.greeting();
    return lines.empty() ? std::string() : lines.back();
}

std::string ProjectClient::putFile(const std::string& name, const std::string& bytes, const std::string& mode,
                                   const std::string& mtime) {
    // The size is counted in bytes and tells where the data ends: "read me\n" as readme.txt gives
    // "putFile readme.txt 8 644 1000000".
    return upload("putFile " + name + " " + std::to_string(bytes.size()) + " " + mode + " " + mtime, bytes);
}

}  // namespace qlntest
