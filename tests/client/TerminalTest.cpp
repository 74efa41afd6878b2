// The client on a terminal: bars in place of lines, and a refused disc put
// to the user as a question.
#include "ClientProcess.h"
#include "ScriptedServer.h"
#include "tools/fixture/DaemonFixture.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace qlntest;

namespace {
// Plays the server's side by script while the client runs on a terminal. The 3 MiB file is what
// the upload bar counts as 3.0 MB.
class OnATerminal : public ::testing::Test {
protected:
    OnATerminal() { writeFile(project + "/data.bin", std::string(3 << 20, 'd')); }
    ~OnATerminal() override { removeTree(project); }

    // Answers up to burnSession, then refuses the disc without ending the burn, and hands the
    // conversation to afterRefusal. Capturing by value copies that function into the script, so
    // the caller's temporary may be gone by the time it runs.
    ScriptedServer refusingServer(const std::function<void(Peer&)>& afterRefusal) {
        return ScriptedServer([=](Peer& peer) {
            peer.greet();
            peer.okUntil("burnSession");
            peer.send("HINT writer reserved");
            peer.send("901 CD-R expected, DVD+RW found -> eject");
            afterRefusal(peer);
        });
    }

    std::string project = makeTempDir("qlnburn-terminal");
};
}  // namespace

TEST_F(OnATerminal, DrawsBarsAndTakesTheDiscWhenTheUserSaysYes) {
    ScriptedServer server = refusingServer([](Peer& peer) {
        peer.expect("setAcceptMedium");
        peer.send("HINT cdrecord started");
        peer.send("HINT Track 01: 2 of 4");
        peer.send("OK cdrecord success");
        peer.expect("quit");
        peer.send("OK ");
    });
    // The last argument puts the client on a terminal; --plain is left out, since the bars and the
    // question are what is tested.
    ClientProcess burn({"--port", std::to_string(server.port()), "burn", project, "--medium", "CD-R"}, {}, true);
    // The answer is typed once the question is on the screen; an ASSERT, because the rest has no
    // meaning without it.
    ASSERT_TRUE(burn.waitForOutput("Take this disc anyway? [y/N] "));
    burn.type("y\n");
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(result.status, 0) << result.out;
    // The upload bar is redrawn in place up to its end, then the writing bar follows.
    EXPECT_NE(result.out.find("\r\x1b[Kuploading       ["), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("] 100% 3.0 of 3.0 MB"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\r\x1b[Kwriting         ["), std::string::npos) << result.out;
    // 2 of 4 is 50 percent, padded to three places like the 100 above, hence the two spaces.
    EXPECT_NE(result.out.find("]  50% 2 of 4 MB"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("taking the disc"), std::string::npos) << result.out;
}

TEST_F(OnATerminal, ANoKeepsTheJobWaitingUntilCtrlC) {
    ScriptedServer server = refusingServer([](Peer& peer) {
        // No acceptance may come before the cancel.
        peer.expect("cancel");
        peer.send("ERR reservation cancelled");
    });
    ClientProcess burn({"--port", std::to_string(server.port()), "burn", project, "--medium", "CD-R"}, {}, true);
    ASSERT_TRUE(burn.waitForOutput("Take this disc anyway? [y/N] "));
    burn.type("n\n");
    // Waiting for this line makes sure the "n" was taken before the signal, so the cancel comes
    // from Ctrl-C.
    ASSERT_TRUE(burn.waitForOutput("waiting for another disc (Ctrl-C cancels)"));
    burn.signal(SIGINT);
    ClientResult result = burn.wait();
    EXPECT_EQ(server.finish(), "");
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a program ended by that
    // signal.
    EXPECT_EQ(result.status, 130);
    // The terminal turns the newline into \r\n on output.
    EXPECT_TRUE(result.out.ends_with("qlnburn: cancelled: reservation cancelled\r\n")) << result.out;
}
