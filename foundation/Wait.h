// Waiting for one descriptor with a time-out that survives signals: the
// streams, the writer and the sockets use it instead of select(), which
// cannot watch descriptors numbered 1024 and above.
#pragma once

#include <poll.h>

// 1 when the descriptor is ready for the events (or has hung up or failed),
// 0 when the time-out passed, -1 on an error other than EINTR (errno set).
// A negative time-out waits without limit.
int waitForDescriptor(int fd, short events, int timeoutMilliseconds);
// The same for several descriptors (a negative fd is skipped): the number
// ready, their revents set.
int waitForDescriptors(pollfd* fds, int count, int timeoutMilliseconds);
