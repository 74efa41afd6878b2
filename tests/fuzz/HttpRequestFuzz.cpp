// Request heads as any peer may send them, read from a connected socket
// through the connection's stream as the daemon reads them: a head is
// parsed or refused with an exception, never a crash, and what it keeps
// stays within its limits.
#include "foundation/Exception.h"
#include "foundation/Socket.h"
#include "web/HTTPRequest.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool lowerLetters(const String& text) {
    return text.length() == 2 && text.view().find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

bool countryLetters(const String& text) {
    return text == "  " ||
           (text.length() == 2 && text.view().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos);
}

void checkLanguages(const AcceptLanguage& languages) {
    const auto& entries = languages.entries();
    if (static_cast<int>(entries.size()) > AcceptLanguage::kMax) std::abort();
    for (size_t i = 0; i < entries.size(); ++i) {
        const AcceptLanguage::Entry& entry = entries[i];
        if (!lowerLetters(entry.language) || !countryLetters(entry.country)) std::abort();
        if (entry.quality < 0 || entry.quality > 100) std::abort();
        if (i > 0 && entries[i - 1].quality < entry.quality) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A head never takes more than its limit; the rest would only fill the socket.
    size = std::min<size_t>(size, HTTPRequest::kHeadBytes + 1024);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    Connection connection(fds[0], 0);
    try {
        HTTPRequest request(connection.in(), 1000);
        if (request.method.length() >= 1024 || request.uri.length() > HTTPRequest::kRequestLineMax + 2) std::abort();
        checkLanguages(request.acceptLanguage);
    } catch (const Exception&) {
    }
    return 0;
}
