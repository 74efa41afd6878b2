// Runs one external tool as a child process with its standard streams on
// pipes, hands its output to the caller line by line and collects its result.
// Every disc tool, decoder and companion program is started through it.
#pragma once

#include "foundation/File.h"
#include "foundation/LineReader.h"
#include "foundation/String.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class Process {
public:
    static constexpr int kMaxEntries = 255;      // the program and at most 254 arguments
    static constexpr int kArgumentMax = 1023;    // longer arguments are cut
    // Results that do not come from the tool's own exit code.
    static constexpr int kCannotExecute = 128;
    static constexpr int kCannotEnterDirectory = 129;
    static constexpr int kWaitFailed = 256;
    static constexpr int kStopped = 257;
    static constexpr int kSignalBase = 1000;      // + the signal that killed the tool

    // program: a path, or a bare name looked up along PATH at start.
    explicit Process(String program);
    // Kills a tool that still runs and reaps it.
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Throws "Process::addArg: to many args" when 255 entries are in use.
    void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text taken literally as one argument.
    void addArg(const String& text);
    // Every word between blanks and tabs becomes one argument.
    void addArgs(std::string_view words);
    // The descriptor becomes the child's standard input; the Process owns it from now on.
    void setStdin(int fd);
    // With a path and a log level above 9 the output lines go to that file;
    // otherwise (also when the file cannot be opened) into the log.
    void setOutputLog(const String& path);
    // The child gets the variable with this value in the server's environment.
    void setEnvironment(const String& name, const String& value);
    // The command line to the log at level 4, one argument a line.
    void logCommand() const;
    // Before start: standard output goes through a pipe of kWidePipeBytes, for
    // a tool whose output is bulk data (an image), so that it is read in
    // large pieces with few wake-ups. Where the system refuses, the pipe
    // keeps its usual size.
    void setWideOutput() { wideOutput = true; }
    static constexpr int kWidePipeBytes = 1 << 20;

    // Forks and execs; the tool runs concurrently. An empty dir keeps the
    // server's working directory. With separateStderr, readLine delivers the
    // error stream and the caller reads standard output from stdoutFd().
    void start(const String& dir = String(), bool separateStderr = false);
    // The next output line, nothing at end of output; throws "timeout" after
    // timeoutSeconds (> 0) of silence. Subclasses parse the line here.
    virtual std::optional<String> readLine(int timeoutSeconds);
    // True when readLine will not block: a complete line is already buffered.
    bool hasLine() const { return reader && reader->hasLine(); }
    // A line whose start poll has seen; none when it arrives in pieces (the
    // rest comes later) or the output has ended, which sets ended.
    std::optional<String> readReadyLine(bool& ended);
    // start, every line, then the result.
    int run();
    // Waits for the child once; later calls return the same result.
    int getResult();
    // SIGTERM, then waits.
    void terminate();
    // SIGTERM without waiting; for a child under another user id that cannot
    // be signalled, creates the cancel file the child watches for.
    void cancel();
    void closeStdin();
    // Hands the read end of a started tool's standard output to the caller,
    // who owns it from now on (to feed a second tool).
    int releaseStdout();

    // The parent's pipe ends; -1 when closed or not created.
    int stdinFd() const { return stdinPipe[1]; }
    int stdoutFd() const { return stdoutPipe[0]; }
    int stderrFd() const { return stderrPipe[0]; }
    // One non-blocking read of standard output / write to standard input:
    // what the system call returned.
    ssize_t readNonBlocking(void* buffer, size_t count);
    ssize_t writeNonBlocking(const void* buffer, size_t count);

    // The last line with text the tool printed: where a failed tool says why.
    const String& lastLine() const { return lastLine_; }
    // text, and the tool's last line after ": " when it printed one.
    String withLastLine(const String& text) const { return lastLine_.isEmpty() ? text : text + ": " + lastLine_; }

    pid_t pid() const { return pid_; }
    const String& program() const { return argv.front(); }
    // The name of the cancel file that cancel() creates for a child.
    static String cancelFileName(pid_t pid);
    // Where the start traces of the "Process::start" debug topic go: the
    // source's directory + "/childs"; it throws like the settings lookup.
    static void setTraceDirectorySource(std::function<String()> source);

private:
    bool running() const { return pid_ > 0 && result < 0; }
    void closePipes();

    std::vector<String> argv;
    std::vector<String> environment;  // "NAME=value" in place of the server's own
    pid_t pid_ = -1;
    int result = -1;
    int stdinPipe[2] = {-1, -1};
    int stdoutPipe[2] = {-1, -1};
    int stderrPipe[2] = {-1, -1};
    bool wideOutput = false;
    bool stdinNonBlocking = false;
    bool stdoutNonBlocking = false;
    std::unique_ptr<LineReader> reader;
    String lastLine_;
    // No log file and logToLog unset: lines are not copied.
    bool logToLog = false;
    FileHandle logFile;
};
