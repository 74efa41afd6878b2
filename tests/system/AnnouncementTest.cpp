// The daemon announces itself to avahi: the service file it writes at start
// into avahiServiceDir names its port and the media its writers write.
#include "tools/fixture/DaemonFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qlntest;

namespace {

// The whole expected text, with only the port and the media list put in, so the tests compare the
// file character by character and a changed line or space fails them.
std::string serviceFile(int port, const std::string& media) {
    return "<?xml version=\"1.0\" standalone=\"no\"?>\n"
           "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
           "<!-- Written by Quillon at every start and reload of its settings. -->\n"
           "<service-group>\n"
           "  <name replace-wildcards=\"yes\">Quillon on %h</name>\n"
           "  <service>\n"
           "    <type>_quillon._tcp</type>\n"
           "    <port>" + std::to_string(port) + "</port>\n"
           "    <txt-record>txtvers=1</txt-record>\n"
           "    <txt-record>media=" + media + "</txt-record>\n"
           "  </service>\n"
           "</service-group>\n";
}

struct stat statOf(const std::string& path) {
    // Zeroed first, so for a path that can't be read the mode and inode come back as 0 and not as
    // leftover stack bytes.
    struct stat status{};
    stat(path.c_str(), &status);
    return status;
}

}  // namespace

TEST(Announcement, TheServiceFileNamesThePortAndEveryMediumAWriterWrites) {
    TempDir avahi("qln-avahi");
    // The file carries one merged list for both drives. CD-R, which both can write, appears once,
    // and the rewritable DVD-RW and DVD+RW are listed although the options name only DVD-R and
    // DVD+R.
    Daemon daemon(DaemonOptions{.settings = {{"avahiServiceDir", avahi.path()}},
                                .drives = {"--reads CD:48 --writes CD-R:48,CD-RW:24",
                                           "--reads CD:48,DVD:16 --writes CD-R:24,DVD-R:16,DVD+R:16,BD-R:12"}});
    std::string path = avahi.path() + "/quillon.service";
    EXPECT_EQ(readFile(path), serviceFile(daemon.port(), "CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R"));
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u) << "avahi reads it as its own user";
    EXPECT_TRUE(daemon.waitForOutput("The server is announced through " + path + " on port " + std::to_string(daemon.port()) +
                                              " with the media CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R"))
        << daemon.output();
}

TEST(Announcement, AFileMadeForTheDaemonIsWrittenOverInPlace) {
    // As the package makes it in a directory that only root may change.
    TempDir avahi("qln-avahi");
    std::string path = avahi.path() + "/quillon.service";
    // Longer than the service file, so writing over it without cutting it off would leave a tail
    // of # characters and fail the comparison. The mode 0640 differs from the 0644 of a newly made
    // file, which shows whether the old one was kept.
    writeFile(path, std::string(3000, '#'), 0640);
    ino_t made = statOf(path).st_ino;
    Daemon daemon(DaemonOptions{.settings = {{"avahiServiceDir", avahi.path()}}});
    EXPECT_EQ(readFile(path), serviceFile(daemon.port(), "CD-R,CD-RW"));
    // An equal inode rules out a new file renamed over the old one.
    EXPECT_EQ(statOf(path).st_ino, made);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
}

TEST(Announcement, AServerThatCannotWriteItRunsUnannounced) {
    TempDir top("qln-avahi");
    // Neither directory of this path exists below the temporary one.
    std::string missing = top.path() + "/avahi/services";
    Daemon daemon(DaemonOptions{.settings = {{"avahiServiceDir", missing}}});
    EXPECT_TRUE(daemon.waitForOutput("The server is not announced: there is no directory " + missing + " (is avahi-daemon installed?)"))
        << daemon.output();
    // The greeting proves that the daemon went on to serve clients after the failed announcement.
    Client client(daemon.port());
    EXPECT_EQ(client.greeting().back().substr(0, 2), "OK");
}
