#include "Loopback.h"
#include "tools/fixture/DaemonFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

Listener listenOnLoopback(int backlog) {
    int port = qlntest::freePort();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // listen runs only once bind has succeeded; if either fails, the descriptor is closed before
    // the throw.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    return {fd, port};
}

}  // namespace bench
