// The client's side of jobs, against a stand-in server that plays the
// server's lines: refused discs, Ctrl-C, final replies, streamed images,
// audio tracks and a connection that breaks.
#include "ClientProcess.h"
#include "ScriptedServer.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <filesystem>
#include <gtest/gtest.h>

using namespace qlntest;

namespace {
// Every test gets a fresh directory holding one five-byte file, since gtest builds a new fixture
// object for each TEST_F. Tests that need more files write them into project before they start the
// client, and the destructor removes the whole tree.
class ScriptedJob : public ::testing::Test {
protected:
    // The member project is initialised before this body runs, so the directory exists when the
    // file is written. Name and length matter to other tests: the option test expects an upload of
    // /notes.txt with 5 bytes, and the refused upload counts on this file sorting in among its own
    // without disturbing them.
    ScriptedJob() { writeFile(project + "/notes.txt", "hello"); }
    ~ScriptedJob() override { removeTree(project); }

    // Puts the global options in front of the subcommand, as in "--port N --plain burn ...". The
    // server has to exist first, because its port is read here. A test that wants another output
    // mode builds its own argument list, since --plain is fixed.
    static std::vector<std::string> client(const ScriptedServer& server, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", std::to_string(server.port()), "--plain"});
        return arguments;
    }

    // Image tests write to project + ".iso", which lies beside this directory and not in it, so
    // the destructor does not remove such a file.
    std::string project = makeTempDir("qlnburn-project");
};

// The lines of a data burn once the disc has been taken.
void writeTheDisc(Peer& peer, const std::string& finalLine = "OK cdrecord success") {
    // These lines are only sent and nothing is read in between. Whatever the client writes
    // meanwhile stays in the connection for the caller's next expect, so a stray command shows up
    // there as a mismatch.
    for (const char* line : {"HINT CD detected", "HINT making image", "HINT percentDone 50.000000", "HINT image ready",
                             "HINT cdrecord started", "HINT Track 01: 1 of 1", "HINT fixating", "HINT CD was closed"})
        peer.send(line);
    // The OK or ERR line ends the job for the client; the HINT lines before it are progress. A
    // caller that lets the job succeed has to read the client's quit next.
    peer.send(finalLine);
}

// Only the second 901 line ends in "-> eject". The first names the medium that was found, and the
// tests look for the text of the second as the reason shown to the user.
void refuseAMedium(Peer& peer) {
    peer.send("HINT writer reserved");
    peer.send("901 CD-RW");
    peer.send("901 CD-R expected, CD-RW found -> eject");
}

// Because expect takes the very next line, this also proves that the client sent nothing else
// since the script last read from it. The reply is "OK " with an empty text after the space.
void quit(Peer& peer) {
    peer.expect("quit");
    peer.send("OK ");
}
}  // namespace

// Runs one burn per option and plays the refusal that this option covers. The client must answer
// on the same connection with the matching command, after which the burn goes on to a normal
// success.
TEST_F(ScriptedJob, AnswersEachRefusalWithTheLineItsOptionStandsFor) {
    struct Case {
        const char* option;
        std::vector<std::string> refusal;
        const char* answer;
    } cases[] = {
        {"--accept-medium", {"901 CD-RW", "901 CD-R expected, CD-RW found -> eject"}, "setAcceptMedium"},
        {"--accept-blank", {"902 medium is blank -> eject"}, "setAcceptEmptyCD"},
        {"--accept-unmarked", {"904 no user ID -> eject"}, "setAcceptWithoutUserID"},
        {"--accept-foreign", {"903 red team", "905 invalid user ID \"red team\" -> eject"}, "setAcceptKey2 red%20team"},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](Peer& peer) {
            peer.greet();
            peer.okUntil("burnSession");
            peer.send("HINT writer reserved");
            for (const std::string& line : c.refusal) peer.send(line);
            // The answer must be the first line after the refusal; a cancel or any other command
            // here would make expect throw and finish() return the mismatch.
            peer.expect(c.answer);
            writeTheDisc(peer);
            quit(peer);
        });
        ClientResult result = runClient(client(server, {"burn", project, "--medium", "CD-R", c.option}));
        EXPECT_EQ(server.finish(), "") << c.option;
        EXPECT_EQ(result.status, 0) << c.option << "\n" << result.err;
        // substr(4) cuts the three-digit code and the space after it: "902 medium is blank ->
        // eject" becomes "medium is blank -> eject". The user is shown the reason without the
        // code.
        EXPECT_TRUE(contains(result.out, "disc refused: " + c.refusal.back().substr(4))) << result.out;
        EXPECT_TRUE(contains(result.out, std::string("taking the disc (") + c.option + ")")) << result.out;
        // The newlines on both sides make sure that the final reply stands on a line of its own
        // and is not just part of a longer message.
        EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;
    }
}

// Compares the complete run of commands from newSession up to the first putFile. A command that is
// missing, out of place or not asked for fails the test, so the lines absent from a case matter as
// much as those listed: with --multi, for instance, no setCloseCD may appear.
TEST_F(ScriptedJob, SetsTheOptionsAfterOpeningTheSessionAndBeforeTheUpload) {
    struct Case {
        std::vector<std::string> options;
        // Arguments with spaces are escaped, so "holiday 1" arrives as holiday%201. In
        // setProjectInfo the four places are fixed and an unset one is sent as "-", which is why a
        // label alone gives "- - My%20Disc -".
        std::vector<std::string> lines;  // from newSession up to the upload
    } cases[] = {
        // Level 4 resets Joliet, Rock Ridge and the closed disc, so they are asked for.
        {{}, {"newSession", "setJoliet", "setRockRidge", "setCloseCD"}},
        {{"--medium", "CD-RW", "--speed", "4", "--copies", "2", "--verify", "--volume-id", "Two Words", "--key", "k", "--dummy",
          "--info", "label=My Disc", "--project", "holiday 1"},
         {"newSession holiday%201", "setMedium CD-RW", "setSpeed 4", "setJoliet", "setRockRidge", "setVolumeID Two%20Words",
          "setAcceptKey k", "setCopies 2", "setVerify", "setCloseCD", "setLaserOff", "setProjectInfo - - My%20Disc -"}},
        {{"--multi", "--no-joliet", "--no-rock-ridge", "--hfs", "--boot", "boot/disk.img", "--overburn", "--offline"},
         {"newSession", "setHFS", "setBootImage boot/disk.img", "setOverburn", "setBurnOffline"}},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](Peer& peer) {
            peer.greet();
            // okUntil says OK to all the option commands and takes the uploaded bytes along, so
            // the script needs no knowledge of the case. The order is checked afterwards from the
            // recorded lines.
            peer.okUntil("burnSession");
            writeTheDisc(peer);
            quit(peer);
        });
        std::vector<std::string> arguments = {"burn", project};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ClientResult result = runClient(client(server, arguments));
        // An assertion that stops the test, because the recorded lines may be read only once the
        // script has ended.
        ASSERT_EQ(server.finish(), "");
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<std::string>& sent = server.peer().received;
        auto session = std::find_if(sent.begin(), sent.end(), [](const std::string& line) { return line.starts_with("newSession"); });
        // A small file goes whole, in one command.
        auto upload = std::find_if(sent.begin(), sent.end(), [](const std::string& line) { return line.starts_with("putFile"); });
        // Fails too when no newSession was sent, since session is then end() and cannot lie before
        // upload. The range built on the next line needs this order.
        ASSERT_TRUE(session < upload);
        EXPECT_EQ(std::vector<std::string>(session, upload), c.lines);
        // The path is relative to the project directory and 5 is the length of "hello". Only the
        // start is compared, as the line goes on after 644 with a part this test leaves open.
        EXPECT_TRUE(upload->starts_with("putFile /notes.txt 5 644 ")) << *upload;
        EXPECT_EQ(server.peer().uploaded, "hello");
    }
}

// The introduction is the same for every command, so the short "sessions" serves to show it. The
// script insists on setProtocol as the first line after the greeting and lets okUntil answer the
// rest; their order is then checked by index.
TEST_F(ScriptedJob, IntroducesItselfAtProtocolLevelFourBeforeAnythingElse) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.expect("setProtocol 4");
        peer.send("OK ");
        // okUntil returns the matching line unanswered, so the script has to send the last OK
        // itself.
        peer.okUntil("quit");
        peer.send("OK ");
    });
    ClientResult result = runClient(client(server, {"sessions"}));
    ASSERT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string>& sent = server.peer().received;
    // Stops the test when the count is off, because the checks below index into the list. The
    // eighth line, at index 7, is the quit that ended okUntil.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_TRUE(sent[3].starts_with("system ")) << sent[3];
    // No -u was given, so the client names itself noID.
    EXPECT_TRUE(sent[4].starts_with("user noID ")) << sent[4];
    EXPECT_EQ(sent[5], "client qlnburn 1.0");
    EXPECT_EQ(sent[6], "listSessions");
}

TEST_F(ScriptedJob, ListsProjectsWithATimeBeyondTheCalendar) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("listProjects");
        // Read as seconds, this number is about 3.2 billion years, more than the int tm_year of
        // struct tm can hold (about 2.1 billion). The project must still be listed, with nothing
        // where its time would stand.
        peer.send("HINT far%20off 1 0 4 99999999999999999");
        peer.send("OK ");
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"projects"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "far off: 1 files, 0 tracks, 4 KB, \n");
}

// Without an accept option and without --wait-for-medium, a refusal ends the job. The client has
// to release the writer with cancel, and its error message tells the user which option would have
// taken the disc.
TEST_F(ScriptedJob, ARefusalWithoutAnAnswerCancelsTheJobAndNamesTheOption) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        refuseAMedium(peer);
        peer.expect("cancel");
        peer.send("ERR reservation cancelled");
    });
    ClientResult result = runClient(client(server, {"burn", project, "--medium", "CD-R"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: disc refused: CD-R expected, CD-RW found -> eject (--accept-medium takes it)\n");
}

// The refusal is the same as in the test before, but now the client must stay silent and keep
// reading. The lines of the next disc arrive on the same connection, and the job ends as if
// nothing had been refused.
TEST_F(ScriptedJob, WaitsForAnotherDiscWhenAskedTo) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        refuseAMedium(peer);
        writeTheDisc(peer);
        // Nothing was answered or cancelled in between.
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"burn", project, "--medium", "CD-R", "--wait-for-medium"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "waiting for another disc")) << result.out;
}

// Uses ClientProcess in place of runClient, because the signal has to reach the client while it is
// still running.
TEST_F(ScriptedJob, CtrlCSendsCancelAndEndsWithTheServersReason) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        peer.send("HINT writer reserved");
        peer.expect("cancel");
        peer.send("ERR reservation cancelled");
    });
    ClientProcess burn(client(server, {"burn", project}));
    // Ties the signal to a known state: the burn has been ordered and the writer reserved. A
    // signal sent earlier could meet the client while it still waits for its project, where it
    // leaves without a cancel.
    ASSERT_TRUE(burn.waitForOutput("writer reserved, waiting for a disc"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(result.status, 130);
    EXPECT_TRUE(contains(result.out, "cancelling")) << result.out;
    EXPECT_EQ(result.err, "qlnburn: cancelled: reservation cancelled\n");
}

// Plays the two messages crossing on the wire. For the client the refusal arrives after its own
// cancel, so it must neither answer the refusal nor report it as the reason; the job still ends as
// cancelled.
TEST_F(ScriptedJob, ARefusalAfterCtrlCLeavesTheCancelAsItIs) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        peer.send("HINT writer reserved");
        peer.expect("cancel");
        // The disc was refused before the server read the cancel.
        peer.send("901 CD-R expected, CD-RW found -> eject");
        peer.send("ERR reservation cancelled");
        // Proves that no second cancel and no quit follows: after the ERR reply the client just
        // ends the connection.
        peer.expectClosed();
    });
    ClientProcess burn(client(server, {"burn", project, "--medium", "CD-R"}));
    ASSERT_TRUE(burn.waitForOutput("writer reserved, waiting for a disc"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.err, "qlnburn: cancelled: reservation cancelled\n");
}

// Here newSession stays without an OK, so there is no job to cancel yet. The client closes the
// connection without a word, and its message gives no reason because the server sent none.
TEST_F(ScriptedJob, CtrlCWhileTheProjectWaitsForRoomEndsTheClient) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("newSession");
        // The rank is the number of jobs in front, shown to the user as "1 ahead".
        peer.send("HINT rank 1");
        peer.expectClosed();
    });
    ClientProcess burn(client(server, {"burn", project}));
    ASSERT_TRUE(burn.waitForOutput("waiting in line, 1 ahead"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.err, "qlnburn: cancelled\n");
}

// Ctrl-C is only a request. If the server finishes the disc anyway, its final reply decides: the
// status is 0 and not 130, and the client says quit as after any successful job.
TEST_F(ScriptedJob, AWriteThatCannotBeStoppedStillCountsWhenItSucceeds) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        peer.send("HINT cdrecord started");
        // While a tool writes, the server reads nothing; the cancel waits in the connection.
        peer.expect("cancel");
        // The script has read the cancel but neither confirms nor refuses it, so the client must
        // go on following the job until the final line.
        peer.send("HINT fixating");
        peer.send("OK cdrecord success");
        quit(peer);
    });
    ClientProcess burn(client(server, {"burn", project}));
    ASSERT_TRUE(burn.waitForOutput("writing the disc"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
}

// An OK is not enough for success: "OK something else" gives status 1 and an error that quotes the
// text. An ERR reply is passed on to the user word for word behind the program's name.
TEST_F(ScriptedJob, ExitsWithZeroOnlyForCdrecordSuccess) {
    struct Case {
        const char* reply;
        int status;
        const char* err;
    } cases[] = {
        {"OK cdrecord success", 0, ""},
        {"OK something else", 1, "qlnburn: the server ended the job with \"something else\"\n"},
        {"ERR reservation timeout", 1, "qlnburn: reservation timeout\n"},
        {"ERR No 0x CD-R writer available!", 1, "qlnburn: No 0x CD-R writer available!\n"},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](Peer& peer) {
            peer.greet();
            peer.okUntil("blank");
            peer.send("HINT cdrecord started");
            peer.send("HINT percentDone 100");
            peer.send(c.reply);
            // Only the successful case waits for a quit. In the others the script stops reading
            // after its reply, so the last recorded line is still the "blank all" that started the
            // job.
            if (c.status == 0) quit(peer);
        });
        ClientResult result = runClient(client(server, {"blank", "all"}));
        EXPECT_EQ(server.finish(), "") << c.reply;
        EXPECT_EQ(server.peer().received.back(), c.status == 0 ? "quit" : "blank all") << c.reply;
        EXPECT_EQ(result.status, c.status) << c.reply;
        EXPECT_EQ(result.err, c.err) << c.reply;
        EXPECT_TRUE(contains(result.out, "blanking the disc\nblanking 100%\n")) << result.out;
    }
}

// The script sends four messages, and each must become one JSON object on its own line. Both
// endings are played, as the result object differs: a success carries the reply, a failure carries
// the exit status.
TEST_F(ScriptedJob, JsonModeWritesOneObjectPerLineEndingWithTheResult) {
    for (const char* reply : {"OK cdrecord success", "ERR reservation timeout"}) {
        ScriptedServer server([&](Peer& peer) {
            peer.greet();
            peer.okUntil("blank");
            peer.send("HINT writer reserved");
            peer.send("199 1 SIM DRIVE free");
            peer.send("HINT percentDone 33.3");
            peer.send(reply);
            // The first letter tells the two replies apart, O for OK and E for ERR; the client
            // says quit only after the success.
            if (reply[0] == 'O') quit(peer);
        });
        // Built by hand, because client() would add --plain.
        ClientResult result = runClient({"--port", std::to_string(server.port()), "--json", "blank"});
        EXPECT_EQ(server.finish(), "");
        std::vector<std::string> lines;
        // Cuts the output at each newline. For "a\nb\n" it takes "a" at 0 and "b" at 2, then finds
        // no further newline and stops; text without a closing newline would not be counted.
        for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(result.out.substr(at, end - at));
        ASSERT_EQ(lines.size(), 4u) << result.out;
        for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
        // "199 1 SIM DRIVE free" is split into number, name and state. The name contains a space
        // itself, so the state has to be taken from the end of the line.
        EXPECT_EQ(lines[1], "{\"event\":\"writer\",\"number\":1,\"name\":\"SIM DRIVE\",\"state\":\"free\","
                            "\"text\":\"writer 1 (SIM DRIVE) free\"}");
        EXPECT_TRUE(lines[2].starts_with("{\"event\":\"progress\",\"phase\":\"working\",\"percent\":33.3")) << lines[2];
        EXPECT_EQ(lines[3], reply[0] == 'O' ? "{\"event\":\"result\",\"ok\":true,\"reply\":\"cdrecord success\",\"text\":\"cdrecord success\"}"
                                           : "{\"event\":\"result\",\"ok\":false,\"status\":1,\"text\":\"reservation timeout\"}");
    }
}

// Image data and text lines share one connection: each 701 line is followed by exactly 2048 raw
// bytes and then directly by the next text line. The same script runs twice, once into a file and
// once onto standard output, and both must yield the same 6144 bytes.
TEST_F(ScriptedJob, TheImageArrivesSectorBySectorInAFileOrOnStandardOutput) {
    std::string sectors;
    for (char fill : {'a', 'b', 'c'}) sectors += std::string(2048, fill);
    // Puts a newline at the very end of the first sector, just before a text line. A client that
    // treated the data as lines would drop this byte or lose its place in the stream.
    sectors[2047] = '\n';  // raw bytes, not lines
    auto script = [&](Peer& peer) {
        peer.greet();
        peer.okUntil("createImage");
        for (const char* line : {"HINT writer reserved", "HINT CD detected", "HINT making image"}) peer.send(line);
        for (int sector = 0; sector < 3; ++sector) {
            peer.send("701 sector " + std::to_string(sector + 1));
            peer.sendRaw(sectors.substr(sector * 2048, 2048));
            // Gives 33.0, 66.0 and 99.0 for the three sectors.
            peer.send("HINT percentDone " + std::to_string(33 * (sector + 1)) + ".0");
        }
        peer.send("OK cdrecord success");
        quit(peer);
    };
    std::string file = project + ".iso";
    {
        ScriptedServer server(script);
        ClientResult result = runClient(client(server, {"image", project, "-o", file}));
        EXPECT_EQ(server.finish(), "");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readFile(file), sectors);
        EXPECT_TRUE(contains(result.out, "image of 6 KB written to " + file)) << result.out;
        // The file lies beside the project directory, so the fixture's cleanup would leave it
        // behind.
        std::filesystem::remove(file);
    }
    {
        ScriptedServer server(script);
        ClientResult result = runClient(client(server, {"image", project, "-o", "-"}));
        EXPECT_EQ(server.finish(), "");
        EXPECT_EQ(result.status, 0) << result.err;
        // With "-o -" standard output must hold the image and nothing else, byte for byte; the
        // progress text has to move to standard error.
        EXPECT_EQ(result.out, sectors);
        // The last value sent was 99.0 and the text looked for says 90%, so plain progress is
        // rounded down to a step and not printed for each value.
        EXPECT_TRUE(contains(result.err, "creating image 90%")) << result.err;
    }
}

// The connection ends after 1000 of the 2048 bytes announced. A partial image could be mistaken
// for a whole one, so the client must remove what it has written. Status 3 sets a lost connection
// apart from status 1, a job that the server ended.
TEST_F(ScriptedJob, ABrokenImageLeavesNoFileBehind) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("createImage");
        peer.send("701 sector 1");
        peer.sendRaw(std::string(1000, 'x'));
        peer.close();
    });
    std::string file = project + ".iso";
    ClientResult result = runClient(client(server, {"image", project, "-o", file}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "qlnburn: the connection to the server was lost\n");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ScriptedJob, AnUploadSentAheadStopsAtTheFirstRefusalWithItsText) {
    // Many small files go ahead of their replies; the later refusal must not
    // hide the first, and no burn may follow.
    for (char name = 'a'; name <= 'z'; ++name) writeFile(project + "/" + name + ".txt", std::string(100, name));
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        // okUntil hands over the line for b.txt unanswered and with its bytes still unread, so the
        // loop starts with that line and then fetches each further one itself.
        for (std::string line = peer.okUntil("putFile /b.txt"); !line.starts_with("quit"); line = peer.line()) {
            size_t size = 0;
            // Skips the path and reads the size; %*s does not count as a result, hence the
            // comparison with 1. The bytes must be taken here, or the next call of line() would
            // read file contents as a command.
            if (std::sscanf(line.c_str(), "putFile %*s %zu", &size) == 1) peer.bytes(size);
            // Throwing ends the script, and finish() then returns this text in place of the
            // expected one.
            if (line.starts_with("burnSession")) throw std::runtime_error("a burn after a refused upload");
            peer.send(line.starts_with("putFile /b.txt") ? "ERR first refusal"
                      : line.starts_with("putFile /c.txt") ? "ERR second refusal"
                                                             : "OK ");
        }
    });
    ClientResult result = runClient(client(server, {"burn", project}));
    // This is the expected end, not a fault: the client hangs up without a quit, so the loop's
    // next peer.line() throws with this message. Any other text means that the script ended in a
    // different way.
    EXPECT_EQ(server.finish(), "the client closed the connection");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: first refusal\n");
}

// A file of 3 MiB is too large for one command, so the upload continues in further pieces. The
// script accepts the first, reads 1000 bytes of the second and closes, which leaves the client in
// the middle of sending.
TEST_F(ScriptedJob, AServerThatGoesAwayMidUploadEndsTheClientWithAConnectionError) {
    writeFile(project + "/big.bin", std::string(3 << 20, 'z'));
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("putFileContinue");
        peer.bytes(1000);
        peer.close();
    });
    ClientResult result = runClient(client(server, {"burn", project}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "qlnburn: the connection to the server was lost\n");
}

// The kind comes from the file's ending whatever its case, so one.WAV goes as wav. The second
// track has 1048586 bytes and shows the split: 1048576 in the first command and the remaining 10
// in a "putTrack continue".
TEST_F(ScriptedJob, AudioTracksGoAsTheirKindAndLongOnesContinue) {
    writeFile(project + "/one.WAV", std::string(1000, '1'));
    writeFile(project + "/two.mp3", std::string((1 << 20) + 10, '2'));
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("burnSession");
        writeTheDisc(peer);
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"audio", project + "/one.WAV", project + "/two.mp3", "--dao"}));
    ASSERT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> tracks;
    // setJoliet is let through the filter so that it would be noticed: it belongs to data discs
    // and must not turn up in the expected list.
    for (const std::string& line : server.peer().received)
        if (line.starts_with("putTrack") || line.starts_with("setDAO") || line.starts_with("setJoliet")) tracks.push_back(line);
    EXPECT_EQ(tracks, (std::vector<std::string>{"setDAO", "putTrack wav 1000", "putTrack mp3 1048576", "putTrack continue 10"}));
    EXPECT_EQ(server.peer().uploaded, std::string(1000, '1') + std::string((1 << 20) + 10, '2'));
}

TEST_F(ScriptedJob, AudioNeedsTheServersConverters) {
    writeFile(project + "/song.ogg", "ogg");
    ScriptedServer server([&](Peer& peer) {
        // The default features include ogg; this list leaves it out, so the server offers audio
        // discs and mp3 but cannot take the song.
        peer.greet({"audioCDSupport", "mp3"});
        // The greeting tells enough: no project is opened and no track is sent.
        peer.expectClosed();
    });
    ClientResult result = runClient(client(server, {"audio", project + "/song.ogg"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: this server does not convert ogg files: " + project + "/song.ogg\n");
    for (const std::string& line : server.peer().received) EXPECT_FALSE(line.starts_with("putTrack")) << line;
}

// A disc copy has no project and no upload, so its options are sent without a newSession before
// them. Options that shape a file system, such as setJoliet, must be absent as well.
TEST_F(ScriptedJob, CopySetsItsOptionsWithoutAProjectAndShowsWhereTheMasterGoes) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet({"copySupport"});
        std::string order = peer.okUntil("burnCopy");
        peer.send("HINT writer reserved");
        peer.send("INFO Please insert the master CD into the drive No. 2 (QLNSIM CDROM)!");
        peer.send("HINT cdrecord started");
        peer.send("HINT Track 01: 5 of 10");
        peer.send("OK cdrecord success");
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"copy", "--medium", "CD-R", "--copies", "2", "--verify", "--dummy"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> sent = server.peer().received;
    auto first = std::find(sent.begin(), sent.end(), "setMedium CD-R");
    ASSERT_NE(first, sent.end());
    // Compares everything from the first option to the end of the conversation, which also shows
    // that nothing was uploaded between the options and burnCopy.
    EXPECT_EQ(std::vector<std::string>(first, sent.end()),
              (std::vector<std::string>{"setMedium CD-R", "setCopies 2", "setVerify", "setCloseCD", "setLaserOff", "burnCopy", "quit"}));
    for (const std::string& line : sent) EXPECT_FALSE(line.starts_with("newSession")) << line;
    EXPECT_TRUE(contains(result.out, "Please insert the master CD into the drive No. 2 (QLNSIM CDROM)!")) << result.out;
    EXPECT_TRUE(contains(result.out, "\ncdrecord success\n")) << result.out;
}

// The default greeting does not list copySupport, and that is enough for the client to give up
// before it sends an order.
TEST_F(ScriptedJob, CopyNeedsAServerThatCopies) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.expectClosed();
    });
    ClientResult result = runClient(client(server, {"copy"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: this server copies no discs\n");
}

// The description is stored first and the session opened afterwards under the same escaped name,
// although no --project was given. The script reads these lines one by one with expect, so their
// order is fixed.
TEST_F(ScriptedJob, SavesTheProjectsDescriptionBeforeOpeningTheProjectUnderItsName) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        // okUntil matches only the start of the line, so the whole line with its escaped name is
        // compared here. A throw ends the script, and finish() returns the text.
        if (std::string line = peer.okUntil("saveProject"); line != "saveProject trip%20plan")
            throw std::runtime_error("the client sent <" + line + ">");
        peer.send("OK ");
        for (const std::string& line : std::vector<std::string>{"type data", "add " + project, "medium CD-R"}) {
            peer.expect(line);
            peer.send("OK ");
        }
        peer.expect("newSession trip%20plan");
        peer.send("OK ");
        peer.okUntil("burnSession");
        writeTheDisc(peer);
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"burn", project, "--medium", "CD-R", "-u", "ann", "--save", "trip plan"}),
                                    {{"QLNBURN_PASSWORD", "secret"}});
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
}

// The saved description takes the place of the command line: the kind of disc, the track and the
// medium all come from the server, while the track's bytes are read again from the local file.
TEST_F(ScriptedJob, BurnsASavedAudioProjectAgainFromItsTracks) {
    std::string track = project + "/tone.wav";
    // Five seconds of 16-bit stereo at 44100 Hz are 882000 bytes of samples, less than the 1048576
    // at which a track is split. The assertion stops the test when sox cannot make the file.
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "5", "sine", "440"}));
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        if (std::string line = peer.okUntil("loadProject"); line != "loadProject trip")
            throw std::runtime_error("the client sent <" + line + ">");
        // Each line of the description comes as a HINT, and the OK closes it.
        for (const std::string& line : std::vector<std::string>{"HINT type audio", "HINT add " + track, "HINT medium CD-RW", "OK "})
            peer.send(line);
        peer.expect("newSession trip");
        peer.send("OK ");
        peer.okUntil("burnSession");
        writeTheDisc(peer);
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"reburn", "trip", "-u", "ann"}), {{"QLNBURN_PASSWORD", "secret"}});
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string>& sent = server.peer().received;
    // No --medium was given, so this command can only stem from the description.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "setMedium CD-RW"), sent.end());
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& line) { return line.starts_with("putTrack wav "); }));
    EXPECT_EQ(server.peer().uploaded, readFile(track));
    EXPECT_TRUE(contains(result.out, "track 1: " + track + "\n")) << result.out;
}

// The description has a medium but no add line, so there is nothing to burn. The client finds this
// out by itself and reports an error, though the server answered OK.
TEST_F(ScriptedJob, ASavedProjectWithoutFilesIsRefused) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("loadProject");
        peer.send("HINT medium CD-R");
        peer.send("OK ");
    });
    ClientResult result = runClient(client(server, {"reburn", "empty", "-u", "ann"}), {{"QLNBURN_PASSWORD", "secret"}});
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qlnburn: the saved project empty describes no disc that qlnburn can burn\n");
}

// An OK without any HINT before it is a valid, empty list: the user gets a sentence and status 0,
// not silence or an error.
TEST_F(ScriptedJob, AnEmptyListOfProjectsSaysSo) {
    ScriptedServer server([&](Peer& peer) {
        peer.greet();
        peer.okUntil("listProjects");
        peer.send("OK ");
        quit(peer);
    });
    ClientResult result = runClient(client(server, {"projects"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "no saved projects\n");
}

TEST_F(ScriptedJob, FollowsEveryWriterOfACopiesJobOnTheStatusPage) {
    // The page shows the second writer at 45% until the client has read it once.
    std::mutex lock;
    // Holds the script back until the client has fetched the page. Without this wait the job could
    // end before any request came, and the second writer's progress would never be seen.
    std::condition_variable read;
    // Written by the page function and read by the script, which run on different threads, so both
    // hold lock. These variables stand before the server because its threads use them by reference
    // and must not outlive them.
    int pagesRead = 0;
    auto row = [](int number, const std::string& state, const std::string& detail) {
        std::string cell = "<td>";
        return "<tr>" + cell + std::to_string(number) + "</td>" + cell + "SIM DRIVE</td>" + cell + "CD-R</td>" + cell + state +
               "</td>" + cell + detail + "</td></tr>";
    };
    auto page = [&](const std::string& request) {
        std::lock_guard<std::mutex> guard(lock);
        ++pagesRead;
        read.notify_all();
        if (!request.starts_with("GET /status.html ")) return std::string("?");
        return "<table>" + row(1, "<b>writing</b> (cdrecord)", "&nbsp;80%") + row(2, "<b>writing</b> (cdrecord)", "&nbsp;45%") +
               row(3, "free", "&nbsp;") + "</table>";
    };
    ScriptedServer server(
        [&](Peer& peer) {
            peer.greet();
            peer.okUntil("burnSession");
            peer.send("HINT writer reserved");
            peer.send("HINT cdrecord started");
            // A unique_lock, because wait_for has to release the mutex while it sleeps; otherwise
            // the page function could not count its request. The predicate also covers a page that
            // was read before the wait began.
            std::unique_lock<std::mutex> guard(lock);
            if (!read.wait_for(guard, std::chrono::seconds(20), [&] { return pagesRead > 0; }))
                throw std::runtime_error("the client did not read the status page");
            // Frees the page function again, so that the client can go on reading the page while
            // the script sends the rest.
            guard.unlock();
            writeTheDisc(peer);
            quit(peer);
        },
        page);
    ClientResult result = runClient(client(server, {"burn", project, "--copies", "2"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.err;
    // The page's cells become plain text: the tags around "writing" are dropped and the &nbsp;
    // before the number is gone.
    EXPECT_TRUE(contains(result.out, "\nwriter 1 (SIM DRIVE) writing (cdrecord) 80%\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\nwriter 2 (SIM DRIVE) writing (cdrecord) 45%\n")) << result.out;
    // The third row is a free writer, which has no part in the job.
    EXPECT_FALSE(contains(result.out, "writer 3")) << result.out;
}
