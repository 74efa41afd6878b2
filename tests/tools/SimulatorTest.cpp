/*
 * Runs the simulated burning tools through the shell and checks what they print, how they exit and
 * which files they leave behind. The usual path is to create drives, insert a medium with qlnsim,
 * write with a tool and read the result back with isoinfo or straight from the drive's device
 * file. Media, trays, faults and the pace live in the test's own directory and carry over from one
 * command to the next, so the order of commands within a test matters. Two parameterized suites
 * repeat one procedure over tray states and over DVD and Blu-ray media.
 */
#include "ShellFixture.h"

#include <csignal>
#include <regex>
#include <cstring>
#include <sys/stat.h>

namespace {

// Two small trees for two sessions and the genisoimage pipe the daemon uses
// for on-the-fly writing.
class SimulatorTest : public ShellFixture {
protected:
    void SetUp() override
    {
        // The base class has to make the directory before the trees can be put into it.
        ShellFixture::SetUp();
        ok("mkdir -p one two && echo first > one/first.txt && echo second > two/second.txt");
    }

    std::string burnSession(const std::string& tree, const std::string& drive, const std::string& mkisofsExtra)
    {
        // One option string serves both genisoimage runs, so the sector count passed as tsize
        // matches the image that follows through the pipe. A later session passes its -C and -M
        // options in mkisofsExtra. The disc stays open because of -multi.
        std::string options = "-quiet -R " + mkisofsExtra + " " + tree;
        return ok("n=$(genisoimage -print-size " + options + ") && genisoimage " + options + " | cdrecord-dummy dev=" + drive +
                  " gracetime=2 -multi speed=8 -v tsize=${n}s -waiti -data -");
    }
};

TEST_F(SimulatorTest, OnTheFlyDataSessionIsAnIsoImageThatIsoinfoLists)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R");
    std::string output = burnSession("one", "0,0,0", "");
    // The speed is the 8 that burnSession asks for, and "multi session" comes from its -multi.
    EXPECT_TRUE(contains(output, "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session."));
    EXPECT_TRUE(contains(output, "Last chance to quit"));
    EXPECT_TRUE(contains(output, "Track 01:    0 of    0 MB written (fifo 100%)"));
    EXPECT_TRUE(contains(output, "Fixating...\nFixating time:"));
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i " + deviceFile(0)), "/first.txt"));
    // Address 0 is shown as 00:02:00 since disc times count from two seconds before the first data
    // sector.
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=0,0,0 -toc"), "track:   1 lba:         0 (        0) 00:02:00"));
}

TEST_F(SimulatorTest, SecondSessionAtMsinfoOffsetsHoldsBothSessionsFiles)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R");
    // A blank disc answers 0,0. Later tests use the same answer as proof that a failed or
    // cancelled write left nothing behind.
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n");
    burnSession("one", "0,0,0", "");
    long size = std::atol(ok("genisoimage -quiet -R -print-size one").c_str());
    std::string first = ok("cdrecord-dummy dev=0,0,0 -msinfo");
    // The next session can begin 11400 sectors after the end of the first one's data. For a tree
    // of 176 sectors the answer would be 0,11576.
    EXPECT_EQ(first, "0," + std::to_string(size + 11400) + "\n");

    // The newline has to go before the numbers become part of the next command line.
    first.pop_back();
    burnSession("two", "0,0,0", "-C " + first + " -M " + deviceFile(0));
    std::string second = ok("cdrecord-dummy dev=0,0,0 -msinfo");
    // atol stops at the comma, which leaves the start of the last session. That is now the second
    // one, at the very address announced before it was written.
    long start = std::atol(second.c_str());
    EXPECT_EQ(start, size + 11400);
    // -T makes isoinfo read the file system that starts at the second session. The first session's
    // file shows up there because -M merged it in.
    std::string listing = ok("isoinfo -f -R -i " + deviceFile(0) + " -T " + std::to_string(start));
    EXPECT_TRUE(contains(listing, "/first.txt")) << listing;
    EXPECT_TRUE(contains(listing, "/second.txt")) << listing;
    std::string toc = ok("cdrecord-dummy dev=0,0,0 -toc");
    // The address is padded on the left to nine characters, so a five-digit start gets four more
    // blanks.
    EXPECT_TRUE(contains(toc, "track:   2 lba: " + std::string(9 - std::to_string(start).size(), ' ') +
                                  std::to_string(start)))
        << toc;
}

TEST_F(SimulatorTest, ClosedDiscRefusesFurtherSessions)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R");
    // Without -multi the write closes the disc. After that both the query for a next address and a
    // write that does ask for -multi must fail.
    ok("genisoimage -quiet one | cdrecord-dummy dev=0,0,0 -");
    ToolRun msinfo = run("cdrecord-dummy dev=0,0,0 -msinfo");
    EXPECT_NE(msinfo.status, 0);
    EXPECT_TRUE(contains(msinfo.output, "Cannot read first writable address"));
    EXPECT_NE(run("genisoimage -quiet two | cdrecord-dummy dev=0,0,0 -multi -").status, 0);
}

// With pace 0 the whole write would be over before a caller could react to
// the last-chance line; the grace floor keeps that window open.
TEST_F(SimulatorTest, QuittingAtLastChanceLeavesTheDiscBlank)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R && qlnsim grace 2");
    // $! is the process id of the last command in the pipeline, the writer itself. The loop waits
    // for its last-chance line before killing it, and "|| true" hides the killed writer's status
    // from ok(), which accepts nothing but 0.
    ok("genisoimage -quiet one | cdrecord-dummy dev=0,0,0 gracetime=2 -v - >out 2>&1 & writer=$!; "
       "until grep -q 'Last chance to quit' out; do sleep 0.01; done; kill $writer; wait $writer || true");
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n");
}

TEST_F(SimulatorTest, ScanbusInquiryAndCapabilitiesDescribeEachDrive)
{
    ok("qlnsim create --vendor PLEXTOR --model 'CD-R PX-W4824A' --revision 1.04 --writes CD-R:48,CD-RW:24");
    // Vendor, revision and address are left to their defaults, which the scan below shows as
    // QLNSIM, 1.00 and 0,1,0.
    ok("qlnsim create --model 'DVDR PX-716A'");
    std::string scan = ok("cdrecord-dummy -scanbus");
    // Names are padded to fixed widths, the vendor to 8 characters and the model to 16, so the 14
    // characters of this model get two blanks.
    EXPECT_TRUE(contains(scan, "\t0,0,0\t  0) 'PLEXTOR ' 'CD-R PX-W4824A  ' '1.04' Removable CD-ROM\n"));
    EXPECT_TRUE(contains(scan, "\t0,1,0\t  1) 'QLNSIM  ' 'DVDR PX-716A    ' '1.00' Removable CD-ROM\n"));
    // An address without a drive is listed too, with a star.
    EXPECT_TRUE(contains(scan, "\t0,2,0\t  2) *\n"));

    std::string inquiry = ok("cdrecord-dummy dev=0,0,0 -inq");
    EXPECT_TRUE(contains(inquiry, "Vendor_info    : 'PLEXTOR '"));
    EXPECT_TRUE(contains(inquiry, "Identifikation : 'CD-R PX-W4824A  '"));
    EXPECT_TRUE(contains(inquiry, "Revision       : '1.04'"));

    std::string cdOnly = ok("cdrecord-dummy dev=0,0,0 -prcap");
    // The blank after CD-R matters: without it the text would also match the line for CD-RW.
    EXPECT_TRUE(contains(cdOnly, "Does write CD-R "));
    EXPECT_TRUE(contains(cdOnly, "Does write CD-RW"));
    EXPECT_FALSE(contains(cdOnly, "Does write DVD-R "));
    EXPECT_FALSE(contains(cdOnly, "DVD+"));
    std::string dvd = ok("cdrecord-dummy dev=/dev/sr1 -prcap");
    EXPECT_TRUE(contains(dvd, "Does write DVD-R "));
    EXPECT_TRUE(contains(dvd, "Does write DVD+RW media"));
    EXPECT_FALSE(contains(dvd, "Profile:"));

    ok("qlnsim create --model 'BD-RE BH16NS40' --writes DVD+R:16,DVD+R-DL:8,BD-R:12,BD-RE:2");
    std::string bd = ok("cdrecord-dummy dev=0,2,0 -prcap");
    // The Blu-ray drive lists its profiles in this order, although its media were given in another
    // one. The DVD drive above prints no profile lines at all.
    EXPECT_TRUE(contains(bd, "\nProfile: BD-RE\nProfile: BD-R sequential recording\nProfile: DVD+R/DL\n")) << bd;
    EXPECT_FALSE(contains(bd, "DVD-R/DL"));
}

TEST_F(SimulatorTest, DrivesAreNumberedInAddressOrder)
{
    ok("qlnsim create --address 0,5,0 --model LATER");
    ok("qlnsim create --address 0,2,0 --model EARLIER");
    // The drive created second has the lower address and so becomes sr0. The scd name, the ATAPI
    // address and the path of the device file each lead to the same numbering.
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=/dev/sr0 -inq"), "'EARLIER"));
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=/dev/scd1 -inq"), "'LATER"));
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=ATAPI:0,5,0 -inq"), "'LATER"));
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=" + dir + "/sim/drive0-2-0.dev -inq"), "'EARLIER"));
    ToolRun missing = run("cdrecord-dummy dev=/dev/sr2 -inq");
    EXPECT_NE(missing.status, 0);
}

// One tray state: the shell commands that bring it about and the sense text that a poll must then
// show. An empty setup leaves the drive as created, with its tray closed and no disc.
struct PollCase {
    const char* setup;
    const char* senseLine; // nullptr: the unit is ready
};

class PollTest : public SimulatorTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, TestUnitReadyTraceShowsTrayAndMedium)
{
    createDrives(1);
    if (*GetParam().setup)
        ok(GetParam().setup);
    std::string trace = ok("cdrecord-dummy dev=0,0,0 -inq -V");
    // Keeps the part of the trace before the inquiry, so that a match belongs to the readiness
    // poll and not to the command after it.
    std::string tur = trace.substr(0, trace.find("Executing 'inquiry'"));
    ASSERT_TRUE(contains(tur, "CDB:  00 00 00 00 00 00\n")) << trace;
    if (GetParam().senseLine) {
        EXPECT_TRUE(contains(tur, GetParam().senseLine)) << tur;
        // The sense data must be printed before the line that ends the command, since a reader
        // going line by line takes that line as the end of the answer.
        EXPECT_LT(tur.find("Sense Code"), tur.find("cmd finished"));
    } else {
        EXPECT_FALSE(contains(tur, "Sense")) << tur;
        EXPECT_TRUE(contains(tur, "cmd finished"));
    }
}

// An ejected disc still lies in the tray, yet the drive reports no medium until the tray is loaded
// again.
INSTANTIATE_TEST_SUITE_P(
    Trays, PollTest,
    ::testing::Values(
        PollCase{"", "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0"},
        PollCase{"qlnsim open 0", "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0"},
        PollCase{"qlnsim insert 0 CD-R", nullptr},
        PollCase{"qlnsim insert 0 CD-R && cdrecord-dummy dev=0,0,0 -eject", "Qual 0x02 (medium not present - tray open)"},
        PollCase{"qlnsim insert 0 CD-R && cdrecord-dummy dev=0,0,0 -eject && cdrecord-dummy dev=0,0,0 -load", nullptr},
        PollCase{"qlnsim insert 0 CD-R && qlnsim fault 0 becoming-ready 1",
                 "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready)"}));

TEST_F(SimulatorTest, BecomingReadyLastsTheGivenNumberOfPolls)
{
    createDrives(1);
    // Each -inq call polls once and uses up one of the two, so the third call finds the drive
    // ready.
    ok("qlnsim insert 0 CD-R && qlnsim fault 0 becoming-ready 2");
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=0,0,0 -inq -V"), "Qual 0x01 (logical unit is in process"));
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=0,0,0 -inq -V"), "Qual 0x01 (logical unit is in process"));
    EXPECT_FALSE(contains(ok("cdrecord-dummy dev=0,0,0 -inq -V"), "Sense"));
}

TEST_F(SimulatorTest, OperatorPutsBlankDiscsIntoAnOpenOrEmptyTray)
{
    createDrives(1);
    ok("qlnsim autoload 0 CD-RW");
    // The drive is empty here; loading it lets the simulated operator put in the CD-RW.
    ok("cdrecord-dummy dev=0,0,0 -load");
    EXPECT_TRUE(contains(ok("qlnsim show 0"), "medium CD-RW"));
    burnSession("one", "0,0,0", "");
    ok("cdrecord-dummy dev=0,0,0 -eject");
    // The poll after the eject finds the drive ready at once, because the operator has already
    // swapped the discs. The new one is blank, and the written one lies on the shelf as number 1
    // of this drive.
    EXPECT_FALSE(contains(ok("cdrecord-dummy dev=0,0,0 -inq -V"), "Sense"));
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n");
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i sim/shelf/drive0-0-0-1.img"), "/first.txt"));
}

TEST_F(SimulatorTest, AtipReportsCapacityManufacturerAndErasability)
{
    createDrives(2);
    ok("qlnsim insert 0 CD-R && qlnsim insert 1 CD-RW --blocks 333000");
    std::string cdr = ok("cdrecord-dummy dev=0,0,0 -atip");
    EXPECT_TRUE(contains(cdr, "  Is not erasable\n"));
    EXPECT_TRUE(contains(cdr, "Manuf. index: 3\n"));
    EXPECT_TRUE(contains(cdr, "Current Secsize: 2048\n"));
    // This is the capacity of a CD-R inserted without --blocks; the CD-RW below shows the 333000
    // it was given.
    EXPECT_TRUE(contains(cdr, "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849\n"));
    EXPECT_TRUE(contains(cdr, "Driver flags   : MMC-3 SWABAUDIO BURNFREE"));
    std::string rw = ok("cdrecord-dummy dev=0,1,0 -atip");
    EXPECT_TRUE(contains(rw, "  Is erasable\n"));
    EXPECT_TRUE(contains(rw, "Blocks total: 333000 Blocks current: 333000"));
}

TEST_F(SimulatorTest, BlankingEmptiesRewritableDiscsOnly)
{
    createDrives(2);
    ok("qlnsim insert 0 CD-RW && qlnsim insert 1 CD-R");
    burnSession("one", "0,0,0", "");
    burnSession("two", "0,0,0", "");
    // Removes the last session only, so one of the two tracks is left to count.
    ok("cdrecord-dummy dev=0,0,0 blank=session");
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -toc 2>/dev/null | grep -c '^track: '"), "1\n");

    std::string fast = ok("cdrecord-dummy dev=0,0,0 blank=fast");
    EXPECT_TRUE(contains(fast, "in real BLANK mode for single session."));
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n");
    // A fast blank resets what the drive reports about the disc while the old sectors stay
    // readable in the device file. blank=all then has to turn each byte into zero.
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i " + deviceFile(0)), "/first.txt")) << "a fast blank keeps the data";
    ok("cdrecord-dummy dev=0,0,0 blank=all");
    EXPECT_EQ(readFile(deviceFile(0)).find_first_not_of('\0'), std::string::npos);

    // A CD-R can't be erased, so the same command has to fail with a sense code of its own.
    ToolRun cdr = run("cdrecord-dummy dev=0,1,0 blank=fast");
    EXPECT_NE(cdr.status, 0);
    EXPECT_TRUE(contains(cdr.output, "Sense Code: 0x30 Qual 0x05 (cannot write medium - incompatible format)"));
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=0,0,0 blank=help"), "\tfast\t"));
}

// A WAV file of the CD format with samples that count up.
std::string wav(size_t dataBytes)
{
    // Writes a number with its low byte first, as WAV headers need it: 44100 is 0xAC44 and becomes
    // 44 AC 00 00.
    auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; i++)
            text += static_cast<char>(value >> (8 * i) & 0xFF);
        return text;
    };
    std::string data;
    // The bytes repeat after 251, which does not divide the 2352 bytes of an audio sector. Data
    // shifted by a sector would therefore not compare equal.
    for (size_t i = 0; i < dataBytes; i++)
        data += static_cast<char>(i * 7 % 251);
    // The header takes 44 bytes, which is the offset the tests skip. Its first length leaves out
    // the leading 8 bytes, hence 36 plus the data. The format is PCM with two channels of 16 bits,
    // 4 bytes per sample pair.
    return "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
           le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(dataBytes, 4) + data;
}

TEST_F(SimulatorTest, AudioTracksKeepTheirSamples)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R");
    // 300 full sectors, or four seconds at 75 sectors a second, plus 100 bytes that don't fill
    // one. -pad has to complete the last sector.
    std::string track = wav(300 * 2352 + 100);
    writeFile("one.wav", track);
    writeFile("short.wav", wav(2352 * 10));
    std::string output = ok("cdrecord-dummy dev=0,0,0 -pad -dao one.wav one.wav");
    EXPECT_TRUE(contains(output, "Track 01: audio"));
    EXPECT_TRUE(contains(output, "Track 02: audio"));
    std::string samples = readFile(dir + "/sim/drive0-0-0.track02.cdda");
    // The 100 odd bytes make a 301st sector, and the 2252 bytes missing in it must be zeros.
    ASSERT_EQ(samples.size(), 301u * 2352);
    EXPECT_EQ(samples.substr(0, track.size() - 44), track.substr(44));
    EXPECT_EQ(samples.substr(track.size() - 44).find_first_not_of('\0'), std::string::npos);
    // Track 2 follows directly at sector 301. The number in brackets is four times that, and with
    // the two-second offset the time is 451 sectors, 6 seconds and 1 sector.
    EXPECT_TRUE(contains(ok("cdrecord-dummy dev=0,0,0 -toc"), "track:   2 lba:       301 (     1204) 00:06:01 adr: 1 control: 0"));

    // The first disc has been written, so a blank one makes sure that the failure comes from the
    // track's length. Ten sectors are far below the 300 needed.
    ok("qlnsim remove 0 && qlnsim insert 0 CD-R");
    EXPECT_NE(run("cdrecord-dummy dev=0,0,0 -pad short.wav").status, 0) << "shorter than 4 seconds";
}

TEST_F(SimulatorTest, InsertIntoAFullDriveTakesTheDiscOutFirst)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R && cdrecord-dummy dev=0,0,0 -eject");
    // A blank disc is just taken out. It uses up no shelf number, which is why the written disc
    // further down becomes number 1 although two blanks left the drive before it.
    EXPECT_EQ(ok("qlnsim insert 0 DVD+R"), "drive 0: the blank CD-R in it was taken out\n");
    writeFile("master.iso", std::string(20 * 2048, 'm'));
    ok("qlnsim insert 0 CD-R --image master.iso");
    // A written disc goes to the shelf, as with remove.
    EXPECT_EQ(ok("qlnsim insert 0 DVD-RW --image master.iso"),
              "drive 0: the CD-R in it was taken out and lies in " + dir + "/sim/shelf/drive0-0-0-1.img\n");
    EXPECT_EQ(readFile("sim/shelf/drive0-0-0-1.img"), std::string(20 * 2048, 'm'));
    std::string shown = ok("qlnsim show 0");
    // A disc inserted from an image counts as a finished master, hence "closed".
    EXPECT_TRUE(contains(shown, "\ntray closed\nmedium DVD-RW capacity 2298496 closed\n")) << shown;
    EXPECT_TRUE(contains(shown, "\ntrack 1 session 1 start 0 length 20 data\n")) << shown;
}

TEST_F(SimulatorTest, TheOperatorPutsInAMasterOrTheDiscFromTheTray)
{
    createDrives(1);
    writeFile("master.iso", std::string(20 * 2048, 'm'));
    // The operator acts when the tray is closed on the empty drive, and here brings a disc made
    // from the image.
    ok("qlnsim autoload 0 CD-R --image master.iso && qlnsim close 0");
    EXPECT_TRUE(contains(ok("qlnsim show 0"), "\nmedium CD-R capacity 359849 closed\ntrack 1 session 1 start 0 length 20 data\n"));
    // Compares just the length of the image, as the device file may be longer.
    EXPECT_EQ(readFile(deviceFile(0)).substr(0, 20 * 2048), std::string(20 * 2048, 'm'));

    // "back" pushes the tray in again with the disc that lies in it.
    ok("qlnsim remove 0 && qlnsim insert 0 DVD+RW && cdrecord-dummy dev=0,0,0 -eject && qlnsim autoload 0 back");
    // An inquiry is enough to make the operator push the tray in.
    ok("cdrecord-dummy dev=0,0,0 -inq");
    std::string shown = ok("qlnsim show 0");
    // The line ends after the capacity, without "closed", because this disc is still blank.
    EXPECT_TRUE(contains(shown, "\ntray closed\nmedium DVD+RW capacity 2295104\n")) << shown;
    // "back" reuses the disc in the tray, so an image makes no sense with it. A missing image is
    // refused here and not first when the disc is wanted.
    EXPECT_NE(run("qlnsim autoload 0 back --image master.iso").status, 0);
    EXPECT_NE(run("qlnsim autoload 0 CD-R --image missing.iso").status, 0);
}

TEST_F(SimulatorTest, SenseFaultFailsTheWriteWithItsText)
{
    createDrives(1);
    // The numbers are the sense key, the code and its qualifier; the remaining words are the text
    // printed with them.
    ok("qlnsim insert 0 CD-R && qlnsim fault 0 sense 3 0C 00 write error");
    ToolRun write = run("genisoimage -quiet one | cdrecord-dummy dev=0,0,0 -multi -");
    EXPECT_EQ(write.status, 255);
    EXPECT_TRUE(contains(write.output, "CDB:  2A"));
    EXPECT_TRUE(contains(write.output, "Sense Key: 0x3 Medium Error"));
    EXPECT_TRUE(contains(write.output, "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"));
    // The failed write must leave the disc blank, so that the same disc takes a session once the
    // fault is cleared.
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n");
    ok("qlnsim fault 0 clear");
    burnSession("one", "0,0,0", "");
}

TEST_F(SimulatorTest, MayNotFitWarnsBeforeTheLastChance)
{
    createDrives(2);
    ok("qlnsim insert 0 CD-R && qlnsim fault 0 may-not-fit && qlnsim insert 1 CD-R --blocks 100");
    std::string warned = burnSession("one", "0,0,0", "");
    // If the warning were missing, find would return npos, the largest value, and the comparison
    // would fail as it should.
    EXPECT_LT(warned.find("may not fit on current disk"), warned.find("Last chance to quit"));

    // 176 sectors are announced for a disc of 100. Without -overburn the tool refuses, with it the
    // same write runs through to fixating.
    ToolRun tooLarge = run("genisoimage -quiet -R one | cdrecord-dummy dev=0,1,0 tsize=176s -");
    EXPECT_NE(tooLarge.status, 0);
    EXPECT_TRUE(contains(tooLarge.output, "Data may not fit on current disk."));
    EXPECT_TRUE(contains(ok("genisoimage -quiet -R one | cdrecord-dummy dev=0,1,0 -overburn tsize=176s -"), "Fixating"));
}

TEST_F(SimulatorTest, ToolThatDiesMidWriteLeavesTheDiscUnchanged)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R && qlnsim fault 0 die 50");
    ok("head -c 4194304 /dev/urandom > data.bin");
    ToolRun write = run("cdrecord-dummy dev=0,0,0 data.bin");
    // The tool kills itself part of the way through, and the shell reports that as 128 plus the
    // signal number, 137.
    EXPECT_EQ(write.status, 128 + SIGKILL);
    // The progress line for 1 MB comes before the 50 percent mark of the 4 MB file, so it must
    // have been printed before the tool died.
    EXPECT_TRUE(contains(write.output, "Track 01:    1 of    4 MB written"));
    EXPECT_FALSE(contains(write.output, "Fixating"));
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n") << "the dead tool does not keep the drive busy";
}

TEST_F(SimulatorTest, HangingToolKeepsTheDriveBusyUntilKilled)
{
    createDrives(1);
    ok("qlnsim insert 0 CD-R && qlnsim fault 0 hang 50");
    ok("head -c 4194304 /dev/urandom > data.bin");
    // The writer runs in the background until its log shows 1 MB, for at most 500 waits of 10 ms.
    // kill -0 sends no signal and merely tests that the process exists. A load is tried while the
    // writer hangs and once more after it has been killed and reaped: the first must find the
    // drive busy, the second must succeed.
    std::string output = ok("cdrecord-dummy dev=0,0,0 data.bin > write.log 2>&1 & pid=$!\n"
                            "for i in $(seq 500); do grep -q '1 of    4 MB' write.log && break; sleep 0.01; done\n"
                            "sleep 0.1; kill -0 $pid && echo alive\n"
                            "cdrecord-dummy dev=0,0,0 -load; echo load=$?\n"
                            "kill -9 $pid; wait $pid; echo status=$?\n"
                            "cdrecord-dummy dev=0,0,0 -load; echo load=$?");
    EXPECT_TRUE(contains(output, "alive\n"));
    EXPECT_TRUE(contains(output, "Device or resource busy"));
    EXPECT_TRUE(contains(output, "load=255\n")) << output;
    EXPECT_TRUE(contains(output, "status=137\n")) << output;
    EXPECT_TRUE(contains(output, "load=0\n")) << output;
    EXPECT_FALSE(contains(readFile("write.log"), "Fixating"));
}

// What differs between media. Overwritable ones have no real sessions: growisofs extends the one
// file system in place, which changes its closing message, the -C offsets and the way the result
// is read.
struct DvdCase {
    const char* medium;
    bool overwritable;
    const char* mountedMedia;
    const char* writeSpeed; // growisofs's line of the speed it writes at
};

class DvdTest : public SimulatorTest, public ::testing::WithParamInterface<DvdCase> {};

TEST_P(DvdTest, GrowisofsStartsAndAddsSessions)
{
    createDrives(1);
    ok(std::string("qlnsim insert 0 ") + GetParam().medium);
    std::string info = ok("dvd+rw-mediainfo /dev/sr0");
    EXPECT_TRUE(contains(info, std::string(" Mounted Media:         ") + GetParam().mountedMedia));
    EXPECT_TRUE(contains(info, " Disc status:           blank"));

    std::string first = ok("MKISOFS=genisoimage growisofs-dummy -Z /dev/sr0 -use-the-force-luke=notray -R -quiet one");
    // 360448 bytes are 176 sectors of 2048, which is also where the next session begins.
    EXPECT_TRUE(contains(first, "360448/360448 (100.0%)")) << first;
    EXPECT_TRUE(contains(first, std::string("\"Current Write Speed\" is ") + GetParam().writeSpeed)) << first;
    EXPECT_TRUE(contains(first, GetParam().overwritable ? "writing lead-out" : "closing session"));
    EXPECT_FALSE(contains(first, "reloading tray"));
    EXPECT_FALSE(contains(ok("dvd+rw-mediainfo /dev/sr0"), "blank"));

    // Without the notray option the tray is reloaded after the write, unlike in the first call.
    std::string second = ok("MKISOFS=genisoimage growisofs-dummy -M /dev/sr0 -R -quiet two");
    // On sequential media the last session starts at 0. On overwritable media growisofs passes 16,
    // the sector of the volume descriptor. Both continue at 176, with no gap as on a CD.
    EXPECT_TRUE(contains(second, GetParam().overwritable ? " -C 16,176 " : " -C 0,176 ")) << second;
    EXPECT_TRUE(contains(second, "reloading tray"));
    // Sequential media keep the first session's file system at the start, so isoinfo must be sent
    // to sector 176. Overwritable media have the merged tree at the start.
    std::string session = GetParam().overwritable ? "" : " -T 176";
    std::string listing = ok("isoinfo -f -R -i " + deviceFile(0) + session);
    EXPECT_TRUE(contains(listing, "/first.txt")) << listing;
    EXPECT_TRUE(contains(listing, "/second.txt")) << listing;
}

// The speed is a multiple of the medium's base rate, 1385 KB/s for DVD and 4495 KB/s for Blu-ray.
INSTANTIATE_TEST_SUITE_P(Media, DvdTest,
                         ::testing::Values(DvdCase{"DVD+R", false, "1Bh, DVD+R", "16.0x1385KBps."},
                                           DvdCase{"DVD-R", false, "11h, DVD-R Sequential", "16.0x1385KBps."},
                                           DvdCase{"DVD+RW", true, "1Ah, DVD+RW", "8.0x1385KBps."},
                                           DvdCase{"DVD+R-DL", false, "2Bh, DVD+R Double Layer", "8.0x1385KBps."},
                                           DvdCase{"DVD-R-DL", false, "15h, DVD-R Dual Layer Sequential",
                                                   "8.0x1385KBps."},
                                           DvdCase{"BD-R", false, "41h, BD-R SRM", "12.0x4495KBps."},
                                           DvdCase{"BD-RE", true, "43h, BD-RE", "2.0x4495KBps."}));

TEST_F(SimulatorTest, GrowisofsRefusesWhatTheRealToolRefuses)
{
    createDrives(1);
    ToolRun noDrive = run("growisofs-dummy -Z /dev/sr7 -R one");
    EXPECT_TRUE(contains(noDrive.output, ":-( unable to open64(\"/dev/sr7\",O_RDONLY)"));
    ok("qlnsim insert 0 DVD+R");
    // -M continues an existing session, which a blank disc doesn't have.
    ToolRun blank = run("growisofs-dummy -M /dev/sr0 -R one");
    EXPECT_EQ(blank.status, 1);
    EXPECT_TRUE(contains(blank.output, "you most likely want to use -Z option"));
    ok("qlnsim remove 0 && qlnsim insert 0 CD-R");
    // A CD-R is no medium for growisofs, even a blank one.
    EXPECT_EQ(run("growisofs-dummy -Z /dev/sr0 -R one").status, 1);
}

TEST_F(SimulatorTest, GrowisofsWritesAnImageFile)
{
    createDrives(1);
    ok("qlnsim insert 0 DVD-RW && genisoimage -quiet -R -o one.iso one");
    ok("growisofs-dummy -Z /dev/sr0=one.iso -use-the-force-luke");
    // The image is written as it is, without a run of genisoimage, so the disc must begin with
    // exactly its bytes.
    EXPECT_EQ(readFile(deviceFile(0)).substr(0, readFile("one.iso").size()), readFile("one.iso"));
}

TEST_F(SimulatorTest, DvdFormatFormatsBlankRewritableDiscs)
{
    createDrives(1);
    ok("qlnsim insert 0 DVD-RW");
    std::string format = ok("dvd+rw-format-dummy /dev/sr0");
    EXPECT_TRUE(contains(format, "* formatting 50.0%\n"));
    EXPECT_TRUE(contains(format, "* formatting 100.0%\n"));
    // Formatting changes the type that the disc reports, to Restricted Overwrite. A second run
    // recognizes this and does nothing more.
    EXPECT_TRUE(contains(ok("dvd+rw-mediainfo /dev/sr0"), "13h, DVD-RW Restricted Overwrite"));
    EXPECT_TRUE(contains(ok("dvd+rw-format-dummy /dev/sr0"), "already formatted"));
    ok("qlnsim remove 0 && qlnsim insert 0 BD-RE");
    EXPECT_TRUE(contains(ok("dvd+rw-format-dummy /dev/sr0"), "* 24.2GB BD-RE media detected.\n"));
    EXPECT_TRUE(contains(ok("dvd+rw-format-dummy /dev/sr0"), "already formatted"));
    ok("qlnsim remove 0 && qlnsim insert 0 DVD+R");
    // A write-once disc can't be formatted, so the tool must fail.
    EXPECT_EQ(run("dvd+rw-format-dummy /dev/sr0").status, 1);
}

TEST_F(SimulatorTest, StartingAnewReplacesTheContentsOfRewritableDiscs)
{
    // A sequential DVD-RW is blanked by a write with -Z; a DVD+RW is written over.
    createDrives(2);
    ok("qlnsim insert 0 DVD-RW && qlnsim insert 1 DVD+RW");
    for (const char* device : {"/dev/sr0", "/dev/sr1"}) {
        std::string write = std::string("MKISOFS=genisoimage growisofs-dummy -Z ") + device + " -R -quiet ";
        ok(write + "one");
        // The second -Z starts over where -M would add to the disc, so only the second tree may be
        // left.
        ok(write + "two");
    }
    for (int k : {0, 1}) {
        std::string listing = ok("isoinfo -f -R -i " + deviceFile(k));
        EXPECT_TRUE(contains(listing, "/second.txt")) << listing;
        EXPECT_FALSE(contains(listing, "/first.txt")) << listing;
    }
    EXPECT_TRUE(contains(ok("dvd+rw-mediainfo /dev/sr0"), "Number of Sessions:    1"));
}

TEST_F(SimulatorTest, DvdBlankingWithZerosOrAnEmptySession)
{
    createDrives(2);
    // The small capacity of 4096 sectors, 8 MB, keeps the run over the whole disc short.
    ok("mkdir empty && qlnsim insert 0 DVD-RW --blocks 4096 && qlnsim insert 1 DVD+RW");
    for (const char* device : {"/dev/sr0", "/dev/sr1"})
        ok(std::string("MKISOFS=genisoimage growisofs-dummy -Z ") + device + " -R -quiet one");

    // /dev/zero has no end, so the write stops when the disc is full. The simulator then reports
    // the DVD-RW as blank again.
    std::string zeros = ok("growisofs-dummy -Z /dev/sr0=/dev/zero -use-the-force-luke");
    EXPECT_TRUE(contains(zeros, "(100.0%)")) << zeros;
    EXPECT_TRUE(contains(ok("dvd+rw-mediainfo /dev/sr0"), " Disc status:           blank"));
    EXPECT_EQ(ok("tr -d '\\000' < " + deviceFile(0) + " | wc -c"), "0\n");

    // The DVD+RW is emptied in another way: it gets a file system without files and is not blank
    // afterwards.
    ok("MKISOFS=genisoimage growisofs-dummy -Z /dev/sr1 empty -use-the-force-luke");
    std::string listing = ok("isoinfo -f -R -i " + deviceFile(1));
    EXPECT_FALSE(contains(listing, "/first.txt")) << listing;
}

// An image of a gigabyte of zeros (but for two marks) becomes a BD-R disc
// that takes a few megabytes of real room, and reads back as written.
TEST_F(SimulatorTest, ZerosThatGrowisofsWritesStayHolesInTheDisc)
{
    createDrives(1);
    // truncate makes a sparse file of 1048576000 bytes. The first mark goes to its start, the
    // second right behind its end, which adds the 4 bytes checked below.
    ok("qlnsim insert 0 BD-R && truncate -s 1000M big.img && printf head | dd of=big.img conv=notrunc status=none && "
       "printf tail | dd of=big.img bs=1 seek=1048576000 conv=notrunc status=none");
    ok("growisofs-dummy -Z /dev/sr0=big.img");
    struct stat info;
    ASSERT_EQ(::stat(deviceFile(0).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1048576000 + 4);
    // st_blocks counts units of 512 bytes really allocated, while st_size includes the holes. The
    // limit is 4 MB.
    EXPECT_LT(info.st_blocks * 512, 4 << 20) << "the zeros take no room";
    EXPECT_EQ(ok("cmp big.img " + deviceFile(0) + " && echo same"), "same\n");
    // Zeros written over earlier data replace it.
    ok("dd if=/dev/zero of=zeros.img bs=1M count=1 status=none && qlnsim remove 0 && qlnsim insert 0 BD-RE && "
       "growisofs-dummy -Z /dev/sr0=big.img && growisofs-dummy -Z /dev/sr0=zeros.img");
    // The first image left "head" at this place. Merely skipping over zeros would leave it there,
    // so the second write has to clear it.
    EXPECT_EQ(ok("head -c 4 " + deviceFile(0) + " | od -An -c"), "  \\0  \\0  \\0  \\0\n");
}

TEST_F(SimulatorTest, GrowisofsFailuresEndWithTheRealToolsStatus)
{
    createDrives(1);
    // The disc made from an image is closed, which is why -M can't append to it.
    ok("genisoimage -quiet -R -o one.iso one && qlnsim insert 0 DVD+R --image one.iso");
    ToolRun closed = run("MKISOFS=genisoimage growisofs-dummy -M /dev/sr0 -R -quiet two");
    EXPECT_EQ(closed.status, 1);
    EXPECT_TRUE(contains(closed.output, ":-( /dev/sr0: media is not appendable")) << closed.output;

    ok("qlnsim remove 0 && qlnsim insert 0 DVD+R && qlnsim fault 0 sense 3 0C 00 write error");
    ToolRun sense = run("MKISOFS=genisoimage growisofs-dummy -Z /dev/sr0 -R -quiet one");
    // 5 is EIO. growisofs ends with the error number here, where cdrecord-dummy ends with 255 for
    // the same fault.
    EXPECT_EQ(sense.status, 5) << "the errno of the failed write";
    EXPECT_TRUE(contains(sense.output, ":-[ WRITE@LBA=0h failed with SK=3h/ASC=0Ch/ACQ=00h]: write error")) << sense.output;

    ok("qlnsim fault 0 clear && qlnsim fault 0 die 50");
    EXPECT_EQ(run("growisofs-dummy -Z /dev/sr0=one.iso").status, 128 + SIGKILL);
    // A writer killed half-way must not leave a partly recorded disc.
    EXPECT_TRUE(contains(ok("dvd+rw-mediainfo /dev/sr0"), " Disc status:           blank"));
}

TEST_F(SimulatorTest, PressedAudioMasterHoldsItsTracksSamples)
{
    createDrives(2);
    std::string track = wav(300 * 2352 + 100);
    writeFile("one.wav", track);
    ok("qlnsim insert 0 CD-R --audio one.wav --audio one.wav && qlnsim insert 1 CD-R");
    std::string toc = ok("cdrecord-dummy dev=0,0,0 -toc");
    // The master is padded like a burnt disc: each track takes 301 sectors, so the second starts
    // at 301.
    EXPECT_TRUE(contains(toc, "track:   2 lba:       301 (     1204) 00:06:01 adr: 1 control: 0")) << toc;
    ok("cdrdao-dummy copy -n --on-the-fly --source-device 0,0,0 --device 0,1,0");
    // Reads the second track from the target drive, 0,1,0, to show that the copy kept the tracks
    // apart and their samples in place.
    std::string copied = readFile(dir + "/sim/drive0-1-0.track02.cdda");
    ASSERT_EQ(copied.size(), 301u * 2352);
    EXPECT_EQ(copied.substr(0, track.size() - 44), track.substr(44));
}

TEST_F(SimulatorTest, CdrdaoCopiesTheMasterDisc)
{
    createDrives(2);
    ok("genisoimage -quiet -R -o one.iso one && qlnsim insert 0 CD-R --image one.iso && qlnsim insert 1 CD-R");
    std::string copy = ok("cdrdao-dummy copy -n --on-the-fly --speed 8 -v 2 --source-device 0,0,0 --device 0,1,0");
    EXPECT_TRUE(contains(copy, "\n 1      DATA    4      00:00:00(     0)"));
    EXPECT_TRUE(contains(copy, "Wrote 0 of 0 MB (Buffer 100%)."));
    EXPECT_EQ(readFile(deviceFile(1)), readFile(deviceFile(0)));
    // The first copy has filled the target, so the same command must now refuse it.
    EXPECT_NE(run("cdrdao-dummy copy --source-device 0,0,0 --device 0,1,0").status, 0) << "the copy is not blank";
}

TEST_F(SimulatorTest, CdrecordCopiesFromTheReadersDeviceFile)
{
    createDrives(2);
    ok("genisoimage -quiet -R -o one.iso one && qlnsim insert 0 CD-R --image one.iso && qlnsim insert 1 CD-R");
    // -isosize takes the length from the file system on the source disc, so no tsize is needed.
    ok("cdrecord-dummy dev=0,1,0 -v -isosize /dev/scd0");
    EXPECT_EQ(readFile(deviceFile(1)).substr(0, readFile("one.iso").size()), readFile("one.iso"));
    // The end of the range is not included: 16-17 reads the single sector 16, the 2048 bytes from
    // offset 32768.
    ok("readcd dev=0,1,0 speed=8 sectors=16-17 f=pvd.bin");
    EXPECT_EQ(readFile("pvd.bin"), readFile("one.iso").substr(16 * 2048, 2048));
}

TEST_F(SimulatorTest, VersionAndHelpCarryWhatTheChecksLookFor)
{
    std::string version = ok("cdrecord-dummy -version");
    // The version text must not contain the word in either spelling; find returns npos when it is
    // absent.
    EXPECT_EQ(version.find("dvd"), std::string::npos);
    EXPECT_EQ(version.find("DVD"), std::string::npos);
    std::string help = ok("cdrecord-dummy -help");
    EXPECT_TRUE(contains(help, "gracetime=#"));
    EXPECT_TRUE(contains(help, "-tao"));
    EXPECT_TRUE(ok("growisofs-dummy -version").starts_with("growisofs 7.1,"));
    EXPECT_EQ(readFile(QLN_TEST_BIN_DIR "/qlnsim").find("resmgr"), std::string::npos);
}

} // namespace

TEST_F(SimulatorTest, AShelvedDiscKeepsItsAudioTracksAndEveryImageOneMode)
{
    createDrives(1);
    std::string track = wav(300 * 2352);
    writeFile("one.wav", track);
    // The daemon runs the tools with umask 077, a user at the control with 022.
    ok("(umask 077 && qlnsim insert 0 CD-R --audio one.wav --audio one.wav) && qlnsim remove 0");
    ok("qlnsim insert 0 CD-R");
    burnSession("one", "0,0,0", "");
    ok("qlnsim remove 0");
    // Discs from one drive are numbered in the order they leave it: the audio master is 1, the
    // burnt data disc 2.
    std::string shelf = dir + "/sim/shelf/drive0-0-0-";
    EXPECT_EQ(readFile(shelf + "1.track02.cdda").substr(0, track.size() - 44), track.substr(44));
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i " + shelf + "2.img"), "/first.txt"));
    // The first disc was made under umask 077 and the second under the test's own, yet image and
    // track files must end up with the same mode.
    EXPECT_EQ(ok("stat -c %a " + shelf + "1.img " + shelf + "2.img " + shelf + "1.track01.cdda"), "644\n644\n644\n");
}

// At a pace above 0 the tools write through their fifo and the drive's
// buffer. A source that has everything ready never lets the drive run empty.
TEST_F(SimulatorTest, PacedWritesFromAPipeKeepTheDriveBufferFull)
{
    createDrives(1);
    // The pace must be set before the write, since the fixture starts each test with pace 0, where
    // writes take no time.
    ok("qlnsim pace 0.01 && qlnsim insert 0 CD-R");
    std::string cd = burnSession("one", "0,0,0", "");
    EXPECT_TRUE(contains(cd, "Min drive buffer fill was 100%")) << cd;
    EXPECT_TRUE(contains(cd, "cdrecord: fifo was 0 times empty")) << cd;
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i " + deviceFile(0)), "/first.txt"));
    // The minimum fill levels of the last write are kept with the drive, so they can be read after
    // the tool has ended.
    EXPECT_TRUE(contains(ok("qlnsim show 0"), "\nlast write minBuffer 100 minFifo 100 underruns 0 bytes ")) << ok("qlnsim show 0");

    ok("qlnsim insert 0 DVD+R");
    std::string dvd = ok("MKISOFS=genisoimage growisofs-dummy -Z /dev/sr0 -R -quiet one");
    // The rate shown is the one the source kept up in real time, which a loaded machine lowers.
    EXPECT_TRUE(std::regex_search(dvd, std::regex(R"(360448/360448 \(100\.0%\) @ ?\d+\.\dx, remaining 0:00 RBU )"))) << dvd;
    EXPECT_TRUE(contains(ok("isoinfo -f -R -i " + deviceFile(0)), "/first.txt"));
    EXPECT_TRUE(contains(ok("qlnsim show 0"), "\nlast write minBuffer 100 minFifo 100 underruns 0 bytes 360448 "));
}

// A source that stops with 6 MB given: the fifo (4 MB) and the drive's
// buffer (2 MB) last 8 ms at 48x and pace 0.01, then the drive runs empty.
// Without burnfree that fails the write as the real drive does.
TEST_F(SimulatorTest, ADriveThatRunsEmptyFailsTheWriteWithLossOfStreaming)
{
    createDrives(1);
    // Two named pipes: "source" feeds the writer, and "hold" keeps the feeding shell waiting with
    // its end of "source" open. The writer thus meets a stalled source and not an end of file.
    ok("qlnsim pace 0.01 && qlnsim insert 0 CD-R && mkfifo source hold");
    // After 6 of the announced 16 MB the feeder blocks in cat. Writing to "hold" releases it once
    // the writer has ended; otherwise wait would block forever. The writer's status is saved
    // first, so that it becomes the result of the whole command.
    ToolRun write = run("(head -c 6M /dev/zero; cat hold) > source & "
                        "cdrecord-dummy dev=0,0,0 gracetime=0 speed=48 -v tsize=16M -data - < source; "
                        "status=$?; echo > hold; wait; exit $status");
    EXPECT_EQ(write.status, 255);
    EXPECT_TRUE(contains(write.output, "Sense Code: 0x0C Qual 0x09 (write error - loss of streaming)")) << write.output;
    EXPECT_TRUE(contains(write.output, "cdrecord: The current problem looks like a buffer underrun.")) << write.output;
    EXPECT_TRUE(contains(write.output, "cdrecord: A write error occured.")) << write.output;
    EXPECT_TRUE(contains(ok("qlnsim show 0"), "\nlast write minBuffer 0 ")) << ok("qlnsim show 0");
    EXPECT_EQ(ok("cdrecord-dummy dev=0,0,0 -msinfo"), "0,0\n"); // no track was recorded
}

// cdrdao copies through its ring of 32 one-second buffers (5.4 MB) and the
// drive's 2 MB. A master that fits the ring keeps the drive buffer full and
// takes its size at the writing speed; a reader that hangs half-way through
// a larger one lets the drive run empty, which fails without the protection.
TEST_F(SimulatorTest, PacedCdrdaoCopyRunsEmptyOnlyWhenItsReaderStalls)
{
    createDrives(2);
    ok("head -c 4M /dev/urandom > small.img && head -c 16M /dev/zero > large.img && qlnsim pace 0.01 && "
       "qlnsim insert 0 CD-R --image small.img && qlnsim insert 1 CD-R");
    std::string copy = ok("cdrdao-dummy copy -n --on-the-fly --speed 8 --source-device 0,0,0 --device 0,1,0");
    EXPECT_TRUE(contains(copy, "Wrote 4 of 4 MB (Buffer ")) << copy;
    EXPECT_EQ(readFile(deviceFile(1)).substr(0, 4 << 20), readFile("small.img"));
    std::smatch last;
    std::string shown = ok("qlnsim show 1");
    // The ring's lowest level depends on timing, so any number will do. The drive's buffer, the
    // underruns and the byte count have to be exact.
    ASSERT_TRUE(std::regex_search(shown, last, std::regex(R"(last write minBuffer 100 minFifo \d+ underruns 0 bytes 4194304 seconds ([\d.]+))")))
        << shown;
    // 153600 bytes a second is single speed. 4194304 bytes at 8x take about 3.41 seconds, or 0.034
    // at pace 0.01; a shorter time would mean that the drive wrote faster than asked.
    EXPECT_GE(std::stod(last[1]), (4 << 20) / (8 * 153600.0) * 0.01) << "the drive writes at 8x";

    // The hang is set on drive 0, the reader. Drive 1 gets a new blank because the first copy has
    // used its disc.
    ok("qlnsim remove 0 && qlnsim insert 0 CD-R --image large.img && qlnsim fault 0 hang 50 && "
       "qlnsim remove 1 && qlnsim insert 1 CD-R");
    ToolRun stalled = run("cdrdao-dummy copy -n --on-the-fly --buffer-under-run-protection 0 --speed 8 "
                          "--source-device 0,0,0 --device 0,1,0");
    EXPECT_EQ(stalled.status, 1);
    EXPECT_TRUE(contains(stalled.output, "Sense Code: 0x0C Qual 0x09 (write error - loss of streaming)")) << stalled.output;
    EXPECT_TRUE(contains(stalled.output, "ERROR: Buffer under run: the source was not read fast enough.")) << stalled.output;
    EXPECT_TRUE(contains(ok("qlnsim show 1"), "\nlast write minBuffer 0 ")) << ok("qlnsim show 1");
    EXPECT_EQ(ok("cdrecord-dummy dev=0,1,0 -msinfo"), "0,0\n"); // no track was recorded
}
