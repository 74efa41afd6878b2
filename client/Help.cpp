/*
 * Builds two texts from the command and option tables: the usage page and a bash completion
 * script. usage passes each entry to helpEntry for wrapping and alignment, while bashCompletion
 * sets shell fragments from spellings, caseLabel and completionAction into a fixed script. Table
 * text enters that script without escaping, so names and words there must be harmless inside shell
 * quotes and case patterns. Both functions return strings and leave the printing to their caller.
 */
#include "client/Help.h"

#include "client/CommandLineTables.h"

#include <sstream>

namespace qlnburn {

using namespace commandline;

namespace {

constexpr size_t kHelpColumn = 28;
// Lines of the help longer than this break between words.
constexpr size_t kHelpWidth = 88;

// One entry of the help: the spelled form, then its text from kHelpColumn on.
void helpEntry(std::string& out, const std::string& spelled, const std::string& help) {
    std::string line = "  " + spelled;
    // The two leading blanks count: a form of 25 characters makes 27 and still has one blank
    // before its text, while one of 26 makes 28 and gets a line to itself.
    if (line.size() >= kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    std::istringstream lines(help);
    // A line feed in the help text forces a new output line; within a line, runs of blanks shrink
    // to one because the words are read singly.
    for (std::string text; std::getline(lines, text);) {
        std::istringstream words(text);
        bool first = true;
        for (std::string word; words >> word; first = false) {
            // The added 1 is the blank before the word: at 80 characters a word of 7 still fits
            // and one of 8 moves down. The first word of a line is exempt, so a word wider than
            // the page is printed whole instead of being wrapped again.
            if (!first && line.size() + 1 + word.size() > kHelpWidth) {
                out += line + "\n";
                line.clear();
                first = true;
            }
            // The line is still shorter than the column here, holding either the short spelled
            // form or nothing, so the resize pads and cuts nothing.
            if (first) line.resize(kHelpColumn, ' ');
            line += (first ? "" : " ") + word;
        }
        out += line + "\n";
        line.clear();
    }
}

std::string spelled(const Option& option) {
    // Four blanks take the place of "-x, ", so the long names line up.
    std::string text = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
    text += std::string("--") + option.name;
    if (option.takesValue()) text += std::string(" ") + option.value;
    return text;
}

std::string optionHelp(const Option& option) {
    // Without a text of its own, an option is described by its words: a, b and c become "a, b or
    // c". Such an option must have words, since back() on an empty vector is undefined.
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

// Gives a pattern for a case arm, such as "-x | --name", so both spellings share one action.
std::string caseLabel(const Option& option) {
    std::string label = std::string("--") + option.name;
    return option.shortName ? std::string("-") + option.shortName + " | " + label : label;
}

// Single quotes stop the shell from expanding the words, but a word that holds a single quote
// itself would end the string early.
std::string quotedWords(const std::vector<std::string>& words) { return "'" + joined(words, " ") + "'"; }

std::string completionAction(Completes completes, const std::vector<std::string>& words) {
    // An empty result means that there is nothing to suggest; bashCompletion relies on it to
    // choose the arm an option goes into.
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
    // A Help row is left out here, although bashCompletion still offers its name.
    for (const CommandName& command : commands())
        if (command.command != Command::Help) helpEntry(out, std::string(command.name) + " " + command.operands, command.help);
    const std::pair<Section, const char*> sections[] = {
        {Section::Connection, "Connection:"},
        {Section::Output, "Output:"},
        {Section::Disc, "Disc (burn, audio, reburn, image, copy, blank):"},
        {Section::Answers, "When the writer refuses a disc, a terminal asks; scripts answer with:"},
    };
    // Options appear under the section they name, in table order; one with a section absent from
    // this list would not be printed.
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
    // Options with an action get an arm each in valueCases. The rest are joined into one pattern
    // in silentValues, whose arm returns without suggestions; at least one such option must exist,
    // because bash rejects an arm with an empty pattern.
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
        // A command without an action gets no arm, so the script suggests nothing after it.
        if (!action.empty()) commandCases += std::string("        ") + command.name + ") " + action + " ;;\n";
    }
    // The script's order matters: the value of a preceding option comes first, then options if the
    // word starts with "-", then the command's arguments. While looking for the command, the extra
    // i++ steps over an option's value: in "qlnburn --server host burn" it skips "host", which
    // would otherwise be taken for the command.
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
