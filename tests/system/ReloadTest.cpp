/*
 * Starts daemons whose settings make the tool and directory checks pass or fail, and compares what
 * the log and a connecting client then show. A check's result is read in two places: the log names
 * the exact reason, while the last greeting line is either "OK connected" or a general
 * configuration error. The last test also changes the settings of a running daemon and makes it
 * reload through the web editor. Tests that need root or installed tools skip themselves where
 * these are absent.
 */
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/SimulatedDrives.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace qlntest;

TEST(Reload, OutsideSimulationEveryCheckRunsWithTheSimulatorUnderTheRealNames) {
    if (geteuid() != 0) GTEST_SKIP() << "outside simulation the tools must be set-user-id root unless the daemon is root";
    for (const char* tool : {"/usr/bin/mpg123", "/usr/bin/ogg123", "/usr/bin/sox"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    SimulatedDrives drives;
    // Two writers, so the DVD types appear twice in the hint below and the log must say "writers =
    // 2".
    drives.control("create");
    drives.control("create");
    std::string sim = binDir() + "/sim/";
    // With simulation off the daemon uses the ordinary path settings, so the DVD tools are pointed
    // at the simulator's programs and the devices are listed by hand.
    DaemonOptions options = drives.daemonOptions({
        {"simulation", "off"},
        {"cdrdao", "on"},
        {"MP3decoding", "on"},
        {"oggDecoding", "on"},
        {"dvd+rw-formatPath", sim + "dvd+rw-format"},
        {"growisofsPath", sim + "growisofs"},
        {"verifyPath", binDir() + "/Qlnverify"},
        {"devices", "(0,0,0 " + drives.dir() + "/drive0-0-0.dev) (0,1,0 " + drives.dir() + "/drive0-1-0.dev)"},
    });
    Daemon daemon(options);
    Client client(daemon.port());
    std::vector<std::string> greeting = client.greeting();
    // Fatal, since the hints and log lines below mean little after a refused greeting; the log is
    // printed to show which check failed.
    ASSERT_EQ(greeting.back(), "OK connected") << daemon.output();
    std::vector<std::string> hints = hintsOf(greeting);
    // Each writer adds the DVD types it writes.
    EXPECT_NE(std::find(hints.begin(), hints.end(), "DVD-R DVD-RW DVD+R DVD+RW DVD-R DVD-RW DVD+R DVD+RW"), hints.end());

    std::string log = daemon.output();
    // Each fragment is searched for from the start of the log, so this proves that the step was
    // logged, not in which order.
    for (const char* step : {"reload started", "directory spoolDir = ", "cdrdao = " , "cdrecord = ",
                             "dvd+rw-format = ", "dvd+rw-mediainfo = ", "growisofs = ", "mkisofs = ", "mpg123 = ",
                             "ogg123 = ", "sox = ", "setScheduler = ", "verify = ", "mkisofs version: ",
                             " for the resmgr patch", "writers = 2", "-prepareDevice"})
        EXPECT_NE(log.find(step), std::string::npos) << step;
    EXPECT_EQ(log.find(" L1 reload failed: "), std::string::npos) << log;
}

TEST(Reload, AFailedCheckIsLoggedAndRefusesEveryCommandClient) {
    struct Case {
        DaemonOptions options;
        std::string logged;
    };
    const Case cases[] = {
        {DaemonOptions{.settings = {{"cdrecordSimulationPath", "/nonexistent/cdrecord"}}},
         "reload failed: The tool cdrecord (/nonexistent/cdrecord) does not exist"},
        {DaemonOptions{.drives = {}}, "reload failed: Cannot autodetect a writer."},
        // A bad line stays the problem shown; the failed check is logged all the same.
        {DaemonOptions{.settings = {{"noSuchSetting", "1"}, {"spoolDir", "/nonexistent/spool"}}},
         "reload failed: spoolDir /nonexistent/spool does not exist"},
    };
    // A fresh daemon for each case, so a logged failure can only come from that case's settings.
    // The greeting is the same for all three; only the log tells them apart.
    for (const Case& c : cases) {
        Daemon daemon(c.options);
        Client client(daemon.port());
        EXPECT_TRUE(client.greeting().back().starts_with("ERR Server Configuration Error - see http://")) << c.logged;
        EXPECT_NE(daemon.output().find(c.logged), std::string::npos) << daemon.output();
    }
}

TEST(Reload, DebiansCdrecordIsNoOriginalOne) {
    if (geteuid() != 0) GTEST_SKIP() << "outside simulation the tools must be set-user-id root unless the daemon is root";
    if (access("/usr/bin/wodim", X_OK) != 0) GTEST_SKIP() << "needs wodim";
    // The DVD tools and the verifier come from the build directory, which leaves wodim as the tool
    // under test.
    Daemon daemon(DaemonOptions{.settings = {{"simulation", "off"}, {"cdrecordInternalPath", "/usr/bin/wodim"},
                                             {"dvd+rw-formatPath", binDir() + "/sim/dvd+rw-format"},
                                             {"growisofsPath", binDir() + "/sim/growisofs"}, {"verifyPath", binDir() + "/Qlnverify"}}});
    EXPECT_TRUE(daemon.waitForOutput("reload failed: no original cdrecord")) << daemon.output();
}

// A script a client had uploaded, its mode 755 kept in the spool, once ran as
// the daemon's user on the next MP3 track when mpg123Path named it.
TEST(Reload, AToolInTheSpoolIsRefusedAndNeverRun) {
    if (access("/usr/bin/mpg123", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/mpg123";
    // The daemon starts with an acceptable mpg123, because with a failed check it would refuse the
    // client that has to upload the script.
    Daemon daemon(DaemonOptions{.settings = {{"MP3decoding", "on"}, {"mpg123Path", "/usr/bin/mpg123"}}});
    copyWebPages(daemon);
    writeFile(daemon.dir("config") + "/password", "RIGHTPW", 0600);
    // The uploaded script does nothing but create this file, so its existence would prove that the
    // script ran.
    std::string marker = daemon.root() + "/ran";
    std::string script;
    addAccount(daemon, "mallory", "pw");
    {
        // A logged-in client's project stays in the spool after it has gone.
        ProjectClient client(daemon, "mallory", "pw");
        ASSERT_EQ(client.reply("newSession tools"), "OK ");
        ASSERT_EQ(client.putFile("run.sh", "#!/bin/sh\ntouch " + marker + "\n", "755"), "OK file stored");
        // Searches the whole spool, so the test does not depend on where a session's files are
        // kept.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(daemon.dir("spool")))
            if (entry.path().filename() == "run.sh") script = entry.path();
        ASSERT_FALSE(script.empty());
        // The script must be executable, or the tool could be refused for that reason instead of
        // its place.
        ASSERT_EQ(access(script.c_str(), X_OK), 0);
    }
    // As an administrator would name it, in the root settings file.
    std::string rootFile = daemon.dir("config") + "/config-root";
    std::string rootSettings = readFile(rootFile);
    // 26 is the length of "mpg123Path=/usr/bin/mpg123": 10 for the name, 1 for the equals sign, 15
    // for the path. If the setting were not written exactly so, find would give npos and replace
    // would throw.
    writeFile(rootFile, rootSettings.replace(rootSettings.find("mpg123Path=/usr/bin/mpg123"), 26, "mpg123Path=" + script));
    // Remembers where the log ends now, so a failure prints only what the reload added.
    size_t mark = daemon.output().size();
    // Saving a setting in the editor makes the running daemon reload, and so check the path just
    // written to the root settings file.
    editorPost(daemon.port(), "/config/server.html", "password=RIGHTPW&historyLength=11");
    EXPECT_TRUE(daemon.waitForOutput("reload failed: The tool mpg123 (" + script + ") cannot be trusted: it lies in spoolDir " +
                                     daemon.dir("spool")))
        << daemon.output().substr(mark);
    Client client(daemon.port());
    EXPECT_TRUE(client.greeting().back().starts_with("ERR Server Configuration Error - see http://"));
    Answer page = get(daemon.port(), "/status.html");
    EXPECT_TRUE(page.has("cannot be trusted: it lies in spoolDir")) << page.body;
    EXPECT_TRUE(page.has("<a href=\"/config/error/untrustedTool.html\">"));
    // The status page links to this explanation, so the page must really be served.
    EXPECT_EQ(get(daemon.port(), "/config/error/untrustedTool.html").statusLine(), "HTTP/1.0 200 OK");
    // Checked last, after the reload, a new connection and the page requests have all had their
    // chance to start the script.
    EXPECT_FALSE(std::filesystem::exists(marker));
}
