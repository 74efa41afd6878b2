// setScheduler PID POLICY PRIORITY: gives a process of the calling user a
// real-time scheduling policy (RR or FIFO; OTHER goes back to normal). The
// daemon uses it for the image producer of an on-the-fly write when it may
// not raise the priority itself; installed set-user-id root for that.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool parseNumber(const char* text, long& number)
{
    char* end = nullptr;
    number = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

// A set-user-id program must not let one user change another user's process.
bool ownsProcess(long pid)
{
    struct stat info;
    std::string path = "/proc/" + std::to_string(pid);
    return ::stat(path.c_str(), &info) == 0 && (::getuid() == 0 || info.st_uid == ::getuid());
}

} // namespace

int main(int argc, char** argv)
{
    long pid = 0, priority = 0;
    if (argc != 4 || !parseNumber(argv[1], pid) || !parseNumber(argv[3], priority) || pid <= 0) {
        std::fprintf(stderr, "usage: setScheduler PID RR|FIFO|OTHER PRIORITY\n");
        return 2;
    }
    int policy;
    if (std::strcmp(argv[2], "RR") == 0)
        policy = SCHED_RR;
    else if (std::strcmp(argv[2], "FIFO") == 0)
        policy = SCHED_FIFO;
    else if (std::strcmp(argv[2], "OTHER") == 0)
        policy = SCHED_OTHER, priority = 0;
    else {
        std::fprintf(stderr, "setScheduler: unknown policy %s\n", argv[2]);
        return 2;
    }
    if (!ownsProcess(pid)) {
        std::fprintf(stderr, "setScheduler: no process %ld of this user\n", pid);
        return 1;
    }
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    if (::sched_setscheduler(static_cast<pid_t>(pid), policy, &param) != 0) {
        std::fprintf(stderr, "setScheduler: %ld: %s\n", pid, std::strerror(errno));
        return 1;
    }
    std::printf("%ld: %s %ld\n", pid, argv[2], priority);
    return 0;
}
