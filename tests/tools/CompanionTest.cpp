/*
 * Checks the disc verifier and two privileged helpers from outside, by running them as shell
 * commands and comparing exit status and printed text. The verifier tests burn a small tree or
 * image on a simulated drive, change one side and look for the matching error line. The helper
 * tests first write a root settings file into the test's directory and point the helper at it
 * through CONFIGDIR. The scheduler tests add forked children as targets and read their real
 * scheduling policy back from the kernel, so a refusal must also leave the process as it was.
 */
#include "ShellFixture.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

namespace {

class VerifyTest : public ShellFixture {
protected:
    void SetUp() override
    {
        // Must come first: it creates the directory that each later command changes into.
        ShellFixture::SetUp();
        ok("mkdir -p tree/sub && echo alpha > tree/a.txt && echo beta > tree/sub/b.txt"
           " && head -c 3000000 /dev/urandom > tree/big.bin");
        createDrives(1);
        ok("qlnsim insert 0 CD-R");
    }

    void burn(const std::string& options)
    {
        // cdrecord-dummy reads from a pipe and can't see the length, so a first genisoimage run
        // prints the sector count for tsize. Both runs need the same options or the count would
        // not fit the image. -multi leaves the disc open for a further session.
        ok("n=$(genisoimage -quiet -print-size " + options + " tree) && genisoimage -quiet " + options +
           " tree | cdrecord-dummy dev=0,0,0 -multi tsize=${n}s -");
    }
};

TEST_F(VerifyTest, WrittenTreeMatchesWithEveryNamingScheme)
{
    for (const char* options : {"-R", "-J", "-full-iso9660-filenames"}) {
        // burn() leaves the disc open, so without a fresh one the next naming scheme would be
        // added as a second session.
        ok("qlnsim remove 0 && qlnsim insert 0 CD-R");
        burn(options);
        ToolRun verify = run("Qlnverify-dummy maxSpeed=8 tree /dev/sr0");
        EXPECT_EQ(verify.status, 0) << options << "\n" << verify.output;
        // The three files hold 3000000 + 6 + 5 bytes, about 2.86 times 1048576, which is shown
        // rounded down as 2.
        EXPECT_TRUE(contains(verify.output, "\n2 MB, ")) << verify.output;
        EXPECT_FALSE(contains(verify.output, "error:")) << options << "\n" << verify.output;
    }
}

TEST_F(VerifyTest, EachDifferenceIsOneErrorLine)
{
    burn("-R");
    // The disc keeps the tree as burnt before these changes. With its newline a.txt grows from 6
    // bytes to 8; the new file and the new directory exist in the source alone.
    ok("echo changed > tree/a.txt && echo new > tree/sub/new.txt && mkdir tree/extra");
    ToolRun verify = run("Qlnverify " + dir + "/tree " + deviceFile(0));
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(contains(verify.output, "error: /a.txt: size 6 on the disc, 8 in the source\n")) << verify.output;
    EXPECT_TRUE(contains(verify.output, "error: /sub/new.txt: missing on the disc\n"));
    EXPECT_TRUE(contains(verify.output, "error: /extra/: missing on the disc\n"));
    // Six bytes again, so the sizes agree and the contents get compared. Counted from 0, the X
    // replaces the final a at byte 4.
    ok("echo alphX > tree/a.txt");
    EXPECT_TRUE(contains(run("Qlnverify tree " + deviceFile(0)).output, "error: /a.txt: differs at byte 4\n"));
}

TEST_F(VerifyTest, VerifiesTheLastSessionOfAMultisessionDisc)
{
    burn("-R");
    std::string msinfo = ok("cdrecord-dummy dev=0,0,0 -msinfo");
    // Drops the newline, which would otherwise end the shell command in the middle of its options.
    msinfo.pop_back();
    ok("echo later > tree/later.txt");
    // -C places the new session after the old one and -M merges the files already on the disc. Had
    // the verifier read the first session, later.txt would count as missing and the status would
    // not be 0.
    burn("-R -C " + msinfo + " -M " + deviceFile(0));
    EXPECT_EQ(run("Qlnverify tree " + deviceFile(0)).status, 0);
}

TEST_F(VerifyTest, ComparesImagesAndDiscsSectorBySector)
{
    ok("genisoimage -quiet -R -o one.iso tree");
    ok("cdrecord-dummy dev=0,0,0 -multi one.iso");
    EXPECT_EQ(run("Qlnverify one.iso " + deviceFile(0)).status, 0);

    // An image made for the second session lies at its offset on the disc.
    std::string msinfo = ok("cdrecord-dummy dev=0,0,0 -msinfo");
    msinfo.pop_back();
    // -C makes the sector addresses inside two.iso count from the start of the disc, not from the
    // start of the image.
    ok("genisoimage -quiet -R -C " + msinfo + " -M " + deviceFile(0) + " -o two.iso tree");
    ok("cdrecord-dummy dev=0,0,0 two.iso");
    ToolRun second = run("Qlnverify two.iso " + deviceFile(0));
    EXPECT_EQ(second.status, 0) << second.output;

    // Overwrites four bytes at offset 61440, the start of sector 30. conv=notrunc keeps the rest
    // of the image, so exactly one sector differs from the disc.
    ok("printf 'XXXX' | dd of=one.iso bs=1 seek=$((30*2048)) conv=notrunc status=none");
    ToolRun changed = run("Qlnverify one.iso " + deviceFile(0));
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(contains(changed.output, "error: sectors 30-30 differ\n")) << changed.output;
}

TEST_F(VerifyTest, ReadsThePreparerOfTheSessionAtTheGivenBlock)
{
    ok("n=$(genisoimage -quiet -print-size -preparer 'Key: abc, Quillon' tree) && genisoimage -quiet -preparer "
       "'Key: abc, Quillon' tree | cdrecord-dummy dev=0,0,0 -multi tsize=${n}s -");
    EXPECT_EQ(ok("Qlnverify-dummy -readISOHeader 0 /dev/sr0"), "preparer ID = Key: abc, Quillon\n");
    // The single session starts at block 0, so asking at block 100 has to end in an error.
    ToolRun none = run("Qlnverify -readISOHeader 100 " + deviceFile(0));
    EXPECT_NE(none.status, 0);
    EXPECT_TRUE(contains(none.output, "error:"));
}

TEST_F(VerifyTest, StopsWhenItsCancelFileAppears)
{
    burn("-R");
    // The single quotes leave $$ to the inner shell, and exec lets Qlnverify take over that
    // shell's process id. The cancel file therefore bears the verifier's own pid and exists before
    // it starts.
    ToolRun cancelled = run("sh -c 'touch /tmp/Qlncancel-$$; exec Qlnverify tree " + deviceFile(0) + "'");
    EXPECT_EQ(cancelled.status, 3);
    EXPECT_TRUE(contains(cancelled.output, "cancelled\n"));
    EXPECT_FALSE(contains(cancelled.output, "files compared"));
}

// Records never cross a sector; one whose length says otherwise (as a bad
// burn may leave) must not make the walk read past the directory it loaded.
TEST_F(VerifyTest, ARecordRunningPastItsSectorIsSkipped)
{
    ok("genisoimage -quiet -o plain.iso tree");
    std::string image = readFile("plain.iso");
    auto byte = [&](size_t at) { return static_cast<unsigned char>(image[at]); };
    // The volume descriptor lies in sector 16 and its root directory record at byte 156. The
    // extent's sector number starts two bytes into that record, low byte first; three of its bytes
    // suffice for this small image.
    size_t root = (byte(16 * 2048 + 158) | byte(16 * 2048 + 159) << 8 | byte(16 * 2048 + 160) << 16) * 2048;
    size_t at = root;
    // Each record begins with its own length. The walk stops on the last record, the one followed
    // by a zero length.
    while (at + byte(at) < root + 2048 && byte(at + byte(at)) != 0)
        at += byte(at);
    // From the last record on, lengths lead through the padding to the sector's final byte.
    for (at += byte(at); at < root + 2047; at += byte(at))
        image[at] = static_cast<char>(std::min<size_t>(255, root + 2047 - at));
    // Claims a 34-byte record that begins on the sector's last byte. If the padding began at byte
    // 300, the loop above would make six hops of 255 and one of 217 to arrive here at 2047.
    image[root + 2047] = 34;
    writeFile("plain.iso", image);
    ToolRun verify = run("Qlnverify tree plain.iso");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_TRUE(contains(verify.output, "3 files compared, 0 errors")) << verify.output;
}

// The set-user-id helpers as their caller runs them in the build tree: not
// set-user-id, so the root settings file may come from the test's directory.
class GateTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ok("mkdir -p conf");
        setRootSettings("user=" + userName() + "\n", 0644);
    }

    static std::string userName() { return ::getpwuid(::getuid())->pw_name; }

    void setRootSettings(const std::string& text, mode_t mode)
    {
        // Rewriting an existing file keeps its old mode, so the mode is set explicitly after each
        // write.
        writeFile("conf/config-root", text);
        ::chmod((dir + "/conf/config-root").c_str(), mode);
    }

    // The relative conf works because run() changes into the test's directory first.
    ToolRun helper(const std::string& command) const { return run("CONFIGDIR=conf " + command); }
};

TEST_F(GateTest, PrepareDeviceHandsDiscDrivesToTheServersUserOnly)
{
    writeFile("notadrive", "x");
    std::string me = std::to_string(::getuid());
    struct Case {
        std::string arguments;
        std::string answer;
    } cases[] = {
        {"dev=" + dir + "/notadrive uid=" + me, "QlnrootGate: " + dir + "/notadrive is not a disc drive"},
        {"dev=/dev/null uid=" + me, "QlnrootGate: /dev/null is not a disc drive"},
        // The same answer for what does not exist: nothing of a path is told.
        {"dev=" + dir + "/none/sr0 uid=" + me, "QlnrootGate: " + dir + "/none/sr0 is not a disc drive"},
        {"dev=/dev/null uid=4242", "QlnrootGate: uid 4242 is not the server's user"},
        // A uid that wraps to the server's (or to root's) is not it.
        {"dev=/dev/null uid=" + std::to_string(::getuid() + 4294967296ULL), "is not the server's user"},
        {"dev=/dev/null uid=-" + me, "is not the server's user"},
        {"dev=/dev/null uid=", "is not the server's user"},
    };
    // The user is checked before the device: /dev/null with uid 4242 gets the answer about the
    // uid. For a test user 1000 the wrapping case passes 4294968296, which cut to 32 bits would be
    // 1000 again.
    for (const Case& test : cases) {
        ToolRun refused = helper("QlnrootGate -prepareDevice " + test.arguments);
        EXPECT_EQ(refused.status, 1) << test.arguments;
        EXPECT_TRUE(contains(refused.output, test.answer)) << test.arguments << "\n" << refused.output;
    }
    // A call without uid= is a usage error with status 2, apart from the refusals with status 1.
    EXPECT_EQ(helper("QlnrootGate -prepareDevice " + dir + "/notadrive").status, 2);
}

TEST_F(GateTest, OnlyARootSettingsFileOthersCannotWriteNamesTheServersUser)
{
    // Anyone could put a "user" line into a file that others may write.
    setRootSettings("user=" + userName() + "\n", 0666);
    std::string me = std::to_string(::getuid());
    // With the file ignored, the default user applies. Running as that very user, the test could
    // not tell an ignored file from an accepted one.
    if (userName() == "quillond")
        GTEST_SKIP() << "the test runs as the default server user";
    EXPECT_TRUE(contains(helper("QlnrootGate -prepareDevice dev=/dev/null uid=" + me).output, "is not the server's user"));
    setRootSettings("user=" + userName() + "\n", 0600);
    // The complaint has moved on to the device, which shows that the user was accepted.
    EXPECT_TRUE(contains(helper("QlnrootGate -prepareDevice dev=/dev/null uid=" + me).output, "is not a disc drive"));
}

class SchedulerTest : public GateTest {
protected:
    void TearDown() override
    {
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        GateTest::TearDown();
    }

    // A process that waits, as the given user.
    // Returns once the child runs as uid, so that no helper run meets it
    // still holding the test's own account.
    pid_t waitingChild(uid_t uid)
    {
        // Carries no data. The child closes its write end after changing user, or by exiting if
        // that fails, and the parent's read then returns 0.
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (uid != ::getuid() && ::setuid(uid) != 0)
                ::_exit(1);
            ::close(ready[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char none;
        while (::read(ready[0], &none, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        children.push_back(child);
        return child;
    }

    static int priorityOf(pid_t pid)
    {
        sched_param param{};
        ::sched_getparam(pid, &param);
        // Round-robin priorities start at 1, so 0 stands for any other policy and for a process
        // that is gone.
        return ::sched_getscheduler(pid) == SCHED_RR ? param.sched_priority : 0;
    }

    std::vector<pid_t> children;
};

TEST_F(SchedulerTest, TakesOnlyRoundRobinWithAPriorityInRange)
{
    std::string pid = std::to_string(waitingChild(::getuid()));
    // The first two numbers are 2^32 + 97 and 2^64 + 97, which a parser that wraps would take for
    // a valid 97.
    for (const char* arguments : {"RR 4294967393", "RR 18446744073709551713", "RR -3", "RR 0", "RR 100", "RR 9x",
                                  "FIFO 99", "FIFO 97", "OTHER 0", "rr 97"}) {
        ToolRun refused = helper("setScheduler " + pid + " " + arguments);
        EXPECT_EQ(refused.status, 2) << arguments << "\n" << refused.output;
        EXPECT_TRUE(contains(refused.output, "only RR with a priority of 1 to 99")) << refused.output;
    }
    EXPECT_EQ(priorityOf(std::stoi(pid)), 0);
    EXPECT_EQ(helper("setScheduler 1x RR 97").status, 2);
    // This is 2^32 + 1, which would wrap to process 1.
    EXPECT_EQ(helper("setScheduler 4294967297 RR 97").status, 2);
}

TEST_F(SchedulerTest, RaisesOnlyProcessesOfTheServersUserUpToTheCap)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may raise a process to real time, or run one as another user";
    struct Case {
        std::string settings;
        const char* priority;
        int expected;
    } cases[] = {
        {"", "97", 97},
        {"", "99", 97},
        {"maxRealtimePriority = 50\n", "97", 50},
        {"maxRealtimePriority = 99\n", "99", 99},
        {"maxRealtimePriority = 50\n", "20", 20},
    };
    // The result is the smaller of request and cap, the cap being 97 when unset: 99 becomes 97,
    // while 20 under a cap of 50 stays 20. A new child per case keeps an earlier raise from
    // showing.
    for (const Case& test : cases) {
        setRootSettings("user=" + userName() + "\n" + test.settings, 0644);
        pid_t child = waitingChild(::getuid());
        ToolRun raised = helper("setScheduler " + std::to_string(child) + " RR " + test.priority);
        EXPECT_EQ(raised.status, 0) << test.settings << raised.output;
        EXPECT_EQ(priorityOf(child), test.expected) << test.settings << test.priority;
    }
    // A file that others may write names neither the cap nor the user.
    setRootSettings("user=" + userName() + "\nmaxRealtimePriority = 99\n", 0666);
    pid_t child = waitingChild(::getuid());
    if (userName() != "quillond") {
        EXPECT_EQ(helper("setScheduler " + std::to_string(child) + " RR 99").status, 1);
        EXPECT_EQ(priorityOf(child), 0);
    }

    setRootSettings("user=" + userName() + "\nmaxRealtimePriority = 0\n", 0644);
    EXPECT_TRUE(contains(helper("setScheduler " + std::to_string(child) + " RR 97").output, "real-time scheduling is off"));
    EXPECT_EQ(priorityOf(child), 0);

    setRootSettings("user=" + userName() + "\n", 0644);
    pid_t stranger = waitingChild(65534);
    ToolRun refused = helper("setScheduler " + std::to_string(stranger) + " RR 97");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, "no process " + std::to_string(stranger) + " of the server's user"))
        << refused.output;
    EXPECT_EQ(priorityOf(stranger), 0);
    pid_t gone = waitingChild(::getuid());
    ::kill(gone, SIGKILL);
    ::waitpid(gone, nullptr, 0);
    // Already reaped, so its number may go to another process; TearDown must not kill that one.
    std::erase(children, gone);
    EXPECT_EQ(helper("setScheduler " + std::to_string(gone) + " RR 97").status, 1);
}

TEST_F(GateTest, ListsIdeDrivesAsThreeWords)
{
    ToolRun listing = run("QlnrootGate -listIDEDevices");
    EXPECT_EQ(listing.status, 0);
    std::istringstream lines(listing.output);
    // A machine without such drives gives an empty listing, and then the status is the sole check.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string device, media, driver;
        EXPECT_TRUE(words >> device >> media >> driver) << line;
        EXPECT_TRUE(device.starts_with("/dev/hd")) << line;
    }
}

} // namespace
