#include "client/Arguments.h"

#include "client/CommandLineTables.h"

#include <algorithm>
#include <sstream>

namespace qlnburn {

using namespace commandline;

namespace {

const Option* findOption(const std::string& word) {
    for (const Option& option : options()) {
        bool longForm = word == std::string("--") + option.name;
        // A row whose shortName is 0 has no short form to compare. Words must match whole, so
        // joined short options such as "-vh" are not found.
        bool shortForm = option.shortName && word == std::string("-") + option.shortName;
        if (longForm || shortForm) return &option;
    }
    return nullptr;
}

void checkOperands(const Invocation& call) {
    size_t count = call.operands.size();
    auto want = [&](bool ok, const char* form) {
        if (!ok) throw UsageError(std::string("expected: qlnburn ") + form);
    };
    switch (call.command) {
    case Command::Help:
    case Command::Status:
    case Command::Sessions:
    case Command::Projects:
    case Command::Password:
    case Command::Servers:
    case Command::Jobs:
    case Command::Copy: want(count == 0, "status | copy | sessions | projects | password | servers | jobs (no arguments)"); break;
    case Command::Burn: want(count >= 1, "burn PATH..."); break;
    case Command::Audio: want(count >= 1, "audio TRACK..."); break;
    case Command::Image:
        want(count >= 1, "image PATH... -o FILE");
        want(!call.outputFile.empty(), "image PATH... -o FILE");
        break;
    case Command::Blank:
        want(count <= 1, "blank [fast|all|session]");
        want(count == 0 || call.operands[0] == "fast" || call.operands[0] == "all" || call.operands[0] == "session",
             "blank [fast|all|session]");
        break;
    case Command::Reburn: want(count == 1, "reburn NAME"); break;
    case Command::Account: want(count == 2, "account NAME EMAIL"); break;
    case Command::Writer:
        want(count == 2 && (call.operands[0] == "pause" || call.operands[0] == "resume"), "writer pause|resume N");
        number("writer", call.operands[1], 1);
        break;
    case Command::Cancel:
        want(count == 1, "cancel N");
        number("cancel", call.operands[0], 1);
        break;
    }
    if (call.command == Command::Password && call.user.empty()) throw UsageError("password needs --user NAME");
    if (call.command == Command::Writer && call.user.empty()) throw UsageError("writer needs --user NAME");
    // Only a login proves whose job it is.
    if (call.command == Command::Cancel && call.user.empty()) throw UsageError("cancel needs --user NAME");
    // Saved projects belong to a user.
    if (call.command == Command::Reburn && call.user.empty()) throw UsageError("reburn needs --user NAME");
    if (!call.disc.save.empty() && call.user.empty()) throw UsageError("--save needs --user NAME");
}

}  // namespace

std::string clientConfigPath(const std::map<std::string, std::string>& environment) {
    if (auto base = environment.find("XDG_CONFIG_HOME"); base != environment.end() && base->second.starts_with("/"))
        return base->second + "/qlnburn/config";
    if (auto home = environment.find("HOME"); home != environment.end() && !home->second.empty())
        return home->second + "/.config/qlnburn/config";
    return "";
}

ClientConfig parseClientConfig(const std::string& text, const std::string& path) {
    ClientConfig config;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty() || line.starts_with("#")) continue;
        std::string where = path + " line " + std::to_string(number);
        size_t equals = line.find('=');
        std::string key = line.substr(0, equals);
        key.erase(key.find_last_not_of(" \t") + 1);
        if (equals == std::string::npos || key != "servers") throw UsageError(where + ": expected servers=HOST[:PORT],...");
        config.servers = line.substr(equals + 1);
        config.servers.erase(0, config.servers.find_first_not_of(" \t"));
        if (!config.servers.empty()) serverList(where, config.servers);
    }
    return config;
}

Invocation parseArguments(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                          const ClientConfig& config) {
    Invocation call;
    if (auto host = environment.find("QLNBURN_HOST"); host != environment.end()) call.host = host->second;
    if (auto port = environment.find("QLNBURN_PORT"); port != environment.end())
        call.port = number("QLNBURN_PORT", port->second, 1);
    if (auto user = environment.find("QLNBURN_USER"); user != environment.end()) call.user = user->second;

    struct Given {
        const Option* option;
        std::string spelled, value;
    };
    std::vector<Given> given;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string word = arguments[i];
        if (optionsEnded || word == "-" || !word.starts_with("-")) {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (size_t equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
            inlineValue = true;
        }
        if (word == "--password")
            throw UsageError("passwords are not taken from the command line: use --password-file FILE, "
                             "$QLNBURN_PASSWORD or the prompt");
        const Option* option = findOption(word);
        if (!option) throw UsageError("unknown option " + word);
        if (option->takesValue() && !inlineValue) {
            if (i + 1 >= arguments.size()) throw UsageError(word + " needs a value");
            value = arguments[++i];
        } else if (!option->takesValue() && inlineValue) {
            throw UsageError(word + " takes no value");
        }
        // Words of the protocol cannot be empty.
        if (option->takesValue() && value.empty()) throw UsageError(word + " needs a value");
        given.push_back({option, word, value});
    }

    if (!words.empty()) {
        auto known = std::find_if(commands().begin(), commands().end(), [&](const CommandName& c) { return words[0] == c.name; });
        if (known == commands().end()) throw UsageError("unknown command " + words[0]);
        call.command = known->command;
        call.operands.assign(words.begin() + 1, words.end());
    }
    for (const Given& option : given) {
        if (call.command == Command::Help) break;
        if (!(option.option->commands & bit(call.command)))
            throw UsageError(option.spelled + " does not apply to " + words[0]);
        option.option->apply(call, option.spelled, option.value);
    }
    if (call.command == Command::Help) {
        call.operands.clear();
        return call;
    }
    bool hostNamed = environment.contains("QLNBURN_HOST") ||
                     std::any_of(given.begin(), given.end(), [](const Given& option) { return option.option->shortName == 'H'; });
    if (call.servers.empty() && !hostNamed && !config.servers.empty() && (bit(call.command) & (kPicked | bit(Command::Servers)))) {
        call.servers = serverList("servers=", config.servers);
        for (ServerAddress& server : call.servers) server.configured = true;
    }
    for (ServerAddress& server : call.servers)
        if (server.port == 0) server.port = call.port;
    checkOperands(call);
    return call;
}

}  // namespace qlnburn
