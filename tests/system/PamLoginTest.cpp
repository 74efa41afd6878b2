// Logins with the PAM setting on, through the real root gate and libpam:
// pam_wrapper points the gate's PAM at a private service file whose module,
// pam_matrix, checks a password file of the test's own, and nss_wrapper gives
// it a private user database, so no system account is needed.
#include "ProjectClient.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qlntest;

namespace {

// The accounts the gate's PAM knows: alice is an ordinary user, sysop a
// system account below the default minimum uid; both have passwords.
class PamWorld {
public:
    PamWorld() : dir(makeTempDir("qln-pam")) {
        std::filesystem::create_directories(dir + "/pam.d");
        std::string module = std::string(QLN_PAM_MATRIX) + " passdb=" + dir + "/passdb";
        writeFile(dir + "/pam.d/quillon", "auth required " + module + "\naccount required " + module + "\n");
        writeFile(dir + "/pam.d/other", "auth required pam_deny.so\naccount required pam_deny.so\n");
        writeFile(dir + "/passdb", "alice:wonderland:quillon\nsysop:letmein:quillon\n");
        writeFile(dir + "/passwd",
                  "alice:x:1500:1500::/nonexistent:/bin/false\nsysop:x:500:500::/nonexistent:/bin/false\n");
        writeFile(dir + "/group", "alice:x:1500:\nsysop:x:500:\n");
        // The wrappers are preloaded into the gate alone; a sanitizer build
        // of it must accept a library before its own runtime, and cannot load
        // libpam with RTLD_DEEPBIND (pam_wrapper's switch for that carries
        // uid_wrapper's name).
        writeFile(gate(),
                  "#!/bin/sh\n"
                  "export LD_PRELOAD='" QLN_PAM_WRAPPER " " QLN_NSS_WRAPPER "' PAM_WRAPPER=1 UID_WRAPPER_DISABLE_DEEPBIND=1 PAM_WRAPPER_SERVICE_DIR='" +
                      dir + "/pam.d' NSS_WRAPPER_PASSWD='" + dir + "/passwd' NSS_WRAPPER_GROUP='" + dir +
                      "/group' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n"
                      "exec '" + binDir() + "/QlnrootGate' \"$@\"\n",
                  0755);
    }
    ~PamWorld() { removeTree(dir); }
    std::string gate() const { return dir + "/gate"; }
    // Lines "user:password:service" in place of the directory's passwords.
    void setPasswords(const std::string& lines) const { writeFile(dir + "/passdb", lines); }

private:
    std::string dir;
};

class PamLogin : public ::testing::Test {
protected:
    PamWorld pam;
    Daemon daemon{DaemonOptions{.settings = {{"anonymousUse", "off"},
                                             {"PAM", "on"},
                                             {"rootGatePath", pam.gate()},
                                             {"debug", "PAM4Quillon"}}}};

    // The login's reply, and whether the connection then counts as logged in.
    std::pair<std::string, bool> login(const std::string& user, const std::string& password) {
        ProjectClient client(daemon);
        std::string reply = client.reply("login " + user + " " + password);
        return {reply, client.reply("noop") == "OK "};
    }
};

TEST_F(PamLogin, OnlyAnOrdinaryAccountWithItsPasswordGetsIn) {
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"alice", "wonderland", true},
        {"alice", "wrong", false},
        {"bob", "wonderland", false},
        {"sysop", "letmein", false},  // the right password, but a system account
        {"authenticated", "x", false},
    };
    for (const Case& c : cases) {
        auto [reply, loggedIn] = login(c.user, c.password);
        EXPECT_EQ(reply, c.accepted ? "OK LOGIN completed" : "ERR Could not authenticate with PAM") << c.user;
        EXPECT_EQ(loggedIn, c.accepted) << c.user;
    }
    std::string log = daemon.output();
    EXPECT_NE(log.find("<alice> xxxx"), std::string::npos);
    // The system account's password is not even tried.
    EXPECT_NE(log.find("QlnrootGate: account not permitted"), std::string::npos);
    for (const char* password : {"wonderland", "letmein"}) EXPECT_EQ(log.find(password), std::string::npos) << password;
}

TEST_F(PamLogin, MinimumUidComesFromTheRootSettingsFile) {
    std::ofstream(daemon.dir("config") + "/config-root", std::ios::app) << "PAMminimumUid = 400\n";
    EXPECT_EQ(login("sysop", "letmein").first, "OK LOGIN completed");
    EXPECT_EQ(login("sysop", "wrong").first, "ERR Could not authenticate with PAM");
    // In the main settings file, which the daemon's own user may change, it counts for nothing.
    std::ofstream(daemon.dir("config") + "/config-root", std::ios::trunc);
    std::ofstream(daemon.dir("config") + "/config", std::ios::app) << "PAMminimumUid=400\n";
    EXPECT_EQ(login("sysop", "letmein").first, "ERR Could not authenticate with PAM");
}

// Servers whose PAM asks one directory of the lab (here one password file
// for both, as sssd gives every machine the same LDAP users) share its
// accounts: a login works on each, and a password changed in the directory
// changes on all of them at once, as no server keeps a copy.
TEST(PamSharedAccounts, ServersOnOneDirectoryKnowTheSameUsersAndPasswords) {
    PamWorld lab;
    DaemonOptions options{.settings = {{"anonymousUse", "off"},
                                       {"PAM", "on"},
                                       {"rootGatePath", lab.gate()},
                                       {"loginFailureDelay", "0"}}};
    Daemon first(options), second(options);
    auto login = [](const Daemon& server, const std::string& password) {
        ProjectClient client(server);
        return client.reply("login alice " + password);
    };
    for (const Daemon* server : {&first, &second}) EXPECT_EQ(login(*server, "wonderland"), "OK LOGIN completed");
    lab.setPasswords("alice:lookingglass:quillon\n");
    for (const Daemon* server : {&first, &second}) {
        EXPECT_EQ(login(*server, "wonderland"), "ERR Could not authenticate with PAM");
        EXPECT_EQ(login(*server, "lookingglass"), "OK LOGIN completed");
    }
}

}  // namespace
