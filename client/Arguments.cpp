#include "client/Arguments.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace qlnburn {

const char* const kUsage = R"(usage: qlnburn [OPTIONS] COMMAND [ARGUMENTS]

Commands:
  status                    the server's greeting, features and writers
  burn PATH...              upload files and directories and burn them as a data disc
                            (the contents of a directory go to the disc's top level)
  audio TRACK...            burn wav, mp3 and ogg files as an audio CD
  image PATH... -o FILE     fetch the ISO image of files and directories ("-": standard output)
  copy                      copy a master CD: the server names the drive to put it in
  blank [fast|all|session]  blank a rewritable disc (fast by default)
  sessions                  the projects kept for you in the server's spool
  projects                  the projects saved for you
  reburn NAME               burn the project saved as NAME again (--save saves one)
  account NAME EMAIL        ask for an account; the server mails its password
  password                  change the password of --user

Connection:
  -H, --host HOST           server (default localhost, or $QLNBURN_HOST)
  -p, --port PORT           command port (default 12411, or $QLNBURN_PORT)
      --wait-greeting       connect like a plain client and wait for the greeting
  -u, --user NAME           log in (or $QLNBURN_USER); the password comes from
      --password-file FILE  this file's first line, else $QLNBURN_PASSWORD, else a prompt

Output:
      --plain               one line per event, also on a terminal
      --json                one JSON object per event
  -v, --verbose             also show the output of the server's tools

Disc (burn, audio, reburn, image, copy, blank):
      --medium TYPE         CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW,
                            DVD-R-DL, DVD+R-DL, BD-R or BD-RE
      --speed N             writing speed
      --copies N            number of discs
      --verify              compare each disc with the project (or the master) after writing
      --multi               leave the disc open for further sessions
      --volume-id ID        volume name, at most 32 characters
      --key KEY             write-protection key: marks the disc, and adds
                            sessions only to discs that carry this key
      --boot PATH           boot image, a path inside the project
      --no-joliet, --no-rock-ridge, --hfs
                            name extensions of the image
      --dao                 audio: write the disc at once
      --dummy               simulate the write with the laser off
      --overburn            write beyond the nominal capacity
      --offline             hand the job over once a writer is reserved
      --project NAME        name of the project on the server
      --save NAME           burn, audio: save what the disc holds as NAME (needs --user);
                            the project on the server takes that name too
      --info FIELD=TEXT     project information: from, to, label or contents
  -o, --output FILE         image: where the image goes

When the writer refuses a disc, a terminal asks; scripts answer with:
      --accept-medium       take a disc of another type than --medium
      --accept-blank        take a blank disc
      --accept-unmarked     take a written disc without a key
      --accept-foreign      take a disc that carries another key
      --wait-for-medium     wait for another disc instead of giving up
Ctrl-C cancels the job.

Exit status: 0 when the server reports "cdrecord success" (with --offline:
when it has taken the job), 1 when the server refuses or the job fails,
2 for a wrong command line, 3 when the connection fails, 130 when cancelled.
)";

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

struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"help", Command::Help},         {"status", Command::Status},     {"burn", Command::Burn},
    {"audio", Command::Audio},       {"image", Command::Image},       {"copy", Command::Copy},
    {"blank", Command::Blank},
    {"sessions", Command::Sessions}, {"projects", Command::Projects}, {"reburn", Command::Reburn},
    {"account", Command::Account},
    {"password", Command::Password},
};

int number(const std::string& option, const std::string& text, int least) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least)
        throw UsageError(option + " wants a whole number of at least " + std::to_string(least) + ", not \"" + text + "\"");
    return value;
}

using Apply = std::function<void(Invocation&, const std::string& option, const std::string& value)>;
struct Option {
    const char* name;
    char shortName;
    bool takesValue;
    Mask commands;
    Apply apply;
};

Apply flag(bool DiscOptions::*member, bool value = true) {
    return [=](Invocation& call, const std::string&, const std::string&) { call.disc.*member = value; };
}
Apply text(std::string DiscOptions::*member) {
    return [=](Invocation& call, const std::string&, const std::string& value) { call.disc.*member = value; };
}

const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"host", 'H', true, kAll, [](Invocation& c, auto&, auto& v) { c.host = v; }},
        {"port", 'p', true, kAll, [](Invocation& c, auto& o, auto& v) { c.port = number(o, v, 1); }},
        {"wait-greeting", 0, false, kAll, [](Invocation& c, auto&, auto&) { c.waitForGreeting = true; }},
        {"user", 'u', true, kAll, [](Invocation& c, auto&, auto& v) { c.user = v; }},
        {"password-file", 0, true, kAll, [](Invocation& c, auto&, auto& v) { c.passwordFile = v; }},
        {"plain", 0, false, kAll, [](Invocation& c, auto&, auto&) { c.output = OutputMode::Plain; }},
        {"json", 0, false, kAll, [](Invocation& c, auto&, auto&) { c.output = OutputMode::Json; }},
        {"verbose", 'v', false, kAll, [](Invocation& c, auto&, auto&) { c.verbose = true; }},
        {"help", 'h', false, kAll, [](Invocation& c, auto&, auto&) { c.command = Command::Help; }},
        {"medium", 0, true, kJobs,
         [](Invocation& c, auto& o, auto& v) {
             static const char* const media[] = {"CD-R",   "CD-RW",    "DVD-R",    "DVD-RW", "DVD+R",
                                                 "DVD+RW", "DVD-R-DL", "DVD+R-DL", "BD-R",   "BD-RE"};
             if (std::find(std::begin(media), std::end(media), v) == std::end(media))
                 throw UsageError(o + " is one of CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-R-DL, DVD+R-DL, BD-R, BD-RE, not \"" +
                                  v + "\"");
             c.disc.medium = v;
         }},
        {"speed", 0, true, kJobs, [](Invocation& c, auto& o, auto& v) { c.disc.speed = number(o, v, 1); }},
        {"copies", 0, true, kCopy, [](Invocation& c, auto& o, auto& v) { c.disc.copies = number(o, v, 1); }},
        {"verify", 0, false, bit(Command::Burn) | bit(Command::Reburn) | bit(Command::Copy), flag(&DiscOptions::verify)},
        {"multi", 0, false, kCopy, flag(&DiscOptions::multi)},
        {"volume-id", 0, true, kImage,
         [](Invocation& c, auto& o, auto& v) {
             if (v.size() > 32) throw UsageError(o + " takes at most 32 characters");
             c.disc.volumeID = v;
         }},
        {"key", 0, true, kImage, text(&DiscOptions::key)},
        {"boot", 0, true, kImage, text(&DiscOptions::bootImage)},
        {"no-joliet", 0, false, kImage, flag(&DiscOptions::joliet, false)},
        {"no-rock-ridge", 0, false, kImage, flag(&DiscOptions::rockRidge, false)},
        {"hfs", 0, false, kImage, flag(&DiscOptions::hfs)},
        {"dao", 0, false, bit(Command::Audio) | bit(Command::Reburn), flag(&DiscOptions::dao)},
        {"dummy", 0, false, kCopy, flag(&DiscOptions::dummy)},
        {"overburn", 0, false, kWrite, flag(&DiscOptions::overburn)},
        {"offline", 0, false, kWrite, flag(&DiscOptions::offline)},
        {"project", 0, true, kProject, text(&DiscOptions::project)},
        {"save", 0, true, bit(Command::Burn) | bit(Command::Audio), text(&DiscOptions::save)},
        {"info", 0, true, kWrite,
         [](Invocation& c, auto& o, auto& v) {
             static const char* const fields[] = {"from", "to", "label", "contents"};
             size_t equals = v.find('=');
             for (int i = 0; i < 4; ++i)
                 if (equals != std::string::npos && equals + 1 < v.size() && v.compare(0, equals, fields[i]) == 0) {
                     c.disc.info[i] = v.substr(equals + 1);
                     return;
                 }
             throw UsageError(o + " wants from=TEXT, to=TEXT, label=TEXT or contents=TEXT");
         }},
        {"accept-medium", 0, false, kJobs, flag(&DiscOptions::acceptMedium)},
        {"accept-blank", 0, false, kJobs, flag(&DiscOptions::acceptBlank)},
        {"accept-unmarked", 0, false, kJobs, flag(&DiscOptions::acceptUnmarked)},
        {"accept-foreign", 0, false, kJobs, flag(&DiscOptions::acceptForeign)},
        {"wait-for-medium", 0, false, kJobs, flag(&DiscOptions::waitForMedium)},
        {"output", 'o', true, bit(Command::Image), [](Invocation& c, auto&, auto& v) { c.outputFile = v; }},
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
    case Command::Copy: want(count == 0, "status | copy | sessions | projects | password (no arguments)"); break;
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
    }
    if (call.command == Command::Password && call.user.empty()) throw UsageError("password needs --user NAME");
    // Saved projects belong to a user.
    if (call.command == Command::Reburn && call.user.empty()) throw UsageError("reburn needs --user NAME");
    if (!call.disc.save.empty() && call.user.empty()) throw UsageError("--save needs --user NAME");
}

}  // namespace

Invocation parseArguments(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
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
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= arguments.size()) throw UsageError(word + " needs a value");
            value = arguments[++i];
        } else if (!option->takesValue && inlineValue) {
            throw UsageError(word + " takes no value");
        }
        // Words of the protocol cannot be empty.
        if (option->takesValue && value.empty()) throw UsageError(word + " needs a value");
        given.push_back({option, word, value});
    }

    if (!words.empty()) {
        auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandName& c) { return words[0] == c.name; });
        if (known == std::end(kCommands)) throw UsageError("unknown command " + words[0]);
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
    checkOperands(call);
    return call;
}

}  // namespace qlnburn
