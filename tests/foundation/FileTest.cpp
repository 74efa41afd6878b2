#include "foundation/File.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileSystemPaths : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(at("file")) << "text";
        ::mkdir(at("dir").c_str(), 0700);
        ::symlink(at("dir").c_str(), at("dirLink").c_str());
        ::symlink(at("file").c_str(), at("fileLink").c_str());
        ::symlink(at("missing").c_str(), at("danglingLink").c_str());
    }
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

TEST_F(FileSystemPaths, TellFilesDirectoriesAndLinksApart) {
    struct Case {
        const char* name;
        bool exists;
        bool directory;
        bool realDirectory;
    };
    const Case cases[] = {
        {"missing", false, false, false},     {"file", true, false, false},
        {"dir", true, true, true},            {"dirLink", true, true, false},
        {"fileLink", true, false, false},     {"danglingLink", false, false, false},
    };
    for (const Case& c : cases) {
        String path(at(c.name));
        EXPECT_EQ(fileExists(path), c.exists) << c.name;
        EXPECT_EQ(isDirectory(path), c.directory) << c.name;
        EXPECT_EQ(isRealDirectory(path), c.realDirectory) << c.name;
    }
}

}  // namespace
