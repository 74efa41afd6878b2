#include "client/CommandLineTables.h"

#include <algorithm>
#include <charconv>

namespace qlnburn {

const std::vector<std::string> kMedia = {"CD-R",  "CD-RW",    "DVD-R",    "DVD-RW", "DVD+R",
                                           "DVD+RW", "DVD-R-DL", "DVD+R-DL", "BD-R",   "BD-RE"};

namespace commandline {
namespace {

constexpr Mask kAll = ~0u;
// A saved project burns again as the data or audio disc that it describes.
constexpr Mask kImage = bit(Command::Burn) | bit(Command::Image) | bit(Command::Reburn);
constexpr Mask kWrite = bit(Command::Burn) | bit(Command::Audio) | bit(Command::Reburn);
constexpr Mask kCopy = kWrite | bit(Command::Copy);
constexpr Mask kJobs = kCopy | bit(Command::Blank);
constexpr Mask kProject = kWrite | bit(Command::Image);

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

}  // namespace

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
         "administrators (--user): writer N finishes its job and takes no new one, or takes jobs again",
         Completes::Words, {"pause", "resume"}},
        {"jobs", Command::Jobs, "", "the server's line: the jobs at its writers and those waiting, in order"},
        {"cancel", Command::Cancel, "N", "cancel job N of --user, ordered from anywhere (administrators: any job)"},
        {"servers", Command::Servers, "", "the servers of servers= and those announced on the network (or --server's) and their free writers"},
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

}  // namespace commandline
}  // namespace qlnburn
