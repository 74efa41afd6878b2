/*
 * Runs the verifier and the system helpers as programs and judges them by exit status and printed
 * text. The verifier tests build a small source tree, put it on a simulated disc or into an image,
 * change one side or neither, and compare the two. Their state lies in files in the fixture's
 * directory, so the order of burning, changing and verifying decides what is found. The helper
 * tests need no simulated drive; they meet the real system, with its device nodes, a forked
 * process and the caller's user id.
 */
#include "ShellFixture.h"

#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {

class VerifyTest : public ShellFixture {
protected:
    void SetUp() override
    {
        // Must come first: it makes the directory that later commands change into.
        ShellFixture::SetUp();
        // Expected figures follow from these files of 6, 5 and 3000000 bytes: three files
        // compared, and 3000011 / 1048576 = 2.86, shown as 2 MB.
        ok("mkdir -p tree/sub && echo alpha > tree/a.txt && echo beta > tree/sub/b.txt"
           " && head -c 3000000 /dev/urandom > tree/big.bin");
        createDrives(1);
        ok("qlnsim insert 0 CD-R");
    }

    // Runs genisoimage twice, first for the size alone, because the writer reads from a pipe and
    // learns the length from tsize. Both runs need the same options, or the length would not fit
    // the data. -multi leaves the disc open for another session.
    void burn(const std::string& options)
    {
        ok("n=$(genisoimage -quiet -print-size " + options + " tree) && genisoimage -quiet " + options +
           " tree | cdrecord-dummy dev=0,0,0 -multi tsize=${n}s -");
    }
};

TEST_F(VerifyTest, WrittenTreeMatchesWithEveryNamingScheme)
{
    for (const char* options : {"-R", "-J", "-full-iso9660-filenames"}) {
        // Each scheme needs a blank disc; the first round discards the one from SetUp.
        ok("qlnsim remove 0 && qlnsim insert 0 CD-R");
        burn(options);
        ToolRun verify = run("Qlnverify-dummy maxSpeed=8 tree /dev/sr0");
        EXPECT_EQ(verify.status, 0) << options << "\n" << verify.output;
        EXPECT_TRUE(contains(verify.output, "\n2 MB, ")) << verify.output;
        EXPECT_FALSE(contains(verify.output, "error:")) << options << "\n" << verify.output;
    }
}

TEST_F(VerifyTest, EachDifferenceIsOneErrorLine)
{
    burn("-R");
    ok("echo changed > tree/a.txt && echo new > tree/sub/new.txt && mkdir tree/extra");
    ToolRun verify = run("Qlnverify " + dir + "/tree " + deviceFile(0));
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(contains(verify.output, "error: /a.txt: size 6 on the disc, 8 in the source\n")) << verify.output;
    EXPECT_TRUE(contains(verify.output, "error: /sub/new.txt: missing on the disc\n"));
    EXPECT_TRUE(contains(verify.output, "error: /extra/: missing on the disc\n"));
    // Six bytes again, like the burned "alpha" line, so the sizes agree and the contents decide.
    // The fifth character differs, which is byte 4 counted from 0.
    ok("echo alphX > tree/a.txt");
    EXPECT_TRUE(contains(run("Qlnverify tree " + deviceFile(0)).output, "error: /a.txt: differs at byte 4\n"));
}

TEST_F(VerifyTest, VerifiesTheLastSessionOfAMultisessionDisc)
{
    burn("-R");
    std::string msinfo = ok("cdrecord-dummy dev=0,0,0 -msinfo");
    // Drops the newline, which would otherwise cut the shell command in two.
    msinfo.pop_back();
    ok("echo later > tree/later.txt");
    // later.txt is in the second session only, so reading the first one would report it as
    // missing.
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
    ok("genisoimage -quiet -R -C " + msinfo + " -M " + deviceFile(0) + " -o two.iso tree");
    ok("cdrecord-dummy dev=0,0,0 two.iso");
    ToolRun second = run("Qlnverify two.iso " + deviceFile(0));
    EXPECT_EQ(second.status, 0) << second.output;

    // Changes four bytes at 30 * 2048 = 61440, the start of sector 30; conv=notrunc keeps the rest
    // of the image.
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
    // No session starts at block 100, so this must end in an error and not in a made-up preparer.
    ToolRun none = run("Qlnverify -readISOHeader 100 " + deviceFile(0));
    EXPECT_NE(none.status, 0);
    EXPECT_TRUE(contains(none.output, "error:"));
}

TEST_F(VerifyTest, StopsWhenItsCancelFileAppears)
{
    burn("-R");
    // The single quotes leave $$ to the inner shell, and exec keeps its process id, so the file
    // carries the verifier's own id and exists before it starts.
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
    // The root directory's record lies at byte 156 of the descriptor in sector 16, with its start
    // sector two bytes in, low byte first.
    size_t root = (byte(16 * 2048 + 158) | byte(16 * 2048 + 159) << 8 | byte(16 * 2048 + 160) << 16) * 2048;
    size_t at = root;
    // Stops on the last record: the next length is 0 or lies outside the sector.
    while (at + byte(at) < root + 2048 && byte(at + byte(at)) != 0)
        at += byte(at);
    // From the last record on, lengths lead through the padding to the sector's final byte.
    for (at += byte(at); at < root + 2047; at += byte(at))
        image[at] = static_cast<char>(std::min<size_t>(255, root + 2047 - at));
    // With 600 bytes of padding to cross, the lengths written are 255, 255 and 90. This last
    // record then claims 34 bytes where one is left.
    image[root + 2047] = 34;
    writeFile("plain.iso", image);
    ToolRun verify = run("Qlnverify tree plain.iso");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_TRUE(contains(verify.output, "3 files compared, 0 errors")) << verify.output;
}

class GateTest : public ShellFixture {};

TEST_F(GateTest, PrepareDeviceHandsOverDiscDrivesOnly)
{
    writeFile("notadrive", "x");
    ToolRun refused = run("QlnrootGate -prepareDevice dev=" + dir + "/notadrive uid=12345");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, "is not a disc drive"));
    EXPECT_NE(run("QlnrootGate -prepareDevice dev=/dev/null uid=12345").status, 0);
    // Without the dev= and uid= words the call is a usage error, told apart by status 2.
    EXPECT_EQ(run("QlnrootGate -prepareDevice " + dir + "/notadrive").status, 2);
}

TEST_F(GateTest, ListsIdeDrivesAsThreeWords)
{
    ToolRun listing = run("QlnrootGate -listIDEDevices");
    EXPECT_EQ(listing.status, 0);
    std::istringstream lines(listing.output);
    // A machine without such drives prints nothing, and then the exit status is the whole check.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string device, media, driver;
        EXPECT_TRUE(words >> device >> media >> driver) << line;
        EXPECT_TRUE(device.starts_with("/dev/hd")) << line;
    }
}

TEST_F(GateTest, SchedulerGivesAProcessRoundRobinPriority)
{
    pid_t child = ::fork();
    // The child only waits to be rescheduled and must never return into the test code.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ToolRun result = run("setScheduler " + std::to_string(child) + " RR 97");
    if (::geteuid() == 0) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(::sched_getscheduler(child), SCHED_RR);
        sched_param param{};
        ::sched_getparam(child, &param);
        EXPECT_EQ(param.sched_priority, 97);
    } else
        EXPECT_EQ(result.status, 1) << "only root may raise a process to real time";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A process id with trailing letters is refused as a whole, not read as 1.
    EXPECT_EQ(run("setScheduler 1x RR 97").status, 2);
}

} // namespace
