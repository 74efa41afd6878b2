/*
 * Feeds known bytes through pipes and socket pairs to the stream readers and PrintWriter, and
 * checks the File helpers on path strings and temporary directories. Most reading tests write
 * their input first and close the write end, so that a reader meets the end of input instead of
 * blocking. Buffers of a few bytes force refills in the middle of a line, a skip or a mark. Inputs
 * of several thousand bytes come from a second thread, and the time-out tests check the elapsed
 * time from below and mostly from above too.
 */
#include "foundation/BufferedInputStream.h"
#include "foundation/File.h"
#include "foundation/InStream.h"
#include "foundation/LineReader.h"
#include "foundation/PrintWriter.h"
#include "tests/common/Failure.h"
#include "tests/foundation/TestSupport.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

std::string text(const std::optional<String>& line) { return line ? line->str() : std::string("<none>"); }

}  // namespace

// Only the line feed is taken off. The last piece "cd" counts as a line although nothing ends it,
// and the call after it returns no value.
TEST(InStream, ReadLineKeepsCarriageReturnAndEndsAtEndOfInput) {
    Pipe pipe;
    pipe.write(std::string("ab\r\n\ncd"));
    pipe.closeWrite();
    InStream in(pipe.readEnd, 16384);
    auto first = in.readLine(1024);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->str(), "ab\r");
    auto empty = in.readLine(1024);  // an empty line is a line, not the end
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->str(), "");
    EXPECT_EQ(text(in.readLine(1024)), "cd");
    EXPECT_FALSE(in.readLine(1024));
}

// The limit leaves room for one byte more than is returned: 4 gives at most 3 characters. What is
// left of the line is not lost but comes with the next call.
TEST(InStream, ReadLineStopsAtMaxMinusOneBytes) {
    Pipe pipe;
    pipe.write("abcdef\n");
    pipe.closeWrite();
    InStream in(pipe.readEnd, 4);  // lines longer than the buffer too
    EXPECT_EQ(text(in.readLine(4)), "abc");
    EXPECT_EQ(text(in.readLine(100)), "def");
    EXPECT_FALSE(in.readLine(100));
}

// As a signed char, 0xff equals -1 and could be mistaken for an end or error value.
TEST(InStream, HighBitBytesAreOrdinaryCharacters) {
    Pipe pipe;
    pipe.write("\xff\xfe\n");
    pipe.closeWrite();
    InStream in(pipe.readEnd, 16);
    EXPECT_EQ(text(in.readLine(10)), "\xff\xfe");
}

// The result is the number of bytes really skipped, 4 of the 10 asked for, so a short count tells
// the caller that the input ended.
TEST(InStream, SkipPastEndReturnsWhatWasLeftWithoutBlocking) {
    Pipe pipe;
    pipe.write("1234");
    pipe.closeWrite();
    InStream in(pipe.readEnd, 16384);
    EXPECT_EQ(in.skip(10), 4);
    EXPECT_EQ(in.skip(10), 0);
}

TEST(InStream, SkipReadsOnBeyondTheBuffer) {
    Pipe pipe;
    pipe.write("0123456789abcdef");
    pipe.closeWrite();
    InStream in(pipe.readEnd, 4);
    char c[4];
    EXPECT_EQ(in.read(c, 0, 2), 2);
    // From position 2 the skip ends at 13. It uses up "23", passes "4567" and "89ab" and takes the
    // "c" of the fourth buffer, leaving "def".
    EXPECT_EQ(in.skip(11), 11);
    // The second argument is the offset in the target, so the bytes land from c[1] on.
    EXPECT_EQ(in.read(c, 1, 3), 3);  // the rest of the buffer that held "cdef"
    EXPECT_EQ(std::string(c + 1, 3), "def");
}

// A length of zero or less comes back as it is, without touching the input. For a positive length,
// 0 means the end and -1 a failed read, as on descriptor -1.
TEST(InStream, ReadReturnsLengthUnchangedWhenNotPositiveAndZeroAtEnd) {
    Pipe pipe;
    pipe.closeWrite();
    InStream in(pipe.readEnd, 16);
    char c[4];
    EXPECT_EQ(in.read(c, 0, 0), 0);
    EXPECT_EQ(in.read(c, 0, -3), -3);
    EXPECT_EQ(in.read(c, 0, 4), 0);
    EXPECT_EQ(InStream(-1, 16).read(c, 0, 4), -1);
}

// reset() returns how many bytes it went back, and 0 when no mark is set.
TEST(BufferedInputStream, ResetAfterMarkReturnsDistanceAndRereads) {
    Pipe pipe;
    pipe.write("xyz");
    pipe.closeWrite();
    BufferedInputStream in(pipe.readEnd, 4096);
    EXPECT_EQ(in.reset(), 0);  // no mark
    in.mark(1);
    int first = in.read();
    EXPECT_EQ(first, 'x');
    EXPECT_EQ(in.reset(), 1);
    EXPECT_EQ(in.read(), first);
    EXPECT_EQ(in.read(), 'y');
}

TEST(BufferedInputStream, ReadingBeyondTheLimitDropsTheMark) {
    Pipe pipe;
    pipe.write("abcd");
    pipe.closeWrite();
    BufferedInputStream in(pipe.readEnd, 4096);
    in.mark(1);
    in.read();
    in.read();
    // The distance is returned even though the position did not move, so a caller has to compare
    // it with its limit to know whether it can read again: 2 is more than the 1 given to mark().
    EXPECT_EQ(in.reset(), 2);  // beyond the limit: mark dropped, position kept
    EXPECT_EQ(in.read(), 'c');
    EXPECT_EQ(in.reset(), 0);
}

TEST(BufferedInputStream, MarkSurvivesRefillsOfASmallBuffer) {
    Pipe pipe;
    BufferedInputStream in(pipe.readEnd, 2);
    pipe.write("ab");
    EXPECT_EQ(in.read(), 'a');
    in.mark(10);  // grows the buffer to 10 + 1024 bytes
    EXPECT_EQ(in.read(), 'b');
    // Written only now, so that the refill happens while the mark is set. The marked "b" has to
    // survive it for reset() to go back over "bc".
    pipe.write("cd");
    EXPECT_EQ(in.read(), 'c');
    EXPECT_EQ(in.reset(), 2);
    EXPECT_EQ(in.read(), 'b');
}

// Bytes are returned as 0 to 255, which leaves -1 free for the end of input.
TEST(BufferedInputStream, ByteFFIsNotEndOfInput) {
    Pipe pipe;
    pipe.write("\xff");
    pipe.closeWrite();
    BufferedInputStream in(pipe.readEnd, 16);
    EXPECT_EQ(in.read(), 255);
    EXPECT_EQ(in.read(), -1);
}

TEST(BufferedInputStream, AvailableWaitsForDataOrTimeOut) {
    Pipe pipe;
    BufferedInputStream in(pipe.readEnd, 16);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(in.available(100));
    // A little under the 100 ms asked for, to allow for the coarseness of timers.
    EXPECT_GE(secondsSince(start), 0.09);
    pipe.write("ab");
    EXPECT_TRUE(in.available(1000));
    EXPECT_EQ(in.read(), 'a');
    // The pipe itself is empty by now, so the buffer has to be looked at before the descriptor;
    // waiting on the descriptor alone would report nothing.
    EXPECT_TRUE(in.available(0));  // "b" is buffered
}

struct LineCase {
    // Becomes part of the test name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string output;
    std::vector<std::string> lines;
};

class LineReaderCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReaderCases, SplitsOutputIntoLines) {
    const LineCase& c = GetParam();
    Pipe pipe;
    pipe.write(c.output);
    pipe.closeWrite();
    LineReader reader(pipe.readEnd);
    std::vector<std::string> lines;
    while (auto line = reader.readLine(5)) lines.push_back(line->str());
    EXPECT_EQ(lines, c.lines);
}

// A backspace hands out the pending text as a line and then deletes from it; further backspaces
// only delete. In "abc\b\bde\n" the first gives "abc", the two leave "a", and "de" makes it "ade".
// Progress output redrawn with backspaces thus yields one line for each state, and the deleting
// stops at an empty line.
INSTANTIATE_TEST_SUITE_P(
    Outputs, LineReaderCases,
    ::testing::Values(
        LineCase{"Backspaces", "abc\b\bde\n", {"abc", "ade"}},
        LineCase{"CarriageReturnLineFeedIsOneEnd", "one\r\ntwo\n", {"one", "two"}},
        LineCase{"CarriageReturnAlone", "10%\r20%\r", {"10%", "20%"}},
        LineCase{"BlankLineAfterLineFeedIsSwallowed", "a\n\nb\n", {"a", "b"}},
        LineCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}},
        LineCase{"BackspacesNeverBelowZero", "ab\b\b\b\bcd\n", {"ab", "cd"}},
        LineCase{"ProgressRedraws", "  1%\b\b\b\b  2%\b\b\b\b100%\n", {"  1%", "  2%", "100%"}},
        LineCase{"Empty", "", {}}),
    [](const auto& info) { return info.param.name; });

// The limit is in seconds. The time-out does not discard what has arrived: "partial" stays pending
// and is returned once its line feed comes.
TEST(LineReader, ThrowsTimeoutWhenTheToolStaysSilent) {
    Pipe pipe;
    pipe.write("partial");
    LineReader reader(pipe.readEnd);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(reader.readLine(1), Timeout);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
    pipe.write("\n");
    EXPECT_EQ(text(reader.readLine(1)), "partial");
}

TEST(LineReader, AFullInputAreaIsALine) {
    Pipe pipe;
    // Writing from a thread of its own keeps the test from blocking if the pipe holds less than
    // the whole text.
    std::thread writer([&] {
        std::string line(5000, 'x');
        line += '\n';
        pipe.write(line);
        pipe.closeWrite();
    });
    LineReader reader(pipe.readEnd);
    // 4096 characters are handed out without waiting for a line end, and the remaining 904 follow
    // as a line of their own.
    EXPECT_EQ(text(reader.readLine(5)), std::string(4096, 'x'));
    EXPECT_EQ(text(reader.readLine(5)), std::string(904, 'x'));
    EXPECT_FALSE(reader.readLine(5));
    writer.join();
}

TEST(LineReader, PendingLineBeyondTheLineAreaIsHandedOutWithoutLoss) {
    Pipe pipe;
    std::thread writer([&] {
        pipe.write(std::string(4000, 'x') + "\b" + std::string(200, 'y') + "\n");
        pipe.closeWrite();
    });
    LineReader reader(pipe.readEnd);
    // The backspace ends this line and takes one "x" from the pending copy, leaving 3999. The next
    // line has room for 4096 - 3999 = 97 of the 200 "y", and 103 are left for the third.
    EXPECT_EQ(text(reader.readLine(5)), std::string(4000, 'x'));
    // 3999 pending characters and 200 new ones do not fit into 4096.
    EXPECT_EQ(text(reader.readLine(5)), std::string(3999, 'x') + std::string(97, 'y'));
    EXPECT_EQ(text(reader.readLine(5)), std::string(103, 'y'));
    EXPECT_FALSE(reader.readLine(5));
    writer.join();
}

TEST(PrintWriter, WritesThroughItsOwnDuplicate) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    {
        PrintWriter writer(sv[0]);
        ::close(sv[0]);  // the writer keeps its own descriptor
        writer.write(String("OK hello\n"));
        writer.write(std::string_view("more"));
        // Offset 2 and length 1 pick out the "-".
        writer.write("xx-yy", 2, 1);
    }
    char buffer[64];
    ssize_t n = ::read(sv[1], buffer, sizeof buffer);
    // A failed read gives -1, which as a length would turn into a huge number.
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "OK hello\nmore-");
    EXPECT_EQ(::read(sv[1], buffer, sizeof buffer), 0);  // the writer closed its duplicate
    ::close(sv[1]);
}

// The other end stays open but unread, so the socket buffers fill up and the writer can only wait
// until its one second is over.
TEST(PrintWriter, ThrowsTimeoutWhenThePeerStopsReading) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    PrintWriter writer(sv[0], 1);
    std::string block(8 << 20, 'z');  // far more than the socket buffers hold
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qlntest::messageOf([&] { writer.write(block); }), "timeout");
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 4.0);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(PrintWriter, WriteErrorEndsTheCallWithoutException) {
    // Without this, writing to a socket whose peer is gone would end the whole process by signal
    // before the error could be returned. It stays in force for the tests that follow.
    std::signal(SIGPIPE, SIG_IGN);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::close(sv[1]);
    PrintWriter writer(sv[0], 1);
    EXPECT_NO_THROW(writer.write(std::string_view("lost")));
    ::close(sv[0]);
}

// A pipe accepts write() but not send(), so the writer cannot depend on calls that work for
// sockets only.
TEST(PrintWriter, WritesToPipesToo) {
    Pipe pipe;
    PrintWriter writer(pipe.writeEnd, 1);
    writer.write(std::string_view("piped"));
    char buffer[16];
    ssize_t n = ::read(pipe.readEnd, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "piped");
}

TEST(PrintWriter, FailedDuplicateThrowsItsMessage) {
    // Duplicating -1 fails with EBADF, whose number is 9; the message gives the number and then
    // the system's text for it.
    EXPECT_EQ(qlntest::messageOf([] { PrintWriter writer(-1); }), "PrintWriter::PrintWriter: dup 9 " + std::string(std::strerror(EBADF)));
}

struct PathCase {
    const char* path;
    const char* normalised;
    const char* name;
    const char* parent;
};

// Trailing slashes are dropped, except that the root stays "/" and has an empty name. A name
// without any slash gets "/" as its parent, just like "/x".
TEST(File, NamesAndParents) {
    const PathCase cases[] = {
        {"/", "/", "", "/"},
        {"a/b/", "a/b", "b", "a"},
        {"x", "x", "x", "/"},
        {"/x", "/x", "x", "/"},
        {"/a/b/c///", "/a/b/c", "c", "/a/b"},
        {"//", "/", "", "/"},
    };
    for (const PathCase& c : cases) {
        File file{String(c.path)};
        EXPECT_EQ(file.getPath(), c.normalised) << c.path;
        EXPECT_EQ(file.getName(), c.name) << c.path;
        EXPECT_EQ(file.getParent(), c.parent) << c.path;
    }
    EXPECT_EQ(File(File(String("/spool")), String("proj/")).getPath(), "/spool/proj");
}

TEST(File, MkdirsCreatesEveryMissingDirectoryPrivately) {
    TempDir dir;
    File deep(String(dir.path() + "/p/q/r/"));
    EXPECT_TRUE(deep.mkdirs());
    for (const char* sub : {"/p", "/p/q", "/p/q/r"}) {
        struct stat st;
        // An assertion that stops the test, because st holds no usable values when stat() fails.
        ASSERT_EQ(::stat((dir.path() + sub).c_str(), &st), 0) << sub;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Each level created on the way needs the private mode, not just the last one.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    EXPECT_TRUE(deep.mkdirs());  // existing directories are fine
}

TEST(File, OpenForReadingNamesTheMissingPath) {
    EXPECT_EQ(qlntest::messageOf([] { openForReading(String("/nonexistent/quillon")); }), "Cannot open /nonexistent/quillon");
    TempDir dir;
    std::ofstream(dir.path() + "/f") << "content";
    FILE* f = openForReading(String(dir.path() + "/f"));
    ASSERT_NE(f, nullptr);
    // Keeps the open file from being inherited by programs the process starts.
    EXPECT_TRUE(::fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    std::fclose(f);
}

TEST(InStream, FillOfAFullBufferMakesRoomFirst) {
    Pipe pipe;
    pipe.write("abcdefgh");
    InStream in(pipe.readEnd, 4);
    char c[2];
    EXPECT_EQ(in.fill(), 4);
    // The 4 does not stand for new bytes here, since the buffer had no room for any; "efgh" is
    // still in the pipe.
    EXPECT_EQ(in.fill(), 4);  // full of unread bytes: nothing read
    EXPECT_EQ(in.read(c, 0, 2), 2);
    EXPECT_EQ(in.fill(), 2);  // "cd" moved to the front, "ef" read behind them
    EXPECT_EQ(in.buffered(), 4);
    // A limit of 5 allows 4 characters, which are buffered already. The call therefore returns
    // without a line feed and without waiting on the pipe, whose write end is still open.
    EXPECT_EQ(text(in.readLine(5)), "cdef");
}

// hasLine() looks only at what earlier reads brought in. The first readLine() takes in all three
// pieces, so "two" is known to be complete, while "thr" becomes a line only through the end of
// input.
TEST(LineReader, KnowsWhenALineIsBufferedWithoutReading) {
    Pipe pipe;
    pipe.write(std::string("one\ntwo\nthr"));
    LineReader reader(pipe.readEnd);
    EXPECT_FALSE(reader.hasLine());  // nothing read yet
    EXPECT_EQ(text(reader.readLine(1)), "one");
    EXPECT_TRUE(reader.hasLine());
    EXPECT_EQ(text(reader.readLine(1)), "two");
    EXPECT_FALSE(reader.hasLine());  // "thr" has no end yet
    pipe.closeWrite();
    EXPECT_EQ(text(reader.readLine(1)), "thr");
    EXPECT_FALSE(reader.hasLine());
}

// Line feed, carriage return and backspace each complete a line. The write end stays open, so "y"
// cannot count as complete merely because the input ended.
TEST(LineReader, EveryLineEndCountsAsABufferedLine) {
    for (const char* output : {"x\ny\nz", "x\ny\rz", "x\ny\bz"}) {
        Pipe pipe;
        pipe.write(output);
        LineReader reader(pipe.readEnd);
        EXPECT_EQ(text(reader.readLine(1)), "x") << output;
        EXPECT_TRUE(reader.hasLine()) << output;  // "y" and its end are buffered
    }
}
