/*
 * Checks that a form post comes from one of this server's own pages, and makes the random tokens
 * this rests on. comesFromThisServer judges the headers, while takeFormToken compares the body's
 * token with the one formToken keeps for the life of the process and strips it from the body. Both
 * the process token and other callers' ids come from randomToken.
 */
#include "web/FormGuard.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <sys/random.h>

namespace {

constexpr size_t kTokenBytes = 16;

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered without leaving early, so the time depends on the length and not on
    // where the texts differ.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

String randomToken() {
    unsigned char bytes[kTokenBytes];
    for (size_t filled = 0; filled < sizeof bytes;) {
        // The call may be interrupted or return fewer bytes than asked, so the loop goes on until
        // all 16 are filled; they give 32 hex digits.
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno != EINTR) throw Exception("no random source for a token");
        if (n > 0) filled += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    String token;
    for (unsigned char byte : bytes) token.append(kHex[byte >> 4]).append(kHex[byte & 15]);
    return token;
}

bool comesFromThisServer(const String& authority, const String& origin, const String& referer, bool throughTlsProxy) {
    // A present Origin decides alone, and the Referer is not consulted even when the Origin fails.
    const String& source = origin.isEmpty() ? referer : origin;
    if (source.isEmpty()) return true;
    // This server speaks plain HTTP only, its TLS proxy HTTPS; "null" and every other scheme are another site's.
    const std::string_view kScheme = throughTlsProxy ? "https://" : "http://";
    std::string_view text = source.view();
    if (text.size() < kScheme.size() || compareIgnoreCase(text.substr(0, kScheme.size()), kScheme) != 0) return false;
    text.remove_prefix(kScheme.size());
    std::string_view named = text.substr(0, text.find_first_of("/?#"));
    return !authority.isEmpty() && compareIgnoreCase(named, authority.view()) == 0;
}

const String& formToken() {
    // Never destroyed: a request's thread may still build a page while exit() runs.
    static const String* token = new String(randomToken());
    return *token;
}

bool takeFormToken(String& body) {
    std::string text = body.str();
    std::string prefix = std::string(kFormTokenField) + "=";
    bool valid = false;
    for (size_t at = 0; at <= text.size();) {
        size_t end = std::min(text.find('&', at), text.size());
        if (std::string_view(text).substr(at, end - at).starts_with(prefix)) {
            // One valid copy is enough, but every copy of the field is removed, valid or not.
            valid = valid || sameText(std::string_view(text).substr(at + prefix.size(), end - at - prefix.size()), formToken().view());
            // The field and one of its separators go.
            size_t from = at > 0 ? at - 1 : at;
            size_t to = at > 0 ? end : std::min(end + 1, text.size());
            text.erase(from, to - from);
            // In "a=1&formToken=T&b=2" positions 3 to 14 go, leaving "a=1&b=2". The scan resumes
            // at 3, on the separator, sees an empty piece there and moves on to "b=2".
            at = from;
            continue;
        }
        at = end + 1;
    }
    body = String(std::move(text));
    return valid;
}
