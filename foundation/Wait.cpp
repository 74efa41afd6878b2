/*
 * Repeats poll() until it returns something other than an interruption, against a deadline fixed
 * once on the steady clock.
 */
#include "foundation/Wait.h"

#include <chrono>
#include <cerrno>

int waitForDescriptor(int fd, short events, int timeoutMilliseconds) {
    pollfd p{fd, events, 0};
    return waitForDescriptors(&p, 1, timeoutMilliseconds);
}

int waitForDescriptors(pollfd* fds, int count, int timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    int wait = timeoutMilliseconds;
    for (;;) {
        int n = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
        if (timeoutMilliseconds >= 0) {
            // Only the remainder is waited after a signal: 1000 ms interrupted at 300 leaves 700.
            // A passed deadline becomes 0, since a negative wait would never end.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}
