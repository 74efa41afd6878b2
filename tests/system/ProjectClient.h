// A client that works on projects over the real protocol: it logs in when
// asked to, uploads files and tracks, and picks HINT lines out of replies.
#pragma once

#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"

#include <functional>
#include <string>
#include <vector>

namespace qlntest {

std::vector<std::string> hintsOf(const std::vector<std::string>& lines);
bool contains(const std::vector<std::string>& lines, const std::string& line);
bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start);
// Every line up to and including the first that starts with wanted; fails
// the test when a final line or the time-out comes first. The time-out only
// ends a test that has failed, so it is generous: a whole burn under the
// thread sanitizer on a loaded machine takes a while.
std::vector<std::string> linesUntilStart(Client& client, const std::string& wanted, int timeoutMilliseconds = 60000);
// The same for the first line that the regular expression matches whole.
std::vector<std::string> linesUntilMatch(Client& client, const std::string& pattern, int timeoutMilliseconds = 60000);
// What follows "key": in the JSON up to the end of its value, a number or a
// bracketed list without nested brackets.
std::string jsonValue(const std::string& json, const std::string& key);
// Repeats the check until it holds or the time-out has passed.
bool eventually(const std::function<bool()>& check, int timeoutMilliseconds = 5000);

class ProjectClient {
public:
    // Reads the greeting and switches to the protocol level.
    explicit ProjectClient(const Daemon& daemon, int protocol = 4);
    ProjectClient(const Daemon& daemon, const std::string& user, const std::string& password);

    std::string reply(const std::string& line) { return client.reply(line); }
    std::vector<std::string> command(const std::string& line) { return client.command(line); }
    std::vector<std::string> hints(const std::string& line) { return hintsOf(client.command(line)); }
    // The command line followed at once by its data bytes; the final reply.
    std::string upload(const std::string& line, const std::string& bytes);
    std::string putFile(const std::string& name, const std::string& bytes, const std::string& mode = "644",
                        const std::string& mtime = "1000000");

    Client client;
};

}  // namespace qlntest
