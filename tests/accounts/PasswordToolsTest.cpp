/*
 * Runs the programs Qlnuseradd and Qlnpasswd as child processes on a directory of the test's own
 * and compares exit status, output and the accounts file they leave. runTool feeds the password
 * through a pipe and collects what the tool prints; the fixture's run points the tool at the test
 * directory, and logsIn then opens the resulting file through Accounts, so tools and library must
 * agree on its format. A second fixture hands the file to another user to tell replacing it from
 * writing in place. The last test forks on a pseudo terminal, since echo can't be observed on a
 * pipe.
 */
#include "AccountsDir.h"

#include "accounts/Accounts.h"
#include "tests/common/Failure.h"
#include "tools/fixture/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <grp.h>
#include <optional>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qlntest::readFile;

namespace {
// Only descriptor 1 is collected, so every message the tests compare has to arrive on standard
// output.
struct ToolRun {
    // An exit code lies between 0 and 255, so -1 can't be mistaken for one; it stands for a tool
    // that a signal ended.
    int status = -1;
    std::string output;
};

// Runs a tool link with the given arguments and environment, feeding input
// on a pipe; as the user uid when one is given.
ToolRun runTool(const std::string& name, const std::vector<std::string>& args, const std::string& input,
                const std::map<std::string, std::string>& environment, std::optional<uid_t> uid = std::nullopt) {
    // The full path becomes the program's own name, which the usage text repeats.
    std::vector<std::string> words = {std::string(QLN_TEST_BIN_DIR) + "/" + name};
    words.insert(words.end(), args.begin(), args.end());
    // Built before the fork, so the child has only descriptors and ids to set before it executes
    // the tool.
    qlntest::ChildProgram program(words, environment,
                                  [](const std::string& variable) { return variable == "CONFIGDIR" || variable == "QuillonConfig"; });
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        // All four original descriptors are closed after the copies are made. A child that kept
        // in[1] open would hold a writing end of its own input and never see that input end.
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        // Groups go first and the user last: after setuid the process no longer has the right to
        // change its groups. The same number serves as user and group. Exit code 126 makes a
        // failed switch visible as an unexpected status.
        if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
        program.exec();
    }
    // The parent must drop the child's ends: with in[0] still open a write to an ended tool would
    // not give EPIPE, and with out[1] open the reading loop below would never reach the end.
    close(in[0]);
    close(out[1]);
    // A tool that ends without reading (its usage) may close the pipe before
    // the write: EPIPE then, and its SIGPIPE taken here rather than ending the test.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // While blocked, a SIGPIPE raised by the write stays pending on this thread instead of ending
    // the test program.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written = write(in[1], input.data(), input.size());
    // errno is looked at before another call can change it.
    bool closed = written < 0 && errno == EPIPE;
    if (closed) {
        // A zero timeout takes the pending signal and returns at once.
        timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    // The old mask comes back only after the signal was taken; a SIGPIPE still pending would be
    // delivered right here.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Empty input passes too: zero bytes written equals size zero. The password lines are far
    // smaller than a pipe's buffer, so one write holds them whole.
    if (written != static_cast<ssize_t>(input.size()) && !closed) throw std::runtime_error("write");
    // Closing gives the tool its end of input, which a password without a line end depends on.
    close(in[1]);
    ToolRun run;
    char buffer[4096];
    // Output is drained before waitpid, as a tool blocked on a full pipe would never exit.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class PasswordTools : public accountstest::AccountsDir {
protected:
    ToolRun run(const std::string& name, const std::vector<std::string>& args, const std::string& input,
                std::optional<uid_t> uid = std::nullopt) {
        return runTool(name, args, input, {{"CONFIGDIR", dir}}, uid);
    }
    bool logsIn(const std::string& user, const std::string& password) {
        // Accounts is constructed anew for each question, so the answer comes from the file as the
        // tool left it. Any failure counts as not logged in, not just a wrong password.
        return !qlntest::failureOf([&] { Accounts(path.c_str()).checkPassword(user.c_str(), password.c_str()); });
    }
};
}  // namespace

TEST_F(PasswordTools, WithoutAUserPrintUsageAndFail) {
    for (const char* name : {"Qlnuseradd", "Qlnpasswd"}) {
        ToolRun result = run(name, {}, "");
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.output, "Usage: " + std::string(QLN_TEST_BIN_DIR) + "/" + name + " <userid>\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PasswordTools, AnOptionWordShowsTheUsageInsteadOfAskingForAPassword) {
    struct Case {
        const char* word;
        int status;
    } cases[] = {{"--help", 0}, {"-h", 0}, {"-x", 1}};
    for (const char* name : {"Qlnuseradd", "Qlnpasswd"})
        for (const Case& c : cases) {
            // A password is supplied although none should be asked for: a tool that took the word
            // for a user name could then go on to make an account, which the last check would
            // notice.
            ToolRun result = run(name, {c.word}, "pw\n");
            EXPECT_EQ(result.status, c.status) << name << " " << c.word;
            EXPECT_EQ(result.output, "Usage: " + std::string(QLN_TEST_BIN_DIR) + "/" + name + " <userid>\n");
        }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PasswordTools, UseraddNamesTheFileItCannotWrite) {
    std::string missing = dir + "/missing";
    // Calls runTool directly because run always sets CONFIGDIR to the existing directory.
    ToolRun result = runTool("Qlnuseradd", {"alice"}, "pw\n", {{"CONFIGDIR", missing}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Enter password for alice: Cannot write to the accounts file. (" + missing + "/accounts)\n");
}

TEST_F(PasswordTools, UseraddAddsAnAccountWithoutAddressThatLogsIn) {
    ToolRun result = run("Qlnuseradd", {"alice", "ignored"}, "wonderland\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Enter password for alice: ");
    EXPECT_TRUE(logsIn("alice", "wonderland"));
    std::string file = readFile(path);
    // The field after the name starts with a dollar sign, as crypt hashes do, and the line's last
    // field is empty because no address was given.
    EXPECT_TRUE(file.starts_with("alice:$")) << file;
    EXPECT_TRUE(file.ends_with(":\n")) << file;
}

TEST_F(PasswordTools, UseraddRefusesAKnownUser) {
    ASSERT_EQ(run("Qlnuseradd", {"alice"}, "first\n").status, 0);
    std::string before = readFile(path);
    ToolRun result = run("Qlnuseradd", {"alice"}, "second\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Enter password for alice: ID already in use.\n");
    EXPECT_EQ(readFile(path), before);
}

// A user name is a part of the spool's and the projects' paths.
TEST_F(PasswordTools, UseraddRefusesNamesThatAreNoSinglePathPart) {
    // Two kinds are refused: names starting with a dot and names containing a slash. The prompt
    // still appears before the refusal.
    for (const char* name : {".", "..", ".hidden", "a/b", "/"}) {
        ToolRun result = run("Qlnuseradd", {name}, "pw\n");
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.output, std::string("Enter password for ") + name + ": invalid user name\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PasswordTools, PasswdChangesAKnownUserAndLeavesOthersAlone) {
    ASSERT_EQ(run("Qlnuseradd", {"alice"}, "first\n").status, 0);
    ToolRun result = run("Qlnpasswd", {"alice"}, "second\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Enter new password for alice: ");
    EXPECT_FALSE(logsIn("alice", "first"));
    EXPECT_TRUE(logsIn("alice", "second"));

    std::string before = readFile(path);
    // An unknown user makes Qlnpasswd neither fail nor add a line: status 0 and a file equal byte
    // for byte.
    EXPECT_EQ(run("Qlnpasswd", {"nobody"}, "third\n").status, 0);
    EXPECT_EQ(readFile(path), before);
}

// The installed file belongs to the daemon's user, mode 600, in a directory
// that only root may write.
class PasswordToolsOnTheDaemonsFile : public PasswordTools {
protected:
    static constexpr uid_t kDaemonUser = 65534;

    void SetUp() override {
        PasswordTools::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
        // The order matters: root creates the file first, then 0755 lets the other user reach it
        // without being able to create files beside it, and only then does the file change hands.
        ASSERT_EQ(run("Qlnuseradd", {"alice"}, "first\n").status, 0);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(path.c_str(), kDaemonUser, kDaemonUser), 0);
    }
    // Each call repeats the checks on owner, mode and a left-over ".new" file, so asking for the
    // inode after a change also verifies the change.
    struct stat file() const {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kDaemonUser);
        EXPECT_EQ(st.st_gid, kDaemonUser);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(std::filesystem::exists(path + ".new"));
        return st;
    }
};

// A reader in any process finds the old file or the new one, each whole.
TEST_F(PasswordToolsOnTheDaemonsFile, RootReplacesTheFileByANewOneOfTheSameOwnerAndMode) {
    std::string before = readFile(path);
    ino_t old = file().st_ino;
    // Besides reading the old content later, the open descriptor keeps the old inode in use. Its
    // number can't be given to one of the two new files, which would make the comparison below
    // fail by chance.
    int reader = open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run("Qlnuseradd", {"bob"}, "second\n").status, 0);
    EXPECT_EQ(run("Qlnpasswd", {"alice"}, "third\n").status, 0);
    EXPECT_NE(file().st_ino, old);
    // One byte more than the old content: had the opened file grown, read would return more than
    // before.size().
    std::string seen(before.size() + 1, '\0');
    EXPECT_EQ(read(reader, seen.data(), seen.size()), static_cast<ssize_t>(before.size()));
    close(reader);
    EXPECT_EQ(seen.substr(0, before.size()), before);
    EXPECT_TRUE(logsIn("alice", "third"));
    EXPECT_TRUE(logsIn("bob", "second"));
}

TEST_F(PasswordToolsOnTheDaemonsFile, TheDaemonsUserChangesTheFileInPlace) {
    // This user can't create a file in the directory, so the tools have to write into the existing
    // one and the inode stays the same.
    ino_t old = file().st_ino;
    ToolRun changed = run("Qlnpasswd", {"alice"}, "second\n", kDaemonUser);
    EXPECT_EQ(changed.status, 0) << changed.output;
    ToolRun added = run("Qlnuseradd", {"bob"}, "third\n", kDaemonUser);
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(file().st_ino, old);
    EXPECT_TRUE(logsIn("alice", "second"));
    EXPECT_TRUE(logsIn("bob", "third"));
}

TEST_F(PasswordTools, KeepTheWholeTypedPassword) {
    std::string longPassword = "a passphrase well beyond twenty characters";
    ASSERT_EQ(run("Qlnuseradd", {"alice"}, longPassword + "\n").status, 0);
    EXPECT_TRUE(logsIn("alice", longPassword));
    // The password has 42 characters; if only its first 18 counted, this shortened one would log
    // in as well.
    EXPECT_FALSE(logsIn("alice", longPassword.substr(0, 18)));
    // Input without a line end loses no character either.
    ASSERT_EQ(run("Qlnuseradd", {"bob"}, "noend").status, 0);
    EXPECT_TRUE(logsIn("bob", "noend"));
}

TEST_F(PasswordTools, FailWithoutAnyInput) {
    ToolRun result = run("Qlnuseradd", {"alice"}, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Enter password for alice: No password given.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PasswordTools, LineBreakInANameCannotForgeAnotherAccount) {
    // The line break is turned into an underscore. Written as it is, it would begin a new line for
    // root.
    ASSERT_EQ(run("Qlnuseradd", {"mallory\nroot"}, "pw\n").status, 0);
    EXPECT_FALSE(logsIn("root", "pw"));
    EXPECT_TRUE(logsIn("mallory_root", "pw"));
}

TEST_F(PasswordTools, FollowTheSettingsFileNamedByQuillonConfig) {
    // Only etc is created. CONFIGDIR names a directory that doesn't exist, so success shows that
    // QuillonConfig wins and that the accounts file goes beside the file it names.
    std::filesystem::create_directory(dir + "/etc");
    ToolRun result = runTool("Qlnuseradd", {"alice"}, "pw\n",
                             {{"CONFIGDIR", dir + "/elsewhere"}, {"QuillonConfig", dir + "/etc/quillon.conf"}});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(dir + "/etc/accounts"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/etc/quillon.conf"));  // the settings are not read or made
}

TEST_F(PasswordTools, TypedPasswordIsNotEchoedOnATerminal) {
    qlntest::ChildProgram program({std::string(QLN_TEST_BIN_DIR) + "/Qlnuseradd", "alice"}, {{"CONFIGDIR", dir}});
    int terminal;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) program.exec();
    std::string seen;
    // Reads until the text has been seen or, with an empty text, until the terminal closes.
    auto readUntil = [&](const std::string& text) {
        pollfd ready{terminal, POLLIN, 0};
        char buffer[256];
        while (text.empty() || seen.find(text) == std::string::npos) {
            // The five seconds apply to each wait, not to the whole reading. A timeout, an error
            // or the closed terminal ends the loop quietly, so the caller has to check what was
            // seen.
            ssize_t n = poll(&ready, 1, 5000) > 0 ? read(terminal, buffer, sizeof buffer) : -1;
            if (n <= 0) return;
            seen.append(buffer, n);
        }
    };
    // Typing waits for the prompt, because the terminal itself would echo characters that arrive
    // while echo is still on.
    readUntil("Enter password for alice: ");
    ASSERT_NE(seen.find("Enter password for alice: "), std::string::npos) << seen;
    ASSERT_EQ(write(terminal, "hidden\r", 7), 7);
    // Reads to the very end, so that a late echo of the password would be caught too.
    readUntil("");
    int status;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen.find("hidden"), std::string::npos) << seen;
    EXPECT_TRUE(logsIn("alice", "hidden"));
}
