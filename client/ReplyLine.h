// The lines a Quillon server sends on a command connection: one final
// "OK "/"ERR " line per command, before it tagged lines ("HINT", "INFO",
// tool output) and numbered status lines ("199 ...", "901 ...").
#pragma once

#include <string>
#include <string_view>

namespace qlnburn {

struct ReplyLine {
    enum class Kind { Ok, Err, Tagged, Numbered };
    Kind kind = Kind::Tagged;
    std::string tag;  // "HINT", "INFO", "CDRECORD", ... for tagged lines
    int code = 0;     // for numbered lines
    std::string text;

    bool final() const { return kind == Kind::Ok || kind == Kind::Err; }
};

// Any other line is a tagged line whose tag is its first word.
ReplyLine parseReplyLine(std::string_view line);

}  // namespace qlnburn
