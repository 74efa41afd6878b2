// The command line of qlnburn: the command, its operands and the options,
// checked against the commands they apply to. Passwords are never taken
// from here.
#pragma once

#include "client/Failure.h"
#include "client/Output.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace qlnburn {

enum class Command { Help, Status, Burn, Audio, Image, Copy, Blank, Sessions, Projects, Reburn, Account, Password, Writer, Servers, Jobs, Cancel };

struct DiscOptions {
    std::string medium;
    int speed = 0;
    int copies = 1;
    bool verify = false;
    bool multi = false;
    std::string volumeID;
    std::string key;
    std::string bootImage;
    bool joliet = true;
    bool rockRidge = true;
    bool hfs = false;
    bool dao = false;
    bool dummy = false;
    bool overburn = false;
    bool offline = false;
    std::string project;
    std::string save;  // the name under which the project's description is saved
    std::array<std::string, 4> info = {"-", "-", "-", "-"};  // from, to, label, contents
    bool acceptMedium = false;
    bool acceptBlank = false;
    bool acceptUnmarked = false;
    bool acceptForeign = false;
    bool waitForMedium = false;
};

// A server of a list: "host" or "host:port" as spelled.
struct ServerAddress {
    std::string spelled;
    std::string host;
    int port = 0;
    bool configured = false;  // from servers= of the settings file rather than --server
};

struct Invocation {
    Command command = Command::Help;
    std::vector<std::string> operands;
    std::string host = "localhost";
    int port = 12411;
    // burn and audio pick one of these; servers lists them (the configured
    // ones with those announced on the network). Empty: host and port.
    std::vector<ServerAddress> servers;
    bool waitForGreeting = false;
    std::string user;
    std::string passwordFile;
    OutputMode output = OutputMode::Auto;
    bool verbose = false;
    std::string outputFile;
    DiscOptions disc;
};

// The media that --medium takes, in the order the help names them.
extern const std::vector<std::string> kMedia;

// The user's settings file of qlnburn: "key=value" lines, "#" lines are comments.
struct ClientConfig {
    std::string servers;  // "a,b:4000,c": where burn and audio go unless a host is given
};
// $XDG_CONFIG_HOME/qlnburn/config, else $HOME/.config/qlnburn/config; "" without either.
std::string clientConfigPath(const std::map<std::string, std::string>& environment);
// A UsageError names the file and line of a line it does not take.
ClientConfig parseClientConfig(const std::string& text, const std::string& path);

// environment supplies QLNBURN_HOST, QLNBURN_PORT and QLNBURN_USER defaults;
// a server list of config counts for burn, audio and servers only where
// neither names a host.
Invocation parseArguments(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment = {}, const ClientConfig& config = {});

}  // namespace qlnburn
