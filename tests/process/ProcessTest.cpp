/*
 * Runs small real programs, mostly shell one-liners, through Process and compares what comes back
 * with what the shell would show. A typical test adds arguments, calls start(), drains the output
 * with readAll() and then asks getResult(), which folds exit codes, signals and failed starts into
 * one integer. Other tests go past the line reader to the raw descriptors, to signals or to
 * /proc/self/fd. The tests about logging first choose a level with setLog() and afterwards read
 * the log, or a file beside it, from the fixture's private directory.
 */
#include "process/Process.h"

#include "tests/process/TestHelpers.h"
#include "tests/process/ToolTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/wait.h>

namespace {

// A shell one-liner as a tool; "$0" is "sh" so the arguments start at "$1".
struct Shell : Process {
    explicit Shell(const char* command) : Process("/bin/sh") {
        addArg("-c");
        addArg(String(command));
        addArg("sh");
    }
};

// The descriptors of this process that a child would inherit.
std::vector<int> inheritableDescriptors() {
    std::vector<int> fds;
    // The iterator's own descriptor turns up in this listing too. The library opens directories
    // close-on-exec, so the flag test below drops it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int flags = ::fcntl(fd, F_GETFD);
        // A descriptor that was closed after it was listed makes fcntl() return -1; the sign test
        // keeps that from being read as a set of flags.
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.push_back(fd);
    }
    return fds;
}

// Builds the process prefix that a copied output line carries in the log. The number is filled up
// to five digits and a longer one stays whole: 42 gives "S00042 ", 1234567 gives "S1234567 ".
std::string padded(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "S%05d ", static_cast<int>(pid));
    return text;
}

}  // namespace

class ProcessTest : public ToolTest {};

TEST_F(ProcessTest, PassesArgumentsLiterallyInOrderAndCutsLongOnes) {
    // The shell's printf reuses its format for each argument, so every argument lands on a line of
    // its own and a wrongly split or joined one shows up in the comparison.
    Shell process("printf '%s\\n' \"$@\"");
    process.addArg(String("two words"));
    process.addArg("speed=%d", 4);
    // Passed as a String the text is no format, so the percent sign has to arrive unchanged.
    process.addArg(String("100%"));
    // addArgs() splits at runs of blanks and tabs. The leading, doubled and trailing ones must not
    // produce empty arguments, so this line adds exactly three.
    process.addArgs("  -a\t-b  c ");
    // The plain and the formatted way of adding are both given 2000 characters, and both must be
    // cut to kArgumentMax.
    process.addArg(String(std::string(2000, 'x')));
    process.addArg("%s", std::string(2000, 'y').c_str());
    process.start();
    std::vector<std::string> expected = {"two words", "speed=4", "100%", "-a", "-b", "c",
                                         std::string(Process::kArgumentMax, 'x'), std::string(Process::kArgumentMax, 'y')};
    EXPECT_EQ(readAll(process), expected);
    EXPECT_EQ(process.getResult(), 0);
}

TEST_F(ProcessTest, Accepts254ArgumentsAndRefusesThe255th) {
    Shell process("echo $#; echo \"$251\"");
    // The program, "-c", the script and "$0" are four of the 255 entries.
    for (int i = 1; i <= 251; ++i) process.addArg("arg%d", i);
    // 4 + 251 entries fill the list, so the next one is refused by either overload. A refused
    // argument must leave the list as it was: the process still starts below and counts 251.
    EXPECT_EQ(messageOf([&] { process.addArg(String("one too many")); }), "Process::addArg: to many args");
    EXPECT_EQ(messageOf([&] { process.addArg("%d", 1); }), "Process::addArg: to many args");
    process.start();
    EXPECT_EQ(readAll(process), (std::vector<std::string>{"251", "arg251"}));
}

// One row: what to run, where to run it, and the result it must give. A null script starts the
// program without arguments, as in the rows whose program cannot be found.
struct ResultCase {
    const char* name;
    const char* program;
    const char* script;  // for /bin/sh -c
    const char* dir;
    int expected;
};

TEST_F(ProcessTest, ReportsExitCodesSignalsAndStartFailuresAsResults) {
    // A signal is reported as kSignalBase plus its number, which keeps it apart from a plain exit
    // code. Failures before the program runs have constants of their own, and start() itself
    // returns normally for them.
    const ResultCase cases[] = {
        {"success", "/bin/sh", "exit 0", "", 0},
        {"exit code", "/bin/sh", "exit 3", "", 3},
        {"killed by SIGTERM", "/bin/sh", "kill -TERM $$", "", Process::kSignalBase + SIGTERM},
        {"killed by SIGKILL", "/bin/sh", "kill -KILL $$", "", Process::kSignalBase + SIGKILL},
        {"missing program", "/nonexistent/cdrecord", nullptr, "", Process::kCannotExecute},
        {"bare name not on PATH", "qln-no-such-tool", nullptr, "", Process::kCannotExecute},
        {"unreachable directory", "/bin/sh", "exit 0", "/nonexistent/dir", Process::kCannotEnterDirectory},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Process process(c.program);
        if (c.script) {
            process.addArg("-c");
            process.addArg(String(c.script));
        }
        process.start(String(c.dir));
        readAll(process);
        EXPECT_EQ(process.getResult(), c.expected);
        EXPECT_EQ(process.getResult(), c.expected);  // collected once, then remembered
    }
}

TEST_F(ProcessTest, StartsInTheGivenDirectory) {
    Shell process("pwd");
    process.start(String(dir));
    EXPECT_EQ(readAll(process), std::vector<std::string>{dir});
}

TEST_F(ProcessTest, SetsVariablesOverTheServersEnvironment) {
    // One variable is only inherited, one is replaced for the child and one is new. The two set
    // here stay in the environment of the test process after the test.
    setenv("QLN_TEST_KEPT", "kept", 1);
    setenv("QLN_TEST_SET", "old", 1);
    Shell process("echo $QLN_TEST_KEPT $QLN_TEST_SET $QLN_TEST_NEW");
    process.setEnvironment("QLN_TEST_SET", "new value");
    process.setEnvironment("QLN_TEST_NEW", "added");
    process.start();
    EXPECT_EQ(readAll(process), std::vector<std::string>{"kept new value added"});
    // Replacing the value for the child must not touch the environment of the process that starts
    // it.
    EXPECT_STREQ(getenv("QLN_TEST_SET"), "old");
}

TEST_F(ProcessTest, RunReadsEverythingAndReturnsTheResult) {
    Shell process("echo a; echo b; exit 2");
    EXPECT_EQ(process.run(), 2);
    // run() has already consumed the output, so there is no line left to hand out.
    EXPECT_FALSE(process.readLine(0));
}

TEST_F(ProcessTest, KeepsTheErrorStreamApartWhenAsked) {
    const char* command = "echo out; echo err >&2";
    Shell together(command);
    together.start();
    std::vector<std::string> lines = readAll(together);
    // Only the presence of both lines is checked, not their order; sorted, "err" comes before
    // "out".
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"err", "out"}));

    Shell apart(command);
    // With the second argument set, readLine() delivers the error stream, and standard output has
    // to be fetched through stdoutFd().
    apart.start(String(), true);
    EXPECT_EQ(readAll(apart), std::vector<std::string>{"err"});
    char data[64];
    // readAll() returned at the end of the error stream, and the shell wrote "out" before "err",
    // so the four bytes already wait in the pipe and one read gets them.
    ssize_t n = ::read(apart.stdoutFd(), data, sizeof data);
    EXPECT_EQ(std::string(data, n > 0 ? static_cast<size_t>(n) : 0), "out\n");
}

TEST_F(ProcessTest, FeedsStandardInputThroughItsPipeOrAGivenDescriptor) {
    Process piped("/bin/cat");
    piped.start();
    ASSERT_EQ(::write(piped.stdinFd(), "hello\n", 6), 6);
    // cat ends only at the end of its input. Without this close the readAll() below would wait
    // forever.
    piped.closeStdin();
    EXPECT_EQ(piped.stdinFd(), -1);
    EXPECT_EQ(readAll(piped), std::vector<std::string>{"hello"});
    EXPECT_EQ(piped.getResult(), 0);

    int ends[2];
    // Close-on-exec keeps the write end out of the child. A cat holding a copy of it would never
    // see its input end.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Process given("/bin/cat");
    given.setStdin(ends[0]);  // owned by the Process from here on
    given.start();
    // No input pipe is made when a descriptor was given, so there is nothing to write to here.
    EXPECT_EQ(given.stdinFd(), -1);
    // The write end remains the test's own. It has to be closed after this write and before
    // readAll(), or cat goes on waiting for more.
    ASSERT_EQ(::write(ends[1], "from elsewhere\n", 15), 15);
    ::close(ends[1]);
    EXPECT_EQ(readAll(given), std::vector<std::string>{"from elsewhere"});
}

TEST_F(ProcessTest, PumpsDataThroughATool) {
    // More than the pipes hold, so both directions fill up on the way.
    std::string input;
    // The shift binds before the comparison, so the loop stops at 1 MiB or just above. Numbered
    // lines make a lost or swapped piece visible.
    for (int i = 0; input.size() < 1 << 20; ++i) input += "line " + std::to_string(i) + "\n";
    Process process("/bin/cat");
    process.start();
    std::string output;
    size_t written = 0;
    char buffer[16384];
    // Writing everything first would deadlock: cat blocks on its full output while the test blocks
    // on cat's full input. Each round therefore writes what fits and reads what is there, until
    // the output ends.
    for (;;) {
        // A closed input (-1) is left out of the poll.
        pollfd fds[2] = {{process.stdoutFd(), POLLIN, 0}, {process.stdinFd(), POLLOUT, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (process.stdinFd() >= 0) {
            // A write may take only part of the data, or fail because the pipe is full. The count
            // moves on by what was taken and the rest is offered again in the next round.
            ssize_t n = process.writeNonBlocking(input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing once the last byte is written lets cat finish, which in turn produces the
            // end of output that leaves the loop.
            if (written == input.size()) process.closeStdin();
        }
        // The read is tried even if poll() woke up only for the input side, so EAGAIN is an
        // ordinary answer here and any other error fails the test.
        ssize_t n = process.readNonBlocking(buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        else ASSERT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(output.size(), input.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a megabyte each.
    EXPECT_TRUE(output == input);
    EXPECT_EQ(process.getResult(), 0);
}

TEST_F(ProcessTest, ThrowsTimeoutWhenTheToolStaysSilent) {
    Shell process("sleep 5");
    process.start();
    EXPECT_EQ(messageOf([&] { process.readLine(1); }), "timeout");
    // The timeout leaves the tool running; that it can still die of SIGTERM proves it.
    process.terminate();
    EXPECT_EQ(process.getResult(), Process::kSignalBase + SIGTERM);
}

TEST_F(ProcessTest, TerminateAndCancelStopARunningTool) {
    Process terminated("/bin/sleep");
    terminated.addArg("10");
    terminated.start();
    terminated.terminate();
    EXPECT_EQ(terminated.getResult(), Process::kSignalBase + SIGTERM);

    Process cancelled("/bin/sleep");
    cancelled.addArg("10");
    cancelled.start();
    cancelled.cancel();
    EXPECT_EQ(cancelled.getResult(), Process::kSignalBase + SIGTERM);
    // A child that could be signalled needs no cancel file, so none may exist afterwards.
    EXPECT_NE(::access(Process::cancelFileName(cancelled.pid()).cString(), F_OK), 0);
}

TEST_F(ProcessTest, CancelLeavesTheCancelFileForAChildItCannotSignal) {
    setLog(5, "");
    Process process("/bin/sleep");
    process.addArg("10");
    process.start();
    // Reaped behind the runner's back, the child can no longer be signalled:
    // as with a tool running under another user id, kill() fails.
    int status;
    ::kill(process.pid(), SIGKILL);
    // Waiting here makes sure that the child is gone and its number free before cancel() tries to
    // signal it.
    ASSERT_EQ(::waitpid(process.pid(), &status, 0), process.pid());
    // The name depends on the process number alone. Any older file of that name is removed first,
    // so finding one later proves that cancel() made it.
    String cancelFile = Process::cancelFileName(process.pid());
    ::unlink(cancelFile.cString());

    process.cancel();
    EXPECT_EQ(::access(cancelFile.cString(), F_OK), 0);
    ::unlink(cancelFile.cString());
    std::string log = logText();
    std::string pid = std::to_string(process.pid());
    // Three traces are expected: the attempt, its return value of -1, and a line with the error
    // number, here ESRCH.
    EXPECT_NE(log.find("kill " + pid + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kill " + pid + " = -1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kill " + std::to_string(ESRCH) + " "), std::string::npos) << log;
    // The status was already collected above, so the runner's own wait finds no child and must say
    // so.
    EXPECT_EQ(process.getResult(), Process::kWaitFailed);
}

TEST_F(ProcessTest, DestructionKillsAndReapsTheToolAndClosesEveryDescriptor) {
    // The count includes "." and ".." and the descriptor used for listing. They are the same in
    // each call, so only differences between counts mean something.
    int before = openDescriptors();
    pid_t pid;
    {
        Process process("/bin/sleep");
        process.addArg("10");
        process.start(String(), true);
        pid = process.pid();
        EXPECT_GT(openDescriptors(), before);
    }
    EXPECT_EQ(openDescriptors(), before);
    int status;
    // With WNOHANG a child still running would give 0 and a zombie its own number; -1 with ECHILD
    // means it was already collected.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // no zombie left to collect
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, ChildInheritsNoOtherToolsPipes) {
    // ls may hold its standard streams, what the test process itself passes
    // on, and the directory it lists, opened as the lowest free descriptor.
    std::set<int> allowed = {0, 1, 2};
    for (int fd : inheritableDescriptors()) allowed.insert(fd);
    int listed = 0;
    while (allowed.count(listed)) ++listed;
    // With only 0, 1 and 2 passed on, the listing is opened as 3, and the expected set becomes 0
    // to 3.
    allowed.insert(listed);
    std::vector<std::string> expected;
    for (int fd : allowed) expected.push_back(std::to_string(fd));
    // This tool must still be running when the second one starts. Only then are the test's ends of
    // its pipes open and able to leak into ls.
    Process first("/bin/cat");
    first.start();
    Process second("/bin/ls");
    second.addArg("/proc/self/fd");
    second.start();
    std::vector<std::string> fds = readAll(second);
    // Both lists are sorted as text, where "10" comes before "2"; the set delivered its numbers in
    // numeric order.
    std::sort(fds.begin(), fds.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fds, expected);
}

TEST_F(ProcessTest, ToolStartsWithDefaultSignalsWhateverTheServerBlocksOrIgnores) {
    // A blocked or ignored signal stays so across fork and exec. Unless Process resets both, the
    // shells below survive their own kill and end with exit code 0.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &saved);
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    Shell term1("kill -TERM $$; exit 0");
    term1.start();
    readAll(term1);
    Shell pipe1("kill -PIPE $$; exit 0");
    pipe1.start();
    readAll(pipe1);

    ::sigaction(SIGPIPE, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(term1.getResult(), Process::kSignalBase + SIGTERM);
    EXPECT_EQ(pipe1.getResult(), Process::kSignalBase + SIGPIPE);
}

TEST_F(ProcessTest, CopiesOutputLinesIntoTheLogOrAPerRunFile) {
    // The test does not create the "user" directory itself, so the copy has to cope with its
    // absence.
    std::string runLog = dir + "/user/20260101120000.001";
    struct Case {
        const char* name;
        int logLevel;
        bool withPath;
        bool toFile;
    };
    // The file is used only with a path and level 10 together. At level 9 the line goes to the log
    // although a path is set.
    const Case cases[] = {
        {"no path", 5, false, false},
        {"path below level 10", 9, true, false},
        {"path at level 10", 10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLog(c.logLevel, "");
        std::string line = std::string("output of ") + c.name;
        Shell process("echo \"$1\"");
        process.addArg(String(line));
        process.setOutputLog(String(c.withPath ? runLog : std::string()));
        process.start();
        EXPECT_EQ(readAll(process), std::vector<std::string>{line});
        bool inLog = logText().find(padded(process.pid()) + line + "\n") != std::string::npos;
        EXPECT_EQ(inLog, !c.toFile);
        // The rows share this file and nothing removes it in between, but each line holds its
        // case's name, so an older one could not match.
        EXPECT_EQ(readFile(runLog) == line + "\n", c.toFile);
    }
}

TEST_F(ProcessTest, CopiesNothingWithoutAnOutputLog) {
    // Even at the level that copies output to files, lines go nowhere unless setOutputLog() was
    // called.
    setLog(10, "");
    Shell process("echo unseen");
    process.start();
    readAll(process);
    EXPECT_EQ(logText().find("unseen"), std::string::npos);
}

TEST_F(ProcessTest, LogsTheCommandLineOneArgumentALine) {
    setLog(4, "");
    Process process("/bin/echo");
    // Ten arguments bring in a two-digit index, which must end in the same column as the one-digit
    // ones. The command is logged without ever being started.
    for (char c = 'a'; c <= 'j'; ++c) process.addArg("%c", c);
    process.logCommand();
    std::string log = logText();
    EXPECT_NE(log.find(" L4 Process: \"/bin/echo\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" L4        1: \"a\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" L4        9: \"i\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" L4       10: \"j\"\n"), std::string::npos) << log;
}

TEST_F(ProcessTest, TracesTheChildsStepsWhenDebuggingStart) {
    setLog(2, "Process::start");
    Process process("/nonexistent/tool");
    process.start();
    EXPECT_EQ(process.getResult(), Process::kCannotExecute);
    // The child notes its steps in a file named after its process number. All five are there
    // although the program does not exist, so they are written before the attempt to execute it
    // fails.
    EXPECT_EQ(readFile(dir + "/childs/" + std::to_string(process.pid())), "1\n2\n3\n4\n5\n");
}
