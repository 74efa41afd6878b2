#include "daemon/Signals.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"
#include "foundation/Wait.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
// The requests from outside are blocked in every thread and read by the
// signal thread from a descriptor, so no thread is ever interrupted by them.
constexpr int kRequests[] = {SIGHUP, SIGTERM};
// These arrive at the thread that caused them and so need a handler there.
constexpr int kHandled[] = {SIGABRT, SIGBUS, SIGPIPE, SIGSEGV};

template <size_t N>
sigset_t setOf(const int (&signals)[N]) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    return set;
}

// The signal thread's sources, never closed. The pipe is written by the
// handlers; a byte only wakes the thread up: which signals came is in pending,
// so a signal whose byte found the pipe full (a storm of broken pipes) is
// still handled.
int requestFd = -1;
int signalPipe[2] = {-1, -1};
std::atomic<bool> pending[NSIG];

// A thread that faulted waits this long for the signal thread's log line
// before it ends the process itself.
constexpr unsigned kFatalLogSeconds = 2;

bool isFatal(int signal) { return signal == SIGABRT || signal == SIGBUS || signal == SIGSEGV; }

// Only a lock-free store, write, sleep and _exit, each of them safe in a
// signal handler: the thread may hold the log's lock or be inside the allocator.
void onSignal(int signal) {
    int savedErrno = errno;
    pending[signal].store(true);
    unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; a handler never blocks.
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &number, 1);
    if (isFatal(signal)) {
        // Returning would run into the fault again.
        sleep(kFatalLogSeconds);
        _exit(0);
    }
    errno = savedErrno;
}

void handle(int signal) {
    switch (signal) {
        case SIGHUP:
            // The next log line reopens the file and says so.
            theLog().requestReopen();
            return;
        case SIGPIPE:
            // The write that caused it fails, and its caller handles that.
            theLog().log(5, "sigPipeHandler: broken pipe");
            return;
        case SIGTERM:
            theLog().log(1, "sigTermHandler: preparing for termination");
            exit(0);
        case SIGABRT:
            theLog().log(1, "sigAbrtHandler: preparing for termination");
            _exit(0);
        case SIGBUS:
            theLog().log(1, "sigBusHandler: preparing for termination");
            _exit(0);
        case SIGSEGV:
            theLog().log(1, "sigSegvHandler: preparing for termination");
            _exit(0);
    }
}

class SignalThread : public Thread {
public:
    void run() override {
        pollfd sources[] = {{requestFd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
        for (;;) {
            if (waitForDescriptors(sources, 2, -1) < 0) return;
            if (sources[0].revents) {
                signalfd_siginfo request;
                if (read(requestFd, &request, sizeof request) != sizeof request) return;
                handle(static_cast<int>(request.ssi_signo));
            }
            if (sources[1].revents) {
                unsigned char bytes[64];
                if (read(signalPipe[0], bytes, sizeof bytes) <= 0) return;
                for (int signal : kHandled)
                    if (pending[signal].exchange(false)) handle(signal);
            }
        }
    }
};
}  // namespace

void startSignalThread() {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) throw Exception("cannot create the signal pipe");
    fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kHandled) sigaction(signal, &action, nullptr);
    // Blocked here, the requests stay blocked in every thread started later;
    // the tools the daemon runs get an empty mask (Process).
    sigset_t requests = setOf(kRequests);
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
    requestFd = signalfd(-1, &requests, SFD_CLOEXEC);
    if (requestFd < 0) throw Exception("cannot create the signal descriptor");
    // The signal thread is born with the handled signals blocked too: a fatal
    // signal on it would end the daemon without its log line.
    sigset_t handled = setOf(kHandled), previous;
    pthread_sigmask(SIG_BLOCK, &handled, &previous);
    int started = Thread::start(std::make_unique<SignalThread>());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != 0) throw Exception("cannot start the signal thread");
}
