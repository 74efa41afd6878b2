// The daemon's side of the PAM check, against stand-in gate programs that
// answer in each way the check must tell apart.
#include "AccountsDir.h"

#include "accounts/Pam.h"
#include "tests/common/Failure.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using qlntest::messageOf;

namespace {

class GateAnswer : public accountstest::AccountsDir {
protected:
    // Some gates here end without reading their input; with SIGPIPE ignored, a write to their
    // closed pipe returns an error instead of killing the test process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // A gate program made of a shell script body.
    std::string gate(const std::string& body) {
        std::string path = dir + "/gate";
        // The temporary stream closes at the end of this statement, so the script is whole and no
        // longer open for writing when it is executed. A second call in one test overwrites the
        // same file.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

// Neither half is enough: the third case prints the word but exits with 1, the fourth exits with 0
// without it, and both get the same message.
TEST_F(GateAnswer, ConfirmsOnlyTheWordAndResultZeroTogether) {
    struct Case {
        const char* body;
        const char* failure;  // nullptr: confirmed
    } cases[] = {
        {"cat >/dev/null; echo 'QlnrootGate: authenticated'", nullptr},
        {"cat >/dev/null; echo before; echo 'user is authenticated here'; echo after", nullptr},
        {"cat >/dev/null; echo 'QlnrootGate: authenticated'; exit 1", "Could not authenticate with PAM"},
        {"cat >/dev/null; echo 'QlnrootGate: fine'", "Could not authenticate with PAM"},
        {"exit 0", "Could not authenticate with PAM"},
        {"echo authenticated; kill -9 $$", "Could not authenticate with PAM"},
    };
    for (const Case& c : cases) {
        std::string path = gate(c.body);
        EXPECT_EQ(messageOf([&] { authenticatePAM(String(path), "alice", "secret"); }),
                  c.failure ? c.failure : "no failure")
            << c.body;
    }
    EXPECT_EQ(messageOf([&] { authenticatePAM(String(dir + "/missing"), "alice", "secret"); }),
              "Could not authenticate with PAM");
}

TEST_F(GateAnswer, GateGetsTheNameAndPasswordLinesAndNothingElse) {
    std::string path = gate("cat > '" + dir + "/input'; echo authenticated");
    authenticatePAM(String(path), "alice", "my secret");
    EXPECT_EQ(qlntest::readFile(dir + "/input"), "alice\nmy secret\n");
}

TEST_F(GateAnswer, SilentGateTimesOut) {
    // exec lets sleep take over the shell's own process, so no separate child is left holding the
    // pipes when the one-second limit passes.
    std::string path = gate("exec sleep 600");
    EXPECT_EQ(messageOf([&] { authenticatePAM(String(path), "alice", "secret", 1); }), "timeout");
}

TEST_F(GateAnswer, LineBreaksInNameOrPasswordNeverReachTheGate) {
    // The marker is made before the gate reads anything, so its absence at the end shows that the
    // gate was not started at all, not merely that it refused.
    std::string path = gate("touch '" + dir + "/started'; cat >/dev/null; echo authenticated");
    for (auto login : {std::pair{"alice\nsecret", "x"}, {"alice", "pw\nmore"}, {"", "secret"}})
        EXPECT_EQ(messageOf([&] { authenticatePAM(String(path), login.first, login.second); }),
                  "Could not authenticate with PAM")
            << login.first;
    EXPECT_FALSE(std::filesystem::exists(dir + "/started"));
}

}  // namespace
