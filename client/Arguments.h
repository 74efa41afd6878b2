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

enum class Command { Help, Status, Burn, Audio, Image, Copy, Blank, Sessions, Projects, Reburn, Account, Password, Writer };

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

struct Invocation {
    Command command = Command::Help;
    std::vector<std::string> operands;
    std::string host = "localhost";
    int port = 12411;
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

// The help text, and the bash completion of the same commands and options.
std::string usage();
std::string bashCompletion();

// environment supplies QLNBURN_HOST, QLNBURN_PORT and QLNBURN_USER defaults.
Invocation parseArguments(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment = {});

}  // namespace qlnburn
