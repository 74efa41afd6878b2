#include "ProjectClient.h"
#include "tools/fixture/SmallFileSystem.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace qlntest;
namespace fs = std::filesystem;

namespace {
// The daemon's spool on a tmpfs of its own, which the test fills.
class FullSpool : public ::testing::Test {
protected:
    void start(int megabytes, int inodes) {
        spool = std::make_unique<SmallFileSystem>("qlnfull", megabytes, inodes);
        if (!spool->mounted()) GTEST_SKIP() << spool->failure();
        fs::create_directories(spool->dir() + "/projects");
        daemon = std::make_unique<Daemon>(DaemonOptions{.settings = {{"anonymousUse", "on"},
                                                                     {"spoolDir", spool->dir()},
                                                                     {"reservedMBytes", "0"},
                                                                     {"maxMBytesPerSession", "100"},
                                                                     {"projectsDir", spool->dir() + "/projects"}}});
        for (const char* name : {"bob", "carol"}) addAccount(*daemon, name, "pw");
    }
    std::string project(const std::string& name) const { return spool->dir() + "/" + name; }
    // Uses up the inodes with empty files outside every project.
    void useUpInodes() {
        fs::create_directories(spool->dir() + "/filler");
        for (;; ++fillers) {
            int fd = open((spool->dir() + "/filler/" + std::to_string(fillers)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) break;
            close(fd);
        }
    }
    // Uses up the blocks with a file outside every project.
    void useUpBlocks() {
        int fd = open((spool->dir() + "/filler.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::string block(65536, 'f');
        for (ssize_t n = 0; n >= 0;) n = write(fd, block.data(), block.size());
        for (ssize_t n = 0; n >= 0;) n = write(fd, block.data(), 1);
        close(fd);
    }
    // Every file below the spool that a killed or failed upload left half.
    std::vector<std::string> partialFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(spool->dir()))
            if (entry.path().string().ends_with(".Quillon-upload")) found.push_back(entry.path());
        return found;
    }

    int fillers = 0;
    std::unique_ptr<SmallFileSystem> spool;
    std::unique_ptr<Daemon> daemon;
};
}  // namespace

// A failed re-upload once left 46 MB of itself under the name of the
// acknowledged file, and a failed first upload a 0-byte file under its name.
TEST_F(FullSpool, AFailedUploadLeavesTheNameAsItWas) {
    start(4, 1000);
    if (IsSkipped()) return;
    ProjectClient bob(*daemon, "bob", "pw");
    ASSERT_EQ(bob.reply("newSession disc"), "OK ");
    std::string acknowledged(1 << 20, 'g');
    ASSERT_EQ(bob.putFile("g", acknowledged), "OK file stored");
    std::string tooBig(6 << 20, 'n');
    EXPECT_EQ(bob.putFile("g", tooBig), "ERR out of disk space");
    EXPECT_EQ(bob.putFile("new/h", tooBig), "ERR out of disk space");
    EXPECT_EQ(bob.reply("putFileStart g"), "OK file created");
    EXPECT_EQ(bob.upload("putFileContinue " + std::to_string(tooBig.size()), tooBig), "ERR out of disk space");
    EXPECT_EQ(bob.reply("putFileEnd 644 0"), "OK file closed");
    EXPECT_TRUE(readFile(project("bob-disc/track001/g")) == acknowledged);
    EXPECT_FALSE(fs::exists(project("bob-disc/track001/new")));
    EXPECT_EQ(partialFiles(), std::vector<std::string>{});
    // The space of the failed uploads is free again.
    EXPECT_EQ(bob.putFile("after", std::string(2 << 20, 'a')), "OK file stored");
    EXPECT_EQ(bob.reply("closeSession"), "OK ");
    EXPECT_EQ(bob.hints("getSessionInfo disc"), (std::vector<std::string>{"files 2", "tracks 1"}));
}

TEST_F(FullSpool, OutOfInodesFreesAnOldProjectThenSaysSo) {
    start(16, 200);
    if (IsSkipped()) return;
    ProjectClient carol(*daemon, "carol", "pw");
    ASSERT_EQ(carol.reply("newSession old"), "OK ");
    ASSERT_EQ(carol.putFile("old.txt", "old"), "OK file stored");
    ASSERT_EQ(carol.reply("closeSession"), "OK ");
    ProjectClient bob(*daemon, "bob", "pw");
    ASSERT_EQ(bob.reply("newSession disc"), "OK ");
    ASSERT_EQ(bob.putFile("a.txt", "a"), "OK file stored");

    useUpInodes();
    // The inactive project makes room for the new name.
    EXPECT_EQ(bob.putFile("b.txt", "b"), "OK file stored");
    EXPECT_FALSE(fs::exists(project("carol-old")));
    useUpInodes();
    EXPECT_EQ(bob.putFile("c.txt", "c"), "ERR out of disk space (no free inodes)");
    EXPECT_EQ(bob.reply("mkdir sub 755 0"), "ERR out of disk space (no free inodes)");
    EXPECT_EQ(carol.reply("newSession next"), "ERR out of disk space (no free inodes)");
    EXPECT_FALSE(fs::exists(project("carol-next")));
    EXPECT_EQ(readFile(project("bob-disc/track001/a.txt")), "a");
    EXPECT_EQ(readFile(project("bob-disc/track001/b.txt")), "b");
    EXPECT_FALSE(fs::exists(project("bob-disc/track001/c.txt")));
    EXPECT_EQ(partialFiles(), std::vector<std::string>{});

    fs::remove_all(spool->dir() + "/filler");
    EXPECT_EQ(bob.putFile("c.txt", "c"), "OK file stored");
    EXPECT_EQ(carol.reply("newSession next"), "OK ");
}

// A line that could not be recorded was once answered OK, and the saved
// description lost it.
TEST_F(FullSpool, AProjectLineThatCannotBeWrittenFailsAndTheSavedProjectStays) {
    start(4, 1000);
    if (IsSkipped()) return;
    ProjectClient bob(*daemon, "bob", "pw");
    ASSERT_EQ(bob.reply("saveProject plan"), "OK ");
    ASSERT_EQ(bob.reply("add /kept.txt 10"), "OK ");
    ASSERT_EQ(bob.reply("noop"), "OK ");
    ASSERT_EQ(bob.reply("saveProject plan"), "OK ");
    useUpBlocks();
    std::string line = "add /" + std::string(900, 'n') + " 10";
    std::string reply;
    for (int i = 0; i < 100 && reply != "ERR Cannot write " + project("projects/bob/plan"); ++i) reply = bob.reply(line);
    EXPECT_EQ(reply, "ERR Cannot write " + project("projects/bob/plan"));
    EXPECT_EQ(bob.reply("mkdir x 755 0"), "ERR no open session");  // no longer recorded
    EXPECT_EQ(bob.hints("loadProject plan"), std::vector<std::string>{"add /kept.txt 10"});
}

// A name that cannot be made once answered "cannot open file" or "internal
// error: Cannot create infofile." without saying why.
TEST_F(FullSpool, AFileOrProjectThatCannotBeMadeSaysWhy) {
    start(4, 1000);
    if (IsSkipped()) return;
    ProjectClient bob(*daemon, "bob", "pw"), carol(*daemon, "carol", "pw");
    ASSERT_EQ(bob.reply("newSession disc"), "OK ");
    ASSERT_EQ(bob.putFile("a.txt", "a"), "OK file stored");
    ASSERT_TRUE(spool->setReadOnly(true));
    EXPECT_EQ(bob.putFile("b.txt", "b"), "ERR cannot open file (Read-only file system)");
    EXPECT_EQ(carol.reply("newSession other"), "ERR internal error: Cannot create infofile. (Read-only file system)");
    ASSERT_TRUE(spool->setReadOnly(false));
    EXPECT_EQ(bob.putFile("b.txt", "b"), "OK file stored");
    EXPECT_EQ(readFile(project("bob-disc/track001/a.txt")), "a");
}
