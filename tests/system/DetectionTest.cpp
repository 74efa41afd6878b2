/*
 * Starts the daemon on drives made by the simulator and checks what it makes of them, through the
 * hints of the client's greeting, the replies to setMedium and the daemon's own output, with
 * device settings that change single speeds.
 */
#include "ProjectClient.h"

#include <gtest/gtest.h>
#include <regex>

using namespace qlntest;

namespace {
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
}  // namespace

TEST(Detection, TwoSimulatedWritersAreAnnouncedWithTheirMediaAndSpeeds) {
    // The first drive's list of writable media holds only CD-R and CD-RW, so the DVD hint checked
    // below can only stem from the second drive, which keeps the simulator's defaults.
    Daemon daemon(DaemonOptions{.settings = {{"device.QLNSIMFAST-1.CD-R", "16"}},
                                .drives = {"--model SLOW --reads CD:24 --writes CD-R:24,CD-RW:10", "--model FAST"}});
    Client client(daemon.port());
    std::vector<std::string> greeting = client.greeting();
    ASSERT_EQ(greeting.back(), "OK connected") << daemon.output();
    std::vector<std::string> hints = hintsOf(greeting);
    EXPECT_TRUE(has(hints, "maxSpeed 16"));
    EXPECT_TRUE(has(hints, "DVD-R DVD-RW DVD+R DVD+RW"));
    EXPECT_TRUE(has(hints, "copySupport"));

    std::string log = daemon.output();
    EXPECT_NE(log.find("writers = 2"), std::string::npos);
    EXPECT_EQ(log.find(" L1 reload failed: "), std::string::npos);
    // The faster writer comes first.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(writer = \[0,1,0\], writerRawDevice = \[/dev/(scd|sr)1\]\n(.*\n)?.*writer = \[0,0,0\])")))
        << log;
    EXPECT_NE(log.find("CD-writer used: \"QLNSIM FAST 1.00\""), std::string::npos);
}

TEST(Detection, ASpeedSetToZeroTakesTheMediumFromTheWriter) {
    // The one empty argument text still makes one drive, with the simulator's default model and
    // media; an empty list would make none.
    Daemon daemon(DaemonOptions{.settings = {{"device.QLNSIMDVDRWSIM-1-1.DVD+R", "0"}, {"device.QLNSIMDVDRWSIM-1-1.DVD+RW", "0"}},
                                .drives = {""}});
    Client client(daemon.port());
    std::vector<std::string> hints = hintsOf(client.greeting());
    EXPECT_TRUE(has(hints, "DVD-R DVD-RW")) << daemon.output();
    // No disc is inserted, so setMedium has to answer from the writer's media alone.
    EXPECT_EQ(client.reply("setMedium DVD+R"), "ERR No DVD+R writer available!");
    EXPECT_EQ(client.reply("setMedium DVD-R"), "OK ");
}
