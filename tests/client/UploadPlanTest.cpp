/*
 * Builds small trees in a temporary directory and checks the plan that planUpload makes of them
 * before anything is sent: the order of its items, their disc paths, modes, times and sizes, and
 * what is skipped. Helpers create entries with fixed modes and times, so that the results do not
 * depend on the umask or the clock. Plans are compared as short text lines through targets,
 * refusals as messages through failure.
 */
#include "client/Upload.h"

#include "tools/fixture/DaemonFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace qlnburn;

namespace {
class UploadPlanTest : public ::testing::Test {
protected:
    ~UploadPlanTest() override { qlntest::removeTree(root); }
    std::string path(const std::string& name) const { return root + "/" + name; }
    // The stamp follows the write, which would otherwise leave the current time on the file.
    void file(const std::string& name, const std::string& content, int mode = 0644, long mtime = 1000000000) {
        qlntest::writeFile(path(name), content, mode);
        stamp(name, mtime);
    }
    // mkdir's mode is reduced by the umask; chmod then sets exactly the mode that a test expects
    // back. The parent has to exist already.
    void directory(const std::string& name, int mode = 0755) {
        mkdir(path(name).c_str(), mode);
        chmod(path(name).c_str(), mode);
    }
    void stamp(const std::string& name, long mtime) {
        utimbuf times{mtime, mtime};
        utime(path(name).c_str(), &times);
    }
    static std::vector<std::string> targets(const UploadPlan& plan) {
        std::vector<std::string> result;
        for (const UploadItem& item : plan.items)
            result.push_back((item.kind == UploadItem::Kind::Directory ? "d " : "f ") + item.target);
        return result;
    }
    // Gives the refusal's message, or "planned" if there was none, so that a missing refusal shows
    // up as a plain mismatch. Exceptions of other types pass through and fail the test.
    static std::string failure(const std::vector<std::string>& paths) {
        try {
            planUpload(paths);
        } catch (const Failure& error) {
            return error.what();
        }
        return "planned";
    }

    std::string root = qlntest::makeTempDir("qlnburn-plan");
};
}  // namespace

TEST_F(UploadPlanTest, PutsADirectorysContentsOnTopAndEachDirectoryAfterItsContents) {
    directory("tree");
    directory("tree/sub dir", 0750);
    directory("tree/sub dir/empty");
    file("tree/b.txt", "bbb", 0600, 1100000000);
    file("tree/a.txt", "a");
    file("tree/sub dir/c", "cccc", 0755);
    // Stamped after its entries are made, because creating an entry changes the directory's own
    // time.
    stamp("tree/sub dir", 1200000000);
    file("single.txt", "12345");

    UploadPlan plan = planUpload({path("tree"), path("single.txt")});
    // Names are sorted within a directory and a directory follows its contents: c and empty come
    // before "sub dir". The given tree gets no item of its own, and single.txt is last as the
    // second argument.
    EXPECT_EQ(targets(plan), (std::vector<std::string>{"f /a.txt", "f /b.txt", "f /sub dir/c", "d /sub dir/empty", "d /sub dir",
                                                       "f /single.txt"}));
    EXPECT_EQ(plan.totalBytes, 1u + 3 + 4 + 5);
    const UploadItem& b = plan.items[1];
    EXPECT_EQ(b.source, path("tree") + "/b.txt");
    EXPECT_EQ(b.mode, 0600u);
    EXPECT_EQ(b.mtime, 1100000000);
    EXPECT_EQ(b.size, 3u);
    const UploadItem& sub = plan.items[4];
    EXPECT_EQ(sub.mode, 0750u);
    EXPECT_EQ(sub.mtime, 1200000000);
    EXPECT_TRUE(plan.skipped.empty());
}

TEST_F(UploadPlanTest, FollowsLinksButNotIntoALoopAndSkipsSpecialFiles) {
    directory("tree");
    directory("tree/inner");
    file("outside.txt", "o");
    // A relative link resolves from the directory it lies in, so this one reaches outside.txt
    // beside the tree. The plan keeps the link's own name as target and source.
    symlink("../outside.txt", path("tree/linked.txt").c_str());
    // Leads back to tree, which is still being walked; following it would never end.
    symlink("..", path("tree/inner/up").c_str());
    // Opening a pipe for reading would block until someone writes, so it has to be left out by its
    // type.
    mkfifo(path("tree/pipe").c_str(), 0600);

    UploadPlan plan = planUpload({path("tree")});
    EXPECT_EQ(targets(plan), (std::vector<std::string>{"d /inner", "f /linked.txt"}));
    EXPECT_EQ(plan.items[1].source, path("tree") + "/linked.txt");
    EXPECT_EQ(plan.skipped, (std::vector<std::string>{path("tree") + "/inner/up: a link that loops back",
                                                      path("tree") + "/pipe: not a regular file"}));
}

TEST_F(UploadPlanTest, MergesDirectoriesButRefusesTwoFilesForOneDiscPath) {
    // Parents stand before their children in the list, as each mkdir makes one level.
    for (const char* name : {"one", "two", "one/docs", "two/docs"}) directory(name);
    file("one/docs/a", "1");
    file("two/docs/b", "2");
    // Merging happens by disc path: /docs comes up once for each source, each time after the files
    // from that source.
    EXPECT_EQ(targets(planUpload({path("one"), path("two")})),
              (std::vector<std::string>{"f /docs/a", "d /docs", "f /docs/b", "d /docs"}));

    file("two/docs/a", "3");
    EXPECT_EQ(failure({path("one"), path("two")}),
              path("one") + "/docs/a and " + path("two") + "/docs/a would both be /docs/a on the disc");
    file("two/docs.txt", "");
    // Naming the same file twice is a conflict as well, although both copies are identical.
    EXPECT_EQ(failure({path("two/docs.txt"), path("two/docs.txt")}),
              path("two/docs.txt") + " and " + path("two/docs.txt") + " would both be /docs.txt on the disc");
}

// The sum is 14 + 300 + 1 + 300 + 1 + 402 + 5 = 1023, which still passes; one letter more makes
// 1024 and is refused.
TEST_F(UploadPlanTest, RefusesNamesThatDoNotFitInACommandLineBeforeSendingAnything) {
    // Each euro sign takes six characters as an escape: "putFileStart /" + 50 of them + "/" + 50 + "/" + 67 + "abcde"
    // makes a line of 1023 characters, the longest the server reads whole.
    auto euros = [](int count) {
        std::string text;
        // Three bytes of UTF-8 for each sign: the longest name takes 67 * 3 + 5 = 206 bytes,
        // within the usual limit of 255 for a file name, while its escaped form fills the line.
        // That is why the path is split into three parts.
        for (int i = 0; i < count; ++i) text += "\xE2\x82\xAC";
        return text;
    };
    std::string parent = euros(50) + "/" + euros(50);
    directory("d");
    directory("d/" + euros(50));
    directory("d/" + parent);
    file("d/" + parent + "/" + euros(67) + "abcde", "");
    EXPECT_NO_THROW(planUpload({path("d")}));
    file("d/" + parent + "/" + euros(67) + "abcdef", "");
    EXPECT_EQ(failure({path("d")}), "the disc path /" + parent + "/" + euros(67) +
                                        "abcdef is too long for the server (1024 bytes in a command line of at most 1023)");
}

TEST_F(UploadPlanTest, AMissingPathIsAFailure) {
    EXPECT_EQ(failure({path("nothing")}), "cannot read " + path("nothing") + ": No such file or directory");
}
