// A real browser loads the status page of a server whose writer is busy: the
// rendered page shows the writer's row with its state.
#include "ProjectClient.h"
#include "tools/fixture/DaemonFixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qlntest;

namespace {

// Headless Chromium with a fresh profile and nothing that reaches out of the machine.
std::vector<std::string> chromium(const std::string& profile, std::vector<std::string> arguments) {
    std::vector<std::string> words = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                      "--user-data-dir=" + profile};
    // Its sandbox refuses to start as root.
    if (::geteuid() == 0) words.push_back("--no-sandbox");
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

TEST(Browser, TheStatusPageShowsABusyWriter) {
    DaemonOptions options;
    options.settings = {{"anonymousUse", "on"}, {"ejectOnReservation", "off"}, {"ejectOnDone", "off"}};
    Daemon daemon(options);
    std::filesystem::copy(QLN_TEST_SOURCE_DIR "/share/http", daemon.dir("http"), std::filesystem::copy_options::recursive);
    daemon.simulator("insert 0 CD-R");
    daemon.simulator("fault 0 hold-verify");

    ProjectClient client(daemon);
    ASSERT_EQ(client.reply("newSession browser"), "OK ");
    ASSERT_EQ(client.putFile("readme.txt", "read me\n"), "OK file stored");
    ASSERT_EQ(client.reply("setVerify"), "OK ");
    client.client.send("burnSession");
    // The verify waits for the simulator's release: the writer stays busy while the browser looks.
    std::optional<std::string> line;
    while ((line = client.client.readLine()) && *line != "HINT verifying") ASSERT_FALSE(isFinal(*line)) << *line;
    ASSERT_TRUE(line) << daemon.output();

    TempDir work("qln-browser");
    std::string url = "http://127.0.0.1:" + std::to_string(daemon.port()) + "/status.html";
    std::string dom = work.path() + "/dom.html";
    ASSERT_TRUE(runTool(chromium(work.path() + "/profile", {"--dump-dom", url}), "", dom));
    std::string page = readFile(dom);
    EXPECT_NE(page.find("<h1>Server status</h1>"), std::string::npos) << page;
    size_t row = page.find("<td bgcolor=\"#FFFFFF\">1</td>");
    ASSERT_NE(row, std::string::npos) << page;
    std::string writerRow = page.substr(row, page.find("</tr>", row) - row);
    EXPECT_NE(writerRow.find(">verifying</td>"), std::string::npos) << writerRow;
    EXPECT_NE(writerRow.find("CD-R"), std::string::npos) << writerRow;

    std::string picture = work.path() + "/status.png";
    ASSERT_TRUE(runTool(chromium(work.path() + "/profile2", {"--screenshot=" + picture, "--window-size=1100,1300", url})));
    EXPECT_EQ(readFile(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // For a look by eye: QLN_STATUS_SCREENSHOT names where to keep it.
    if (const char* keep = std::getenv("QLN_STATUS_SCREENSHOT"))
        std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);

    daemon.simulator("release 0");
    EXPECT_TRUE(client.client.greeting().back().starts_with("OK")) << daemon.output();
}
