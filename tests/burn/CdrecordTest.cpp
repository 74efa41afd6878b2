/*
 * Checks how Cdrecord turns the lines of the cdrecord program into progress, medium data, unit
 * state and exceptions. Most tests run a small script that prints prepared lines; readLine passes
 * each on and interprets it, and the test then asks the object or the MediumInfo it was given.
 * State builds up from line to line, so the order of the lines is part of each case. The tests at
 * the end cover parseMsinfo and TocReading, which are fed lines directly without a process.
 */
#include "burn/Cdrecord.h"

#include "tests/common/Failure.h"
#include "tests/process/ToolTestSupport.h"
#include "foundation/Exception.h"

#include <climits>
#include <csignal>

namespace {

// What Cdrecord should report right after this line, including values carried over from the lines
// before it.
struct LineCase {
    const char* line;
    Cdrecord::LineKind kind;
    int done;  // getProgress: MB written
    int total;
    int fifo;
};

// The state expected once all lines are read. For firstErrorText, none and an empty text differ:
// none means no failure was noted, empty that one was noted but has no text to give.
struct TraceCase {
    const char* name;
    std::vector<std::string> lines;
    bool unitReady;
    bool becomingReady;
    bool mediumAbsent;
    bool trayClosed;
    bool trayOpenWithoutMedium;
    std::optional<std::string> firstErrorText;
};

// The lines are read on a disc with the given room left; message is the text of the exception they
// should cause.
struct ThrowCase {
    const char* name;
    std::vector<std::string> lines;
    int blocksRemaining;
    bool overburn;
    std::optional<std::string> message;  // none: the lines pass
};

struct FixateCase {
    const char* name;
    bool erasable;
    // Expressed through the block counts: a disc counts as empty when its current blocks equal its
    // total.
    bool emptyDisc;
    const char* line;
    int writeSpeed;
    bool singleSession;
    int fixateSeconds;
};

}  // namespace

class CdrecordTest : public ToolTest {
protected:
    // A stand-in cdrecord: its arguments on the first line, then the lines
    // given; with hold it then stays alive until it is stopped.
    std::string tool(const std::vector<std::string>& lines, bool hold = false) {
        // The lines go through a file that cat prints, so quotes, dollar signs or brackets in them
        // are never interpreted by the shell.
        std::ofstream out(dir + "/lines");
        for (const std::string& line : lines) out << line << "\n";
        out.close();
        // With hold, exec replaces the shell by sleep under the same process id, so a signal sent
        // to the tool reaches the process that is keeping it alive.
        return script("cdrecord", "echo \"args: $*\"\ncat '" + dir + "/lines'\n" + (hold ? "exec sleep 10\n" : ""));
    }

    // Handed to Cdrecord by address and filled while lines are read. Tests that loop over cases
    // reset it or set the fields they depend on.
    MediumInfo medium;
};

TEST_F(CdrecordTest, PassesTheDeviceAddressFirstAndReturnsLinesUnchanged) {
    Cdrecord cdrecord(tool({"Track 01:   10 of  650 MB written (fifo  97%) [buf  99%]   4.0x."}), "ATAPI:0,0,0", &medium);
    cdrecord.addArg("-v");
    cdrecord.start();
    // The address given to the constructor comes out as the first argument, ahead of the one added
    // by addArg.
    EXPECT_EQ(readAll(cdrecord), (std::vector<std::string>{"args: dev=ATAPI:0,0,0 -v",
                                                           "Track 01:   10 of  650 MB written (fifo  97%) [buf  99%]   4.0x."}));
}

TEST_F(CdrecordTest, FollowsTrackSizesAndProgressLineByLine) {
    // Announced sizes add up, 300 + 40 = 340 MB, and finished tracks count into the progress: 12
    // MB of track 2 gives 300 + 12 = 312. A progress line without a fifo figure reports 100
    // percent. Lines of another kind leave the last values as they were.
    const LineCase cases[] = {
        {"Starting new track at sector: 0", Cdrecord::LineKind::Other, 0, 0, 0},
        {"Track 01: data   300 MB        ", Cdrecord::LineKind::Other, 0, 300, 0},
        {"Track 02: audio   40 MB (03:58.40) no preemp pad", Cdrecord::LineKind::Other, 0, 340, 0},
        {"Track 01:    0 of  300 MB written.", Cdrecord::LineKind::Progress, 0, 340, 100},
        {"Track 01:   10 of  300 MB written (fifo  97%) [buf  99%]   4.1x.", Cdrecord::LineKind::Progress, 10, 340, 97},
        {"Track 01:  300 of  300 MB written (fifo 100%) [buf  98%]   4.0x.", Cdrecord::LineKind::Progress, 300, 340, 100},
        {"Track 02:   12 of   40 MB written (fifo  88%) [buf 100%]   4.0x.", Cdrecord::LineKind::Progress, 312, 340, 88},
        {"Track 02:   40 of   40 MB written.", Cdrecord::LineKind::Progress, 340, 340, 100},
        {"Track 02: Total bytes read/written: 41943040/41943040 (20480 sectors).", Cdrecord::LineKind::Other, 340, 340, 100},
        {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 185849", Cdrecord::LineKind::Capacity, 340, 340, 100},
    };
    std::vector<std::string> lines;
    for (const LineCase& c : cases) lines.push_back(c.line);
    Cdrecord cdrecord(tool(lines), "1,0,0", &medium);
    cdrecord.start();
    ASSERT_TRUE(cdrecord.readLine(0));  // the arguments
    // One line is read per case, so the values are checked at every step and not just at the end.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(cdrecord.readLine(0));
        EXPECT_EQ(cdrecord.lineKind(), c.kind);
        EXPECT_EQ(cdrecord.getProgress().doneMB, c.done);
        EXPECT_EQ(cdrecord.getProgress().totalMB, c.total);
        EXPECT_EQ(cdrecord.fifoPercent(), c.fifo);
    }
}

TEST_F(CdrecordTest, SizesNoTrackHasNeitherOverflowNorCount) {
    // Sums stop at INT_MAX instead of wrapping: the second track of 2147483647 MB changes nothing.
    // Negative sizes are left out, and a progress line with a negative size isn't taken as
    // progress at all, so its fifo figure of 40 doesn't replace the 50 before it.
    const LineCase cases[] = {
        {"Track 01: data 2147483647 MB", Cdrecord::LineKind::Other, 0, INT_MAX, 0},
        {"Track 02: data 2147483647 MB", Cdrecord::LineKind::Other, 0, INT_MAX, 0},
        {"Track 03: audio -40 MB", Cdrecord::LineKind::Other, 0, INT_MAX, 0},
        {"Track 01: 2147483647 of 2147483647 MB written.", Cdrecord::LineKind::Progress, INT_MAX, INT_MAX, 100},
        {"Track 02: 2147483647 of 2147483647 MB written.", Cdrecord::LineKind::Progress, INT_MAX, INT_MAX, 100},
        {"Track 03: 5 of 2147483647 MB written (fifo 50%)", Cdrecord::LineKind::Progress, INT_MAX, INT_MAX, 50},
        {"Track 03: -5 of -5 MB written (fifo 40%)", Cdrecord::LineKind::Other, INT_MAX, INT_MAX, 50},
    };
    // Lines the tool's readLine hands over, here without a tool.
    Cdrecord cdrecord("cdrecord", "1,0,0", &medium);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The object is never started. The cases share it, so the totals of the earlier lines
        // remain in force for the later ones.
        cdrecord.parse(c.line);
        EXPECT_EQ(cdrecord.lineKind(), c.kind);
        EXPECT_EQ(cdrecord.getProgress().doneMB, c.done);
        EXPECT_EQ(cdrecord.getProgress().totalMB, c.total);
        EXPECT_EQ(cdrecord.fifoPercent(), c.fifo);
    }
}

TEST_F(CdrecordTest, FillsTheMediumRecordFromCapacityAndAtipLines) {
    // Starts as true so that the false expected below can only come from the line "Is not
    // erasable".
    medium.erasable = true;
    Cdrecord cdrecord(tool({"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 185849",
                            "Current Secsize: 2352", "ATIP info from disk:", "  Indicated writing power: 5",
                            "  Is not erasable", "  ATIP start of lead in:  -11849 (97:24/01)", "Manuf. index: 3",
                            "Manufacturer: CMC Magnetics Corporation"}),
                      "1,0,0", &medium);
    cdrecord.start();
    readAll(cdrecord);
    EXPECT_EQ(medium.blocksTotal, 359849);
    EXPECT_EQ(medium.blocksCurrent, 359849);
    EXPECT_EQ(medium.blocksRemaining, 185849);
    EXPECT_EQ(medium.sectorSize, 2352);
    EXPECT_FALSE(medium.erasable);  // "Is not erasable" is not taken for "Is erasable"
    EXPECT_EQ(medium.mediumType, "CD-R");
    EXPECT_EQ(medium.manufacturerIndex, 3);

    // A second tool run works on the same record: the CD-R noted before is replaced by CD-RW, so
    // an earlier CD type doesn't stick.
    Cdrecord rewritable(tool({"  Is erasable"}), "1,0,0", &medium);
    rewritable.start();
    readAll(rewritable);
    EXPECT_TRUE(medium.erasable);
    EXPECT_EQ(medium.mediumType, "CD-RW");

    // A DVD keeps the type its own tool reported.
    medium.mediumType = "DVD+RW";
    Cdrecord dvd(tool({"  Is not erasable"}), "1,0,0", &medium);
    dvd.start();
    readAll(dvd);
    EXPECT_EQ(medium.mediumType, "DVD+RW");
}

TEST_F(CdrecordTest, WorksWithoutAMediumRecord) {
    // No record is passed, so each line that would fill one has to be recognised without writing
    // anywhere.
    Cdrecord cdrecord(tool({"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849", "Current Secsize: 2048",
                            "  Is erasable", "Manuf. index: 3", "Starting to write CD/DVD at speed 16 in real TAO mode for single session.",
                            "Last chance to quit, starting real write in    0 seconds."}),
                      "1,0,0");
    cdrecord.start();
    // The first line read holds the arguments, the second is the capacity line whose kind is
    // checked.
    ASSERT_TRUE(cdrecord.readLine(0));
    ASSERT_TRUE(cdrecord.readLine(0));
    EXPECT_EQ(cdrecord.lineKind(), Cdrecord::LineKind::Capacity);
    readAll(cdrecord);
    // Without a record, 150 seconds are expected even though the lines name speed 16; nothing is
    // known of the disc to estimate from.
    EXPECT_EQ(cdrecord.fixateSeconds(), 150);
}

TEST_F(CdrecordTest, EstimatesFixationFromSpeedMediumAndDisc) {
    // The speed is taken from the line, where "4.0" gives 4 and 0 is raised to 1. A higher speed
    // shortens the estimate, from 210 seconds for an empty CD-R at 1x down to 1 second at 48x with
    // a session on the disc.
    const FixateCase cases[] = {
        {"empty CD-R at 1x", false, true, "Starting to write CD/DVD at speed 1 in real TAO mode for single session.", 1, true, 210},
        {"CD-RW with a session at 4x", true, false, "Starting to write CD/DVD at speed 4.0 in real TAO mode for multi session.", 4, false, 48},
        {"speed 0 counts as 1x", false, true, "Starting to write CD/DVD at speed 0 in real SAO mode for single session.", 1, true, 210},
        {"empty CD-RW at 10x", true, true, "Starting to write CD/DVD at speed 10 in dummy TAO mode for multi session.", 10, false, 33},
        {"CD-R with a session at 48x", false, false, "Starting to write CD/DVD at speed 48 in real TAO mode for single session.", 48, true, 1},
    };
    for (const FixateCase& c : cases) {
        SCOPED_TRACE(c.name);
        medium = MediumInfo();
        medium.erasable = c.erasable;
        medium.blocksTotal = 359849;
        // 200000 of 359849 blocks stands for a disc that already holds a session.
        medium.blocksCurrent = c.emptyDisc ? 359849 : 200000;
        // Set to the opposite of what is expected, so only reading the line can make it right.
        medium.singleSession = !c.singleSession;
        Cdrecord cdrecord(tool({c.line}), "1,0,0", &medium);
        cdrecord.start();
        readAll(cdrecord);
        EXPECT_EQ(medium.writeSpeed, c.writeSpeed);
        EXPECT_EQ(medium.singleSession, c.singleSession);
        EXPECT_EQ(cdrecord.fixateSeconds(), c.fixateSeconds);
    }
}

TEST_F(CdrecordTest, ReadsTheUnitStateFromTheScsiTrace) {
    // Six zero bytes are the SCSI command TEST UNIT READY, the one whose outcome decides whether
    // the unit is ready.
    const std::string tur = "CDB:  00 00 00 00 00 00";
    // This line closes a command. With no sense lines between command and finish, the command
    // succeeded.
    const std::string finished = "cmd finished after 0.000s timeout 40s";
    const std::string notReady = "Sense Key: 0x2 Not Ready, Segment 0";
    // Longer than the 44 characters that are kept of a sense text.
    const std::string sixtyChars(60, 'e');
    // Sense code 0x3A means no medium, where qualifier 1 is a closed and 2 an open tray; 0x04 with
    // qualifier 1 is a unit becoming ready. A later successful poll clears that state and leaves
    // an empty error text. In the mode sense lines the third byte tells the tray: 02 is closed, 01
    // isn't, 00 says nothing, and the first report wins. Sense lines after an unusable command
    // byte such as 1ff belong to no command and are ignored.
    const TraceCase cases[] = {
        {"ready", {tur, finished}, true, false, false, false, false, std::nullopt},
        {"no medium, tray closed",
         {tur, notReady, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0", finished},
         false, false, true, true, false, "medium not present - tray closed"},
        {"no medium, tray open",
         {tur, notReady, "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0", finished},
         false, false, true, false, true, "medium not present - tray open"},
        {"becoming ready",
         {tur, notReady, "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0", finished},
         false, true, false, false, false, "logical unit is in process of becoming ready"},
        {"ready on the second poll",
         {tur, notReady, "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0", finished, tur, finished},
         true, false, false, false, false, ""},
        {"finished before any command", {finished}, false, false, false, false, false, std::nullopt},
        {"command byte above 255 is not a command",
         {"CDB: 1ff 00 00", notReady, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0", finished},
         false, false, false, false, false, std::nullopt},
        {"sense text cut to 44 characters",
         {"CDB:  2A 00 00 00 00 00 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0", "Sense Code: 0x0C Qual 0x00 (" + sixtyChars + ") Fru 0x0"},
         false, false, false, false, false, std::string(44, 'e')},
        {"sense line without a text",
         {"CDB:  5A 00 2A 00 00 00 00 00 FE 00", "Sense Key: 0x5 Illegal Request, Segment 0", "Sense Code: 0x24 Qual 0x00 Fru 0x0"},
         false, false, false, false, false, ""},
        {"the first failing command is reported",
         {"CDB:  5A 00 2A 00 00 00 00 00 FE 00", "Sense Key: 0x5 Illegal Request, Segment 0",
          "Sense Code: 0x24 Qual 0x00 (invalid field in cdb) Fru 0x0",
          "CDB:  2A 00 00 00 00 00 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0", "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"},
         false, false, false, false, false, "invalid field in cdb"},
        {"mode sense shows a closed tray", {"Mode Sense Data 00 1a 02 00 00 00"}, false, false, false, true, false, std::nullopt},
        {"mode sense zero leaves the tray unknown", {"Mode Sense Data 00 1a 00 00"}, false, false, false, false, false, std::nullopt},
        {"the first tray report stays", {"Mode Sense Data 00 1a 01", "Mode Sense Data 00 1a 02"}, false, false, false, false, false, std::nullopt},
        {"may not fit without a failed command", {"WARNING: Data may not fit on current disk."}, false, false, false, false, false, "may not fit"},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own object, since the first error and the first tray report are kept
        // for its lifetime.
        Cdrecord cdrecord(tool(c.lines), "1,0,0", &medium);
        cdrecord.start();
        readAll(cdrecord);
        EXPECT_EQ(cdrecord.unitReady(), c.unitReady);
        EXPECT_EQ(cdrecord.becomingReady(), c.becomingReady);
        EXPECT_EQ(cdrecord.mediumAbsent(), c.mediumAbsent);
        EXPECT_EQ(cdrecord.trayClosed(), c.trayClosed);
        EXPECT_EQ(cdrecord.trayOpenWithoutMedium(), c.trayOpenWithoutMedium);
        std::optional<String> text = cdrecord.firstErrorText();
        // Converts the text but keeps none and empty apart, which a plain string comparison would
        // merge.
        EXPECT_EQ(text ? std::optional<std::string>(text->str()) : std::nullopt, c.firstErrorText);
    }
}

TEST_F(CdrecordTest, ThrowsForHopelessLines) {
    const std::string single = "Starting to write CD/DVD at speed 16 in real TAO mode for single session.";
    const std::string multi = "Starting to write CD/DVD at speed 16 in real TAO mode for multi session.";
    const std::string lastChance = "Last chance to quit, starting real write in    0 seconds.";
    const std::string mayNotFit = "WARNING: Data may not fit on current disk.";
    // Three lines throw by themselves. The others only prepare a decision that falls at the last
    // chance line: a size warning throws unless overburning is allowed, and a multi session write
    // needs at least 11250 blocks left, so 11249 throws and 11250 passes. A single session write
    // closes the disc and passes even with 100 blocks.
    const ThrowCase cases[] = {
        {"first writable address", {"wodim: Input/output error. Cannot read first writable address."}, 300000, false,
         "can't read first writable address"},
        {"reload request", {"Re-load disk and hit <CR>"}, 300000, false, "Hardware error. Try again!"},
        {"slow writer", {"cdrecord: Trying to use high speed medium on low speed writer."}, 300000, false,
         "Trying to use high speed medium on low speed writer."},
        {"too big", {mayNotFit, single, lastChance}, 300000, false, "may not fit"},
        {"too big but overburning", {mayNotFit, single, lastChance}, 300000, true, std::nullopt},
        {"no room for another session", {multi, lastChance}, 11249, false, "restartWithoutMulti"},
        {"just room for another session", {multi, lastChance}, 11250, false, std::nullopt},
        {"closing the disc needs no room", {single, lastChance}, 100, false, std::nullopt},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        medium = MediumInfo();
        medium.blocksRemaining = c.blocksRemaining;
        // Kept alive after its lines, so the tool is still running when a line makes Cdrecord
        // throw.
        Cdrecord cdrecord(tool(c.lines, true), "1,0,0", &medium);
        cdrecord.setOverburnAllowed(c.overburn);
        cdrecord.start();
        std::optional<std::string> thrown;
        bool restart = false;  // the write decides by this type, not by the text
        try {
            // Reads exactly one line more than the case has, for the arguments. Another read in a
            // passing case would wait for the sleeping tool.
            for (size_t i = 0; i <= c.lines.size(); ++i) cdrecord.readLine(0);
        } catch (const RestartWithoutMulti& e) {
            // This handler stands before the one for Exception, its base, which would otherwise
            // catch it and leave restart false.
            thrown = e.message().str();
            restart = true;
        } catch (const Exception& e) {
            thrown = e.message().str();
        }
        EXPECT_EQ(thrown, c.message);
        EXPECT_EQ(restart, thrown == "restartWithoutMulti");
    }
}

TEST_F(CdrecordTest, StopsTheToolBeforeThrowingAtLastChance) {
    // Below the 11250 blocks another session needs, so the multi session lines throw even without
    // the size warning.
    medium.blocksRemaining = 5000;
    for (bool tooBig : {true, false}) {
        SCOPED_TRACE(tooBig ? "may not fit" : "restartWithoutMulti");
        std::vector<std::string> lines = {"Starting to write CD/DVD at speed 16 in real TAO mode for multi session.",
                                          "Last chance to quit, starting real write in    0 seconds."};
        if (tooBig) lines.insert(lines.begin(), "WARNING: Data may not fit on current disk.");
        Cdrecord cdrecord(tool(lines, true), "1,0,0", &medium);
        cdrecord.start();
        // The loop has no end of its own; the exception from the last chance line is the way out.
        EXPECT_THROW(
            for (;;) cdrecord.readLine(0), Exception);
        // Signal 0 only asks whether the process exists. A tool that was stopped but not waited
        // for would still be found, so a failing call shows both steps were done before the
        // exception arrived.
        ASSERT_NE(::kill(cdrecord.pid(), 0), 0) << "still running";  // stopped and reaped
        // A tool ended by a signal reports the signal number on top of kSignalBase; SIGTERM shows
        // that it was stopped and didn't end by itself.
        EXPECT_EQ(cdrecord.getResult(), Process::kSignalBase + SIGTERM);
    }
}

TEST(CdrecordAnswersTest, MultisessionOffsetsAreReadOnlyWhenADiscCanHaveThem) {
    struct Case {
        const char* line;
        std::optional<std::pair<int, int>> offsets;
        const char* failure;
    };
    // Three outcomes are told apart. Two ordered numbers give offsets; a line without such a pair
    // gives none; a pair that no disc can have throws, be it reversed, negative or too large.
    // 1073741823 is still accepted, 2147483647 isn't.
    const Case cases[] = {
        {"11702,25528", std::pair{11702, 25528}, nullptr},
        {"0,1073741823", std::pair{0, 1073741823}, nullptr},
        {"cdrecord: Cannot read session offset", std::nullopt, nullptr},
        {"12", std::nullopt, nullptr},
        {"25528,11702", std::nullopt, "invalid session offset"},
        {"-2,0", std::nullopt, "invalid session offset"},
        {"0,2147483647", std::nullopt, "invalid session offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A refused line has no offsets to compare, so only the message is checked.
        if (c.failure) {
            EXPECT_EQ(qlntest::messageOf([&] { parseMsinfo(c.line); }), c.failure);
            continue;
        }
        std::optional<SessionOffsets> offsets = parseMsinfo(c.line);
        ASSERT_EQ(offsets.has_value(), c.offsets.has_value());
        if (offsets) {
            EXPECT_EQ(std::pair(offsets->lastSessionStart, offsets->nextWritable), *c.offsets);
        }
    }
}

TEST(CdrecordAnswersTest, TheTocGivesTracksTheLastStartAndBurnFree) {
    TocReading toc;
    toc.readLine("Driver flags   : MMC-3 SWABAUDIO BURNFREE ");
    toc.readLine("first: 1 last 2");
    // The line with the first and last track number isn't enough; tracks is set by the track lines
    // themselves.
    EXPECT_FALSE(toc.tracks);
    toc.readLine("track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1");
    toc.readLine("track:   2 lba:     11702 (    46808) 02:38:02 adr: 1 control: 4 mode: 1");
    toc.readLine("track:lout lba:     25528 (   102112) 05:42:28 adr: 1 control: 4 mode: -1");
    EXPECT_TRUE(toc.tracks);
    // The lead-out line also has an address, 25528, but it isn't a track, so the start of track 2
    // remains the last one.
    EXPECT_EQ(toc.lastTrackStart, 11702);
    EXPECT_EQ(toc.burnFree, true);
    TocReading plain;
    plain.readLine("Driver flags   : MMC-3 SWABAUDIO ");
    // A driver flags line without the word BURNFREE gives a definite false.
    EXPECT_EQ(plain.burnFree, false);
    // With no track line read, the start stays at -1, which differs from 0, the start of a first
    // track.
    EXPECT_EQ(plain.lastTrackStart, -1);
}
