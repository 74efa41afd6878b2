/*
 * Checks the file helpers against real files, links and pipes. The path tests share a fixture that
 * lays out one of each kind of entry in a temporary directory. Reading has to keep a missing file
 * apart from a failing one, and overwriting must either succeed fully or leave the old text. The
 * pipe test stands alone and checks that long texts go out whole.
 */
#include "foundation/File.h"

#include "TestSupport.h"
#include "tests/common/Failure.h"
#include "tests/common/FileSizeLimit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using qlntest::messageOf;

using qlntest::FileSizeLimit;

class FileSystemPaths : public ::testing::Test {
protected:
    // Nothing is ever created under the name missing, so danglingLink has no target.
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
    // Links are followed except by isRealDirectory: dirLink is a directory but not a real one, and
    // danglingLink does not exist.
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

TEST_F(FileSystemPaths, WholeFileReadTellsAMissingFileFromAnUnreadableOne) {
    // The length is given because the text would otherwise end at the zero byte.
    std::string binary("a\0b\n", 4);
    std::ofstream(at("binary"), std::ios::binary) << binary;
    EXPECT_EQ(readWholeFile(String(at("binary")))->str(), binary);
    EXPECT_EQ(readWholeFile(String(at("missing"))), std::nullopt);
    EXPECT_EQ(readWholeFile(String(at("danglingLink"))), std::nullopt);
    // A directory opens but cannot be read.
    EXPECT_EQ(messageOf([&] { readWholeFile(String(at("dir"))); }), "Cannot read " + at("dir"));
    // The path leads through a regular file, which is an error and not merely a missing file, so
    // it throws.
    EXPECT_EQ(messageOf([&] { readWholeFile(String(at("file/below"))); }), "Cannot open " + at("file/below"));

    EXPECT_EQ(fileText(String(at("file")))->str(), "text");
    EXPECT_EQ(fileText(String(at("missing"))), std::nullopt);
    // Unlike readWholeFile, fileText gives no value here instead of throwing.
    EXPECT_EQ(fileText(String(at("dir"))), std::nullopt);
}

TEST_F(FileSystemPaths, WriteOverReplacesTheTextAndKeepsTheMode) {
    String file(at("file"));
    ::chmod(at("file").c_str(), 0640);
    ASSERT_TRUE(writeOver(file, "a longer text\n"));
    EXPECT_EQ(readFile(at("file")), "a longer text\n");
    // A shorter text after a longer one shows that no old rest remains.
    ASSERT_TRUE(writeOver(file, "short"));
    EXPECT_EQ(readFile(at("file")), "short");
    struct stat st;
    ASSERT_EQ(::stat(at("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_FALSE(writeOver(String(at("missing")), "text"));
    EXPECT_FALSE(fileExists(String(at("missing"))));
}

TEST_F(FileSystemPaths, WriteOverThatCannotBeCompletedLeavesTheOldText) {
    std::string before = "key=value\nother=setting\n";
    std::ofstream(at("file")) << before;
    {
        // The old text has 24 bytes and the new one 35, so the limit of 28 stops the write midway.
        // The block lifts the limit before the file is read back.
        FileSizeLimit full(before.size() + 4);
        EXPECT_FALSE(writeOver(String(at("file")), before + "added=line\n"));
    }
    EXPECT_EQ(readFile(at("file")), before);
}

TEST(WriteAll, WritesEveryByteThroughAPipe) {
    Pipe pipe;
    std::string text(100000, 'x');
    std::string received;
    // The text exceeds the usual pipe capacity, so writeAll would block without a reader at work.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe.readEnd, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    EXPECT_TRUE(writeAll(pipe.writeEnd, text));
    // Closing the write end lets the reader's loop finish; join() would hang otherwise.
    pipe.closeWrite();
    reader.join();
    EXPECT_EQ(received, text);
    pipe.closeRead();
    EXPECT_FALSE(writeAll(pipe.writeEnd, "x"));
}

}  // namespace
