/*
 * Forks and execs one tool and holds the parent's ends of its pipes until they are closed,
 * released or the object goes. start() builds pipes, argument and environment arrays before
 * fork(), because the child may not allocate memory; then the parent drops the child's ends and
 * attaches a LineReader. Lines pass through readLine, which remembers the last one with text and
 * copies each to a file or the log. getResult reaps the child once and caches the result, and a
 * negative result together with a valid pid_ is what running() means.
 */
#include "process/Process.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "foundation/StringTokenizer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kDebugTopic = "Process";
constexpr int kLogDirMax = 1023;

Mutex traceSourceMutex;
// Never destroyed: a job's thread may still start a tool while exit() runs.
std::function<String()>& traceSource GUARDED_BY(traceSourceMutex) = *new std::function<String()>;

// Resets the variable to -1, so closing again is harmless and cannot hit a descriptor that has
// since been reused.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void makePipe(int (&ends)[2], const char* failure) {
    // Close-on-exec, so that no other child started meanwhile by another
    // thread inherits this pipe and keeps it open.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw Exception(failure);
}

// What follows runs in the forked child of a threaded server, so it keeps to
// async-signal-safe calls on memory prepared before the fork.

// A descriptor among 0..2 would be overwritten by one of the dup2 calls
// before it is itself duplicated; such a source is moved out of the way.
int aboveStandardStreams(int fd) {
    return fd >= 0 && fd <= 2 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
}

void traceMarker(int trace, char step) {
    if (trace < 0) return;
    const char text[2] = {step, '\n'};
    (void)!::write(trace, text, sizeof text);
}

int openTrace(const std::string& prefix) {
    char path[kLogDirMax + 64];
    // Keeps 24 bytes free for the process id and the terminator. A directory of 1023 characters
    // plus "/childs/" makes 1031, below the limit of 1063, so the prefix is not cut.
    size_t length = std::min(prefix.size(), sizeof path - 24);
    std::memcpy(path, prefix.data(), length);
    char digits[16];
    int count = 0;
    // Digits come out last first and are copied back in reverse: 407 is stored as 7, 0, 4. The
    // number is formatted by hand because snprintf is not async-signal-safe.
    for (unsigned value = static_cast<unsigned>(::getpid()); value > 0 || count == 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) path[length++] = digits[--count];
    path[length] = '\0';
    // Close-on-exec ends the trace at a successful exec, so a final marker 5 means that the exec
    // failed.
    return aboveStandardStreams(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// The server may ignore or block signals (SIGPIPE for its sockets, for one);
// both would be inherited across exec and change how the tool ends.
void restoreSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    // Handlers are reset before the mask is opened, so that a signal held back until then cannot
    // run a server handler in the child. The calls for SIGKILL and SIGSTOP fail, which does no
    // harm.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

Process::Process(String program) { argv.push_back(std::move(program)); }

Process::~Process() {
    // The pipes go first: a child that cannot be signalled (another user's)
    // then sees the end of its streams instead of blocking the wait below.
    reader.reset();
    closePipes();
    if (running()) {
        ::kill(pid_, SIGKILL);
        getResult();
    }
    theLog().debugLogf(kDebugTopic, "~Process() %s %d result = %d", program().cString(), pid_, result);
}

void Process::addArg(const char* format, ...) {
    // Formatted text is cut at kArgumentMax characters by vsnprintf and then takes the same path
    // as a literal argument.
    char buffer[kArgumentMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    addArg(String(buffer));
}

void Process::addArg(const String& text) {
    // argv already holds the program, which leaves room for 254 arguments.
    if (static_cast<int>(argv.size()) >= kMaxEntries) throw Exception("Process::addArg: to many args");
    std::string_view literal = text.view();
    // exec would end the argument at the first NUL anyway. Without one, find returns npos and the
    // minimum is kArgumentMax.
    argv.emplace_back(literal.substr(0, std::min(literal.find('\0'), size_t{kArgumentMax})));
}

void Process::addArgs(std::string_view words) {
    // Words go in literally: a "%" in an option string stays a "%".
    for (const String& word : splitWords(words)) addArg(word);
}

int Process::releaseStdout() {
    int fd = stdoutPipe[0];
    // With -1 in its place, closePipes and the destructor leave the descriptor to its new owner.
    stdoutPipe[0] = -1;
    return fd;
}

void Process::setStdin(int fd) {
    closeFd(stdinPipe[0]);
    stdinPipe[0] = fd;
    // Keeps children started by other threads from inheriting it; this tool still gets it, since a
    // dup2 copy does not carry the flag. The write end stays -1, so stdinFd() offers nothing to
    // write to.
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void Process::setOutputLog(const String& path) {
    logFile.reset();
    // Set before the checks, so that every early return and a failed fopen leave the lines going
    // to the log.
    logToLog = true;
    if (path.isEmpty() || theLog().settings().logLevel <= 9) return;
    File(File(path).getParent()).mkdirs();
    if (FILE* file = std::fopen(path.cString(), "we")) logFile.reset(file);
}

void Process::logCommand() const {
    theLog().log(4, String("Process: \"") + program() + "\"");
    for (size_t i = 1; i < argv.size(); ++i) {
        String line(i < 10 ? "       " : "      ");
        line.append(static_cast<int>(i)).append(": \"").append(argv[i]).append('"');
        theLog().log(4, line);
    }
}

void Process::setEnvironment(const String& name, const String& value) { environment.push_back(name + "=" + value); }

void Process::start(const String& dir, bool separateStderr) {
    // A descriptor from setStdin already fills this end, and then no input pipe is made.
    if (stdinPipe[0] < 0) makePipe(stdinPipe, "outPipe failed");
    makePipe(stdoutPipe, "inPipe failed");
    // EPERM: the user's share of pipe memory is used up; the usual size still works.
    if (wideOutput) ::fcntl(stdoutPipe[0], F_SETPIPE_SZ, kWidePipeBytes);
    if (separateStderr) makePipe(stderrPipe, "errPipe failed");

    bool trace = theLog().settings().debug.indexOf("Process::start") >= 0;
    std::string tracePrefix;
    if (trace) {
        // Copied under the lock and called after its release, so a slow source holds up no other
        // thread.
        std::function<String()> source;
        {
            MutexGuard guard(traceSourceMutex);
            source = traceSource;
        }
        if (!source) throw Exception("logDir does not exist");
        String logDir = source();
        String childs = logDir.substring(0, std::min(logDir.length(), kLogDirMax)) + "/childs";
        File(childs).mkdirs();
        tracePrefix = childs.str() + "/";
    }

    // Everything the child touches is prepared here, before the fork.
    std::vector<char*> args;
    // These pointers refer to the strings in argv, which must stay unchanged until the fork.
    for (const String& arg : argv) args.push_back(const_cast<char*>(arg.cString()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (!environment.empty()) {
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            // Names are compared with their "=", so an own "PATH=" does not displace an inherited
            // "PATHS=".
            bool replaced = std::any_of(environment.begin(), environment.end(), [&](const String& own) {
                return text.substr(0, text.find('=') + 1) == own.view().substr(0, own.indexOf('=') + 1);
            });
            if (!replaced) env.push_back(*entry);
        }
        for (const String& own : environment) env.push_back(const_cast<char*>(own.cString()));
        env.push_back(nullptr);
    }
    const char* directory = dir.isEmpty() ? nullptr : dir.cString();
    int errorEnd = separateStderr ? stderrPipe[1] : stdoutPipe[1];

    pid_t child = ::fork();
    // pid_ is still -1 here, so the destructor closes the pipes but neither kills nor waits.
    if (child < 0) throw Exception("fork failed");
    if (child == 0) {
        int traceFd = trace ? openTrace(tracePrefix) : -1;
        traceMarker(traceFd, '1');
        restoreSignals();
        // All three sources are moved before the first dup2. If the server runs with descriptor 0
        // closed, a pipe end may well have number 0.
        int in = aboveStandardStreams(stdinPipe[0]);
        int out = aboveStandardStreams(stdoutPipe[1]);
        int err = aboveStandardStreams(errorEnd);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        traceMarker(traceFd, '2');
        // The child must not keep the parent's ends: holding the write end of its own input, it
        // would never see that input end. Numbers repeated in the list just fail to close a second
        // time.
        for (int fd : {stdinPipe[0], stdinPipe[1], stdoutPipe[0], stdoutPipe[1], stderrPipe[0], stderrPipe[1], in, out, err})
            if (fd > 2) ::close(fd);
        traceMarker(traceFd, '3');
        // _exit skips exit handlers and the flushing of stdio buffers, both copied from the server
        // by the fork.
        if (directory && ::chdir(directory) != 0) ::_exit(kCannotEnterDirectory);
        traceMarker(traceFd, '4');
        // env is empty when setEnvironment was not used; the tool then inherits the server's
        // environment as it is.
        if (env.empty())
            ::execvp(args[0], args.data());
        else
            ::execvpe(args[0], args.data(), env.data());
        traceMarker(traceFd, '5');
        if (traceFd >= 0) ::close(traceFd);
        ::_exit(kCannotExecute);
    }

    pid_ = child;
    theLog().debugLogf(kDebugTopic, "start() %s %d", program().cString(), pid_);
    // As long as the parent held the write ends too, the reader would never meet the end of the
    // output.
    closeFd(stdinPipe[0]);
    closeFd(stdoutPipe[1]);
    closeFd(stderrPipe[1]);
    reader = std::make_unique<LineReader>(separateStderr ? stderrPipe[0] : stdoutPipe[0]);
}

void Process::setTraceDirectorySource(std::function<String()> source) {
    MutexGuard guard(traceSourceMutex);
    traceSource = std::move(source);
}

std::optional<String> Process::readLine(int timeoutSeconds) {
    // There is no reader before start() and none after getResult(), so both cases look like the
    // end of output.
    if (!reader) return std::nullopt;
    std::optional<String> line = reader->readLine(timeoutSeconds);
    if (!line) return line;
    // Blank lines are still returned and logged, but do not displace the message that withLastLine
    // reports.
    if (!line->trim().isEmpty()) lastLine_ = *line;
    if (logFile) {
        std::fputs(line->cString(), logFile.get());
        std::fputc('\n', logFile.get());
        std::fflush(logFile.get());
    } else if (logToLog) {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(pid_));
        theLog().log(5, String(prefix) + *line);
    }
    return line;
}

std::optional<String> Process::readReadyLine(bool& ended) {
    try {
        // The call is virtual, so a subclass parses the line here as well. One second bounds the
        // wait for the rest of a line.
        std::optional<String> line = readLine(1);
        ended = !line;
        return line;
    } catch (const Timeout&) {
        // ended keeps the caller's value, since silence says nothing about the end.
        return std::nullopt;
    }
}

int Process::run() {
    start();
    // The output is drained before the wait, as a tool facing a full pipe would block and never
    // exit. The write end of its input stays open meanwhile, so a tool that reads to the end of
    // its input needs closeStdin or setStdin beforehand.
    while (readLine(0)) {
    }
    return getResult();
}

int Process::getResult() {
    theLog().debugLogf(kDebugTopic, "getResult() %d %d", static_cast<int>(pid_), result);
    // Gives -1 for a tool not started. A reaped child is not waited for again, as the system may
    // have given its id to another process.
    if (pid_ <= 0 || result >= 0) return result;
    reader.reset();
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Exit code 3 gives 3, and a tool killed by SIGKILL (9) gives 1009, so signals cannot be
    // mistaken for exit codes, which end at 255.
    if (waited < 0)
        result = kWaitFailed;
    else if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSTOPPED(status))
        result = kStopped;
    else
        result = kSignalBase + WTERMSIG(status);
    return result;
}

void Process::terminate() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    // Blocks until the tool has gone, however long it takes to act on SIGTERM.
    getResult();
}

void Process::cancel() {
    if (!running()) return;
    theLog().log(5, String("kill ") + pid_);
    int killed = ::kill(pid_, SIGTERM);
    // Saved at once, because the log call may change errno. The child is not reaped here;
    // getResult or the destructor does that.
    int error = errno;
    theLog().log(5, String("kill ") + pid_ + " = " + killed);
    if (killed == 0) return;
    theLog().log(5, String("kill ") + error + " " + std::strerror(error));
    // O_EXCL: never follow a link that someone else planted in /tmp.
    int fd = ::open(cancelFileName(pid_).cString(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The file stays empty: its existence is the whole message.
    if (fd >= 0) ::close(fd);
}

String Process::cancelFileName(pid_t pid) { return String("/tmp/Qlncancel-") + static_cast<int>(pid); }

void Process::closeStdin() { closeFd(stdinPipe[1]); }

// Decoders are pumped a block at a time; each end is switched only once.
ssize_t Process::readNonBlocking(void* buffer, size_t count) {
    int fd = stdoutFd();
    // The flag is remembered when fcntl succeeds, so a failed switch is tried again at the next
    // call. An empty pipe then gives -1 with EAGAIN, while 0 means the end of output.
    if (!stdoutNonBlocking) stdoutNonBlocking = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
    return ::read(fd, buffer, count);
}

ssize_t Process::writeNonBlocking(const void* buffer, size_t count) {
    int fd = stdinFd();
    if (!stdinNonBlocking) stdinNonBlocking = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
    // May take fewer bytes than offered; the caller keeps the rest and offers it again.
    return ::write(fd, buffer, count);
}

void Process::closePipes() {
    for (int* fd : {&stdinPipe[0], &stdinPipe[1], &stdoutPipe[0], &stdoutPipe[1], &stderrPipe[0], &stderrPipe[1]}) closeFd(*fd);
}
