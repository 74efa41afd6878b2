/*
 * Checks that opening a name beneath a project directory neither leaves it nor follows a link, and
 * that both ways of doing so, the openat2 call and the walk used where the kernel lacks it, fail
 * with the same errno. One function runs the cases on a tree with links leading out and returns a
 * flat list of results. Both tests compare that list with the same expectation, the second one in
 * a child process whose openat2 calls are refused.
 */
#include "StorageFixture.h"

#include "storage/ProjectPath.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

using namespace storagetest;
namespace fs = std::filesystem;

namespace {
// A project tree with a link out of it at every place a name can meet one.
class ProjectPath : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root + "/project/a/b");
        fs::create_directories(root + "/outside");
        writeFile(root + "/project/a/b/file", "inside");
        // The link targets exist, so following a link would succeed and show up as 0 in place of
        // an errno.
        writeFile(root + "/outside/file", "outside");
        fs::create_directory_symlink(root + "/outside", root + "/project/out");
        fs::create_symlink(root + "/outside/file", root + "/project/a/linked");
        project = UniqueFd(open((root + "/project").c_str(), O_RDONLY | O_DIRECTORY));
    }
    void TearDown() override { qlntest::removeTree(root); }

    // The errno of each case, 0 when it opened; the same in both runs.
    std::vector<int> outcomes() {
        struct Open {
            const char* name;
            int flags;
        };
        std::vector<int> results;
        for (Open c : {Open{"a/b/file", O_RDONLY}, Open{"out/file", O_RDONLY}, Open{"a/linked", O_RDONLY},
                       Open{"a/../../outside/file", O_RDONLY}, Open{"out", O_RDONLY | O_DIRECTORY}}) {
            UniqueFd fd(openBeneath(project.get(), c.name, c.flags));
            results.push_back(fd ? 0 : errno);
        }
        // No maker of directories is passed here, so the missing a/new is ENOENT; a plain file at
        // the end is ENOTDIR, and a link is ELOOP.
        for (const char* name : {"a/b", "out", "a/linked", "a/b/file", "a/new/deeper"}) {
            UniqueFd fd(openDirectoryBeneath(project.get(), nameParts(name)));
            results.push_back(fd ? 0 : errno);
        }
        DirectoryMaker make = [](int dir, const char* name) { return mkdirat(dir, name, 0700); };
        MadeDirectories made;
        // The empty parts of the name count for nothing: it means a, new and deeper. As a exists
        // already, two directories are made.
        UniqueFd fd(openDirectoryBeneath(project.get(), nameParts("a//new/deeper/"), &make, &made));
        results.push_back(fd ? 0 : errno);
        results.push_back(static_cast<int>(made.made.size()));
        results.push_back(fs::is_directory(root + "/project/a/new/deeper") ? 0 : -1);
        // Removes just the directories recorded as made; a itself stays, and the tree is as it was
        // before.
        made.takeBack();
        results.push_back(fs::exists(root + "/project/a/new") ? -1 : 0);
        // Even with a maker at hand the link is refused first, so nothing appears in the directory
        // it leads to.
        UniqueFd through(openDirectoryBeneath(project.get(), nameParts("out/made"), &make, &made));
        results.push_back(through ? 0 : errno);
        results.push_back(fs::exists(root + "/outside/made") ? -1 : 0);
        return results;
    }

    std::string root = qlntest::makeTempDir("qlnpath");
    UniqueFd project;
};

// The order is that of the push_back calls in outcomes(); a case added there needs its entry at
// the same place here.
const std::vector<int> kExpected = {0,      ELOOP, ELOOP, EXDEV, ELOOP,   // openBeneath
                                    0,      ELOOP, ELOOP, ENOTDIR, ENOENT,  // openDirectoryBeneath
                                    0,      2,     0,     0,               // made on demand, then taken back
                                    ELOOP,  0};                            // never made through a link

// A kernel without openat2: the calls fail with ENOSYS, as seccomp makes them here.
const std::vector<sock_filter> kNoOpenat2 = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
}  // namespace

TEST_F(ProjectPath, NeverLeavesTheDirectoryNorFollowsALink) { EXPECT_EQ(outcomes(), kExpected); }

TEST_F(ProjectPath, TheWalkWithoutOpenat2RefusesTheSameNames) {
    // A seccomp filter cannot be taken off again, so it is confined to a child. The child reports
    // by its exit status and prints the results to stderr when they differ.
    EXPECT_EQ(inFilteredChild(kNoOpenat2,
                              [&] {
                                  std::vector<int> results = outcomes();
                                  if (results != kExpected)
                                      for (int result : results) fprintf(stderr, "%d ", result);
                                  return results == kExpected ? 0 : 1;
                              }),
              0);
}
