// setScheduler PID RR PRIORITY: gives the image producer of an on-the-fly
// write the round-robin real-time policy when the daemon may not raise it
// itself. Installed set-user-id root for that, so it acts only on processes
// of the daemon's own account, called by that account, and never above the
// cap of the root settings file ("maxRealtimePriority", default 97).
#include "tools/setuid/privileged/RootSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using qlnhelpers::decimalNumber;
using qlnhelpers::RootSettings;

constexpr unsigned long kDefaultCap = 97;
constexpr unsigned long kPidMax = 1 << 22; // the kernel's PID_MAX_LIMIT

// Through the system calls: the C library's declarations lack C linkage.
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool stillRuns(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// The real uid of the process behind pidfd. /proc is read by number, so the
// answer counts only if the process still lives after the file was opened:
// while it lives, no other process can have its number.
std::optional<uid_t> realUid(int pidfd, pid_t pid)
{
    int status = ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return std::nullopt;
    std::optional<uid_t> uid;
    if (stillRuns(pidfd)) {
        char buffer[4096];
        ssize_t length = ::read(status, buffer, sizeof buffer - 1);
        buffer[length > 0 ? length : 0] = '\0';
        unsigned long real;
        if (const char* line = std::strstr(buffer, "\nUid:"); line && std::sscanf(line + 5, "%lu", &real) == 1)
            uid = static_cast<uid_t>(real);
    }
    ::close(status);
    return uid;
}

int usage()
{
    std::fprintf(stderr, "usage: setScheduler PID RR PRIORITY\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    std::optional<unsigned long> pid = decimalNumber(argv[1], kPidMax);
    std::optional<unsigned long> priority = decimalNumber(argv[3], sched_get_priority_max(SCHED_RR));
    if (!pid || *pid == 0 || std::strcmp(argv[2], "RR") != 0 || !priority ||
        *priority < static_cast<unsigned long>(sched_get_priority_min(SCHED_RR))) {
        std::fprintf(stderr, "setScheduler: only RR with a priority of %d to %d\n", sched_get_priority_min(SCHED_RR),
                     sched_get_priority_max(SCHED_RR));
        return usage();
    }
    RootSettings settings = RootSettings::load();
    unsigned long cap = settings.number("maxRealtimePriority", sched_get_priority_max(SCHED_RR)).value_or(kDefaultCap);
    if (cap < static_cast<unsigned long>(sched_get_priority_min(SCHED_RR))) {
        std::fprintf(stderr, "setScheduler: real-time scheduling is off (maxRealtimePriority)\n");
        return 1;
    }
    std::optional<uid_t> daemonUid = settings.daemonUid();
    int pidfd = openProcess(static_cast<pid_t>(*pid));
    std::optional<uid_t> owner = pidfd >= 0 ? realUid(pidfd, static_cast<pid_t>(*pid)) : std::nullopt;
    if (!owner || !daemonUid || *owner != *daemonUid || (::getuid() != 0 && ::getuid() != *daemonUid)) {
        std::fprintf(stderr, "setScheduler: no process %lu of the server's user\n", *pid);
        return 1;
    }
    sched_param param{};
    param.sched_priority = static_cast<int>(std::min(*priority, cap));
    if (::sched_setscheduler(static_cast<pid_t>(*pid), SCHED_RR, &param) != 0 || !stillRuns(pidfd)) {
        std::fprintf(stderr, "setScheduler: %lu: %s\n", *pid, std::strerror(errno));
        return 1;
    }
    ::close(pidfd);
    std::printf("%lu: RR %d\n", *pid, param.sched_priority);
    return 0;
}
