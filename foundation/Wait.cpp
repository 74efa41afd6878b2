#include "foundation/Wait.h"

#include <chrono>
#include <cerrno>

int waitForDescriptor(int fd, short events, int timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    int wait = timeoutMilliseconds;
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, wait);
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
        if (timeoutMilliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}
