/*
 * Sorts one received line into final, numbered or tagged by its first word and keeps what follows
 * the blank as text.
 */
#include "client/ReplyLine.h"

#include <cctype>

namespace qlnburn {

ReplyLine parseReplyLine(std::string_view line) {
    ReplyLine reply;
    // A bare "OK" has no position 3, where substr would throw; it gets an empty text instead.
    auto rest = [&](size_t at) { return std::string(at < line.size() ? line.substr(at) : std::string_view()); };
    if (line == "OK" || line.starts_with("OK ")) {
        reply.kind = ReplyLine::Kind::Ok;
        reply.text = rest(3);
        return reply;
    }
    if (line == "ERR" || line.starts_with("ERR ")) {
        reply.kind = ReplyLine::Kind::Err;
        reply.text = rest(4);
        return reply;
    }
    size_t blank = line.find(' ');
    std::string_view head = line.substr(0, blank);
    // Four digits at most keep stoi within range: "199 x" gets code 199, "12345 x" is tagged
    // "12345".
    bool numeric = !head.empty() && head.size() <= 4;
    for (char c : head) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
        reply.kind = ReplyLine::Kind::Numbered;
        reply.code = std::stoi(std::string(head));
    } else {
        reply.tag = std::string(head);
    }
    reply.text = blank == std::string_view::npos ? std::string() : rest(blank + 1);
    return reply;
}

}  // namespace qlnburn
