/*
 * Cuts a command line into words, decodes the arguments, logs the command and reads integer
 * arguments. split must run before the others, since they work on the words it stores.
 */
#include "daemon/CommandLine.h"

#include "daemon/ArgumentCodec.h"
#include "foundation/Log.h"

#include <charconv>
#include <string>
#include <strings.h>

void CommandLine::split(int protocol, bool utf8) {
    std::array<std::string, kWords> raw;
    int read = 0;
    size_t at = 0;
    std::string_view text = line.view();
    // Words after the sixth are ignored.
    for (; read < kWords; ++read) {
        size_t begin = text.find_first_not_of(" \t\v\f", at);
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\v\f", begin);
        if (end == std::string_view::npos) end = text.size();
        raw[read] = text.substr(begin, end - begin);
        at = end;
    }
    // A blank line gives -1 and an empty command word.
    argCount = read - 1;
    words[0] = String(raw[0]);
    // Runs over all the slots, so arguments left from the previous command are emptied.
    for (int i = 1; i < kWords; ++i) words[i] = decodeArgument(raw[i], protocol, utf8);
}

void CommandLine::log() const {
    if (word().equalsIgnoreCase("login")) {
        theLog().log(2, String("login ") + arg(1) + " xxxx");
    } else if (word().equalsIgnoreCase("changePassword")) {
        theLog().log(2, "changePassword xxxx");
    } else {
        bool upload = strncasecmp(word().cString(), "putFile", 7) == 0 || strncasecmp(word().cString(), "upload", 6) == 0 ||
                      word().equalsIgnoreCase("mkdir");
        // Upload commands come in long rows, so they are logged at a level of their own.
        int level = upload ? 4 : 3;
        if (theLog().passes(level)) theLog().log(level, "command: <" + line + ">");
    }
}

std::optional<int> CommandLine::intArg(int i) const {
    std::string_view text = arg(i).view();
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole argument must be the number: "12x", "+5", an empty argument and a value too large
    // for int all give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
