#include "client/Arguments.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <sstream>

namespace qlnburn {

const std::vector<std::string> kMedia = {"CD-R",  "CD-RW",    "DVD-R",    "DVD-RW", "DVD+R",
                                           "DVD+RW", "DVD-R-DL", "DVD+R-DL", "BD-R",   "BD-RE"};

namespace {

using Mask = unsigned;
constexpr Mask bit(Command command) { return 1u << static_cast<int>(command); }
constexpr Mask kAll = ~0u;
// A saved project burns again as the data or audio disc that it describes.
constexpr Mask kImage = bit(Command::Burn) | bit(Command::Image) | bit(Command::Reburn);
constexpr Mask kWrite = bit(Command::Burn) | bit(Command::Audio) | bit(Command::Reburn);
constexpr Mask kCopy = kWrite | bit(Command::Copy);
constexpr Mask kJobs = kCopy | bit(Command::Blank);
constexpr Mask kProject = kWrite | bit(Command::Image);
// Jobs that may go to whichever server starts them soonest.
constexpr Mask kPicked = bit(Command::Burn) | bit(Command::Audio);

// What the shell completes after a word: its value, or a command's operands.
enum class Completes { Nothing, Hosts, Files, Tracks, Words };

struct CommandName {
    const char* name;
    Command command;
    const char* operands;  // as the help shows them
    const char* help;      // lines after the first are indented under it
    Completes completes = Completes::Nothing;
    std::vector<std::string> words = {};
};

const std::vector<CommandName>& commands() {
    static const std::vector<CommandName> table = {
        {"status", Command::Status, "", "the server's writers, limits and features"},
        {"burn", Command::Burn, "PATH...",
         "upload files and directories and burn them as a data disc\n"
         "(the contents of a directory go to the disc's top level)",
         Completes::Files},
        {"audio", Command::Audio, "TRACK...", "burn wav, mp3 and ogg files as an audio CD", Completes::Tracks},
        {"image", Command::Image, "PATH... -o FILE", "fetch the ISO image of files and directories (\"-\": standard output)",
         Completes::Files},
        {"copy", Command::Copy, "", "copy a master CD: the server names the drive to put it in"},
        {"blank", Command::Blank, "[fast|all|session]", "blank a rewritable disc (fast by default)", Completes::Words,
         {"fast", "all", "session"}},
        {"sessions", Command::Sessions, "", "the projects kept for you in the server's spool"},
        {"projects", Command::Projects, "", "the projects saved for you"},
        {"reburn", Command::Reburn, "NAME", "burn the project saved as NAME again (--save saves one)"},
        {"account", Command::Account, "NAME EMAIL", "ask for an account; the server mails its password"},
        {"password", Command::Password, "", "change the password of --user"},
        {"writer", Command::Writer, "pause|resume N",
         "administrators (--user): writer N finishes its job and takes no\nnew one, or takes jobs again",
         Completes::Words, {"pause", "resume"}},
        {"jobs", Command::Jobs, "", "the server's line: the jobs at its writers and those waiting, in order"},
        {"cancel", Command::Cancel, "N", "cancel job N of --user, ordered from anywhere (administrators: any job)"},
        {"servers", Command::Servers, "", "the servers announced on the network (or --server's) and their free writers"},
        {"help", Command::Help, "", "this text"},
    };
    return table;
}

int number(const std::string& option, const std::string& text, int least) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least)
        throw UsageError(option + " wants a whole number of at least " + std::to_string(least) + ", not \"" + text + "\"");
    return value;
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

// "a,b:4000": a port of 0 is the one of --port, filled in at the end.
std::vector<ServerAddress> serverList(const std::string& option, const std::string& text) {
    std::vector<ServerAddress> servers;
    for (size_t at = 0; at <= text.size();) {
        size_t comma = std::min(text.find(',', at), text.size());
        std::string spelled = text.substr(at, comma - at);
        at = comma + 1;
        spelled.erase(0, spelled.find_first_not_of(' '));
        spelled.erase(spelled.find_last_not_of(' ') + 1);
        if (spelled.empty()) throw UsageError(option + " wants HOST[:PORT],..., not \"" + text + "\"");
        size_t colon = spelled.rfind(':');
        ServerAddress server{spelled, spelled.substr(0, colon), 0};
        if (colon != std::string::npos) server.port = number(option + "'s port", spelled.substr(colon + 1), 1);
        if (server.host.empty()) throw UsageError(option + " wants HOST[:PORT],..., not \"" + text + "\"");
        servers.push_back(server);
    }
    return servers;
}

// The groups of options in the help, in its order.
enum class Section { Connection, Output, Disc, Answers, Hidden };

using Apply = std::function<void(Invocation&, const std::string& option, const std::string& value)>;
struct Option {
    const char* name;
    char shortName;
    const char* value;  // the value's name in the help; nullptr for a flag
    Mask commands;
    Apply apply;
    Section section;
    const char* help;
    Completes completes = Completes::Nothing;
    std::vector<std::string> words = {};

    bool takesValue() const { return value != nullptr; }
};

Apply flag(bool DiscOptions::*member, bool value = true) {
    return [=](Invocation& call, const std::string&, const std::string&) { call.disc.*member = value; };
}
Apply text(std::string DiscOptions::*member) {
    return [=](Invocation& call, const std::string&, const std::string& value) { call.disc.*member = value; };
}

const std::vector<std::string> kInfoFields = {"from", "to", "label", "contents"};

std::vector<std::string> infoWords() {
    std::vector<std::string> words;
    for (const std::string& field : kInfoFields) words.push_back(field + "=");
    return words;
}

const std::vector<Option>& options() {
    using S = Section;
    static const std::vector<Option> table = {
        {"host", 'H', "HOST", kAll, [](Invocation& c, auto&, auto& v) { c.host = v; }, S::Connection,
         "server (default localhost, or $QLNBURN_HOST)", Completes::Hosts},
        {"port", 'p', "PORT", kAll, [](Invocation& c, auto& o, auto& v) { c.port = number(o, v, 1); }, S::Connection,
         "command port (default 12411, or $QLNBURN_PORT)"},
        {"server", 0, "LIST", kPicked | bit(Command::Servers), [](Invocation& c, auto& o, auto& v) { c.servers = serverList(o, v); },
         S::Connection, "HOST[:PORT],...: burn or audio on the one that starts the job soonest (or servers= in ~/.config/qlnburn/config)",
         Completes::Hosts},
        {"wait-greeting", 0, nullptr, kAll, [](Invocation& c, auto&, auto&) { c.waitForGreeting = true; }, S::Connection,
         "connect like a plain client and wait for the greeting"},
        {"user", 'u', "NAME", kAll, [](Invocation& c, auto&, auto& v) { c.user = v; }, S::Connection,
         "log in (or $QLNBURN_USER); the password comes from"},
        {"password-file", 0, "FILE", kAll, [](Invocation& c, auto&, auto& v) { c.passwordFile = v; }, S::Connection,
         "this file's first line, else $QLNBURN_PASSWORD, else a prompt", Completes::Files},
        {"plain", 0, nullptr, kAll, [](Invocation& c, auto&, auto&) { c.output = OutputMode::Plain; }, S::Output,
         "one line per event, also on a terminal"},
        {"json", 0, nullptr, kAll, [](Invocation& c, auto&, auto&) { c.output = OutputMode::Json; }, S::Output,
         "one JSON object per event"},
        {"verbose", 'v', nullptr, kAll, [](Invocation& c, auto&, auto&) { c.verbose = true; }, S::Output,
         "also show the output of the server's tools"},
        {"help", 'h', nullptr, kAll, [](Invocation& c, auto&, auto&) { c.command = Command::Help; }, S::Hidden, ""},
        {"medium", 0, "TYPE", kJobs,
         [](Invocation& c, auto& o, auto& v) {
             if (std::find(kMedia.begin(), kMedia.end(), v) == kMedia.end())
                 throw UsageError(o + " is one of " + joined(kMedia, ", ") + ", not \"" + v + "\"");
             c.disc.medium = v;
         },
         S::Disc, nullptr, Completes::Words, kMedia},
        {"speed", 0, "N", kJobs, [](Invocation& c, auto& o, auto& v) { c.disc.speed = number(o, v, 1); }, S::Disc, "writing speed"},
        {"copies", 0, "N", kCopy, [](Invocation& c, auto& o, auto& v) { c.disc.copies = number(o, v, 1); }, S::Disc,
         "number of discs"},
        {"verify", 0, nullptr, bit(Command::Burn) | bit(Command::Reburn) | bit(Command::Copy), flag(&DiscOptions::verify),
         S::Disc, "compare each disc with the project (or the master) after writing"},
        {"multi", 0, nullptr, kCopy, flag(&DiscOptions::multi), S::Disc, "leave the disc open for further sessions"},
        {"volume-id", 0, "ID", kImage,
         [](Invocation& c, auto& o, auto& v) {
             if (v.size() > 32) throw UsageError(o + " takes at most 32 characters");
             c.disc.volumeID = v;
         },
         S::Disc, "volume name, at most 32 characters"},
        {"key", 0, "KEY", kImage, text(&DiscOptions::key), S::Disc,
         "write-protection key: marks the disc, and adds\nsessions only to discs that carry this key"},
        {"boot", 0, "PATH", kImage, text(&DiscOptions::bootImage), S::Disc, "boot image, a path inside the project"},
        {"no-joliet", 0, nullptr, kImage, flag(&DiscOptions::joliet, false), S::Disc, "no Joliet names in the image"},
        {"no-rock-ridge", 0, nullptr, kImage, flag(&DiscOptions::rockRidge, false), S::Disc, "no Rock Ridge names in the image"},
        {"hfs", 0, nullptr, kImage, flag(&DiscOptions::hfs), S::Disc, "add HFS names to the image"},
        {"dao", 0, nullptr, bit(Command::Audio) | bit(Command::Reburn), flag(&DiscOptions::dao), S::Disc,
         "audio: write the disc at once"},
        {"dummy", 0, nullptr, kCopy, flag(&DiscOptions::dummy), S::Disc, "simulate the write with the laser off"},
        {"overburn", 0, nullptr, kWrite, flag(&DiscOptions::overburn), S::Disc, "write beyond the nominal capacity"},
        {"offline", 0, nullptr, kWrite, flag(&DiscOptions::offline), S::Disc, "hand the job over once a writer is reserved"},
        {"project", 0, "NAME", kProject, text(&DiscOptions::project), S::Disc, "name of the project on the server"},
        {"save", 0, "NAME", bit(Command::Burn) | bit(Command::Audio), text(&DiscOptions::save), S::Disc,
         "burn, audio: save what the disc holds as NAME (needs --user);\nthe project on the server takes that name too"},
        {"info", 0, "FIELD=TEXT", kWrite,
         [](Invocation& c, auto& o, auto& v) {
             size_t equals = v.find('=');
             for (size_t i = 0; i < kInfoFields.size(); ++i)
                 if (equals != std::string::npos && equals + 1 < v.size() && v.compare(0, equals, kInfoFields[i]) == 0) {
                     c.disc.info[i] = v.substr(equals + 1);
                     return;
                 }
             throw UsageError(o + " wants from=TEXT, to=TEXT, label=TEXT or contents=TEXT");
         },
         S::Disc, "project information: from, to, label or contents", Completes::Words, infoWords()},
        {"output", 'o', "FILE", bit(Command::Image), [](Invocation& c, auto&, auto& v) { c.outputFile = v; }, S::Disc,
         "image: where the image goes", Completes::Files},
        {"accept-medium", 0, nullptr, kJobs, flag(&DiscOptions::acceptMedium), S::Answers, "take a disc of another type than --medium"},
        {"accept-blank", 0, nullptr, kJobs, flag(&DiscOptions::acceptBlank), S::Answers, "take a blank disc"},
        {"accept-unmarked", 0, nullptr, kJobs, flag(&DiscOptions::acceptUnmarked), S::Answers, "take a written disc without a key"},
        {"accept-foreign", 0, nullptr, kJobs, flag(&DiscOptions::acceptForeign), S::Answers, "take a disc that carries another key"},
        {"wait-for-medium", 0, nullptr, kJobs, flag(&DiscOptions::waitForMedium), S::Answers,
         "wait for another disc instead of giving up"},
    };
    return table;
}

const Option* findOption(const std::string& word) {
    for (const Option& option : options()) {
        bool longForm = word == std::string("--") + option.name;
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
    if (call.servers.empty() && !hostNamed && !config.servers.empty() && (bit(call.command) & kPicked))
        call.servers = serverList("servers=", config.servers);
    for (ServerAddress& server : call.servers)
        if (server.port == 0) server.port = call.port;
    checkOperands(call);
    return call;
}

namespace {

constexpr size_t kHelpColumn = 28;
// Lines of the help longer than this break between words.
constexpr size_t kHelpWidth = 88;

// One entry of the help: the spelled form, then its text from kHelpColumn on.
void helpEntry(std::string& out, const std::string& spelled, const std::string& help) {
    std::string line = "  " + spelled;
    if (line.size() >= kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    std::istringstream lines(help);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        bool first = true;
        for (std::string word; words >> word; first = false) {
            if (!first && line.size() + 1 + word.size() > kHelpWidth) {
                out += line + "\n";
                line.clear();
                first = true;
            }
            if (first) line.resize(kHelpColumn, ' ');
            line += (first ? "" : " ") + word;
        }
        out += line + "\n";
        line.clear();
    }
}

std::string spelled(const Option& option) {
    std::string text = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
    text += std::string("--") + option.name;
    if (option.takesValue()) text += std::string(" ") + option.value;
    return text;
}

std::string optionHelp(const Option& option) {
    if (option.help) return option.help;
    std::vector<std::string> words = option.words;
    std::string last = words.back();
    words.pop_back();
    return joined(words, ", ") + " or " + last;
}

// Every spelling of the options, those with a value or those without.
std::string spellings(bool valued) {
    std::vector<std::string> words;
    for (const Option& option : options()) {
        if (option.takesValue() != valued) continue;
        if (option.shortName) words.push_back(std::string("-") + option.shortName);
        words.push_back(std::string("--") + option.name);
    }
    return joined(words, " ");
}

std::string caseLabel(const Option& option) {
    std::string label = std::string("--") + option.name;
    return option.shortName ? std::string("-") + option.shortName + " | " + label : label;
}

std::string quotedWords(const std::vector<std::string>& words) { return "'" + joined(words, " ") + "'"; }

std::string completionAction(Completes completes, const std::vector<std::string>& words) {
    switch (completes) {
    case Completes::Nothing: return "";
    case Completes::Hosts: return "_known_hosts_real -- \"$cur\"";
    case Completes::Files: return "_filedir";
    case Completes::Tracks: return "_filedir '@(wav|mp3|ogg)'";
    case Completes::Words: {
        std::string action = "COMPREPLY=($(compgen -W " + quotedWords(words) + " -- \"$cur\"))";
        // A word that ends in "=" wants its text right after it.
        if (!words.empty() && words.front().ends_with('=')) action += "; compopt -o nospace";
        return action;
    }
    }
    return "";
}

}  // namespace

std::string usage() {
    std::string out = "usage: qlnburn [OPTIONS] COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (const CommandName& command : commands())
        if (command.command != Command::Help) helpEntry(out, std::string(command.name) + " " + command.operands, command.help);
    const std::pair<Section, const char*> sections[] = {
        {Section::Connection, "Connection:"},
        {Section::Output, "Output:"},
        {Section::Disc, "Disc (burn, audio, reburn, image, copy, blank):"},
        {Section::Answers, "When the writer refuses a disc, a terminal asks; scripts answer with:"},
    };
    for (auto [section, title] : sections) {
        out += std::string("\n") + title + "\n";
        for (const Option& option : options())
            if (option.section == section) helpEntry(out, spelled(option), optionHelp(option));
    }
    out += "Ctrl-C cancels the job.\n\n"
           "Exit status: 0 when the server reports \"cdrecord success\" (with --offline:\n"
           "when it has taken the job), 1 when the server refuses or the job fails (also\n"
           "when one disc of several does), 2 for a wrong command line, 3 when the\n"
           "connection fails, 130 when cancelled.\n";
    return out;
}

std::string bashCompletion() {
    std::string valueCases, silentValues, commandCases, commandWords;
    for (const Option& option : options()) {
        if (!option.takesValue()) continue;
        std::string action = completionAction(option.completes, option.words);
        if (action.empty())
            silentValues += (silentValues.empty() ? "" : " | ") + caseLabel(option);
        else
            valueCases += "        " + caseLabel(option) + ")\n            " + action + "\n            return ;;\n";
    }
    for (const CommandName& command : commands()) {
        commandWords += (commandWords.empty() ? "" : " ") + std::string(command.name);
        std::string action = completionAction(command.completes, command.words);
        if (!action.empty()) commandCases += std::string("        ") + command.name + ") " + action + " ;;\n";
    }
    return "# Completion of qlnburn's commands, options and their values, made from\n"
           "# the tables of qlnburn's command line.\n"
           "\n"
           "_qlnburn() {\n"
           "    local cur prev words cword\n"
           "    _init_completion || return\n"
           "\n"
           "    local valued='" + spellings(true) + "'\n"
           "    case $prev in\n" +
           valueCases +
           "        " + silentValues + ")\n"
           "            return ;;\n"
           "    esac\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$valued " + spellings(false) + "\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    # The command is the first word that is neither an option nor its value.\n"
           "    local i command=\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        if [[ \" $valued \" == *\" ${words[i]} \"* ]]; then\n"
           "            ((i++))\n"
           "        elif [[ ${words[i]} != -* ]]; then\n"
           "            command=${words[i]}\n"
           "            break\n"
           "        fi\n"
           "    done\n"
           "\n"
           "    case $command in\n"
           "        '') COMPREPLY=($(compgen -W '" + commandWords + "' -- \"$cur\")) ;;\n" +
           commandCases +
           "    esac\n"
           "}\n"
           "complete -F _qlnburn qlnburn\n";
}

}  // namespace qlnburn
