// The tables of qlnburn's command line: its commands and options with the
// commands each option applies to, its help texts and what the shell
// completes. The parser, the help and the bash completion all read them.
#pragma once

#include "client/Arguments.h"

#include <functional>
#include <string>
#include <vector>

namespace qlnburn::commandline {

// A set of commands, one bit each.
using Mask = unsigned;
constexpr Mask bit(Command command) { return 1u << static_cast<int>(command); }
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
    const char* help;  // nullptr: the words it completes
    Completes completes = Completes::Nothing;
    std::vector<std::string> words = {};

    bool takesValue() const { return value != nullptr; }
};

// In the help's order.
const std::vector<CommandName>& commands();
const std::vector<Option>& options();

// The text as a whole number of at least least; a UsageError names the option otherwise.
int number(const std::string& option, const std::string& text, int least);
std::string joined(const std::vector<std::string>& words, const std::string& separator);
// "a,b:4000": a port of 0 is the one of --port, filled in at the end.
std::vector<ServerAddress> serverList(const std::string& option, const std::string& text);

}  // namespace qlnburn::commandline
