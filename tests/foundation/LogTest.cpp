/*
 * Drives a Log through its public calls and compares the text of its file, its archives and its
 * recent lines with what the calls should have left there. The fixture gives the log a temporary
 * directory and a clock that reads a plain variable, so a test moves time by assigning to it.
 * Settings go in before openLog(), because messages logged earlier are dropped. Most checks strip
 * the prefix of time, thread and level first; tests about the prefix itself look at the raw file.
 * The last test uses the log shared by the whole process and has to put it back into a usable
 * state.
 */
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"
#include "tests/common/Failure.h"
#include "tests/foundation/TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <vector>

namespace {

// Builds the moment from local calendar fields, so the digits expected in prefixes and archive
// names hold in whatever time zone the tests run.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: June 2024 is stored as 124 and 5.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime() find out whether summer time applies. The 0 left by the
    // initialiser would claim standard time and shift June times by an hour in many zones.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// A final newline adds no empty line, so the size of the result is the number of lines written; an
// empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of a log text with the time, thread and level prefix taken off.
std::vector<std::string> messagesOf(const std::string& text) {
    // Built once, since compiling a regex is slow. A line that does not match passes through
    // unchanged. The thread number may have more than five digits, and the level may be negative.
    static const std::regex prefix(R"(^\d{6} T\d{5,} L-?\d+ )");
    std::vector<std::string> messages;
    for (const std::string& line : linesOf(text)) messages.push_back(std::regex_replace(line, prefix, ""));
    return messages;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string logDir = dir.path();
        // The log keeps the function and asks it again at rotation, so the lambda holds its own
        // copy of the path.
        log.setLogDirSource([logDir] { return String(logDir); });
        // Captures the fixture, not a time: a later assignment to now is what the log sees at its
        // next message.
        log.setClock([this] { return now; });
    }

    // The settings come first so that the log opens with the levels already in force. Passing
    // false selects the file in the log directory.
    void open(int logLevel, bool supportForm = false, const char* debug = "") {
        log.setSettings({logLevel, supportForm, String(debug)});
        log.openLog(false);
    }

    // The two messages are two seconds apart but on different dates, which is what decides about
    // rotation.
    void logAcrossMidnight() {
        now = localTime(2024, 6, 15, 23, 59, 59);
        log.log(1, "before midnight");
        now = localTime(2024, 6, 16, 0, 0, 1);
        log.log(1, "after midnight");
    }

    std::string file() const { return readFile(dir.path() + "/log"); }
    std::vector<std::string> messages() const { return messagesOf(file()); }

    // Declared before the log so that it is destroyed after it: the directory outlasts the Log
    // writing into it.
    TempDir dir;
    Log log;
    // Noon keeps tests that never set the time well away from a change of day.
    time_t now = localTime(2024, 6, 15, 12, 0, 0);
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(LogTest, LineHasTimeThreadAndLevel) {
    open(2);
    now = localTime(2024, 6, 15, 9, 5, 7);
    log.log(2, "Connection 1 accepted");
    char expected[64];
    // The thread number is padded to five digits, and only the running program knows its value, so
    // the expected line is formatted here.
    std::snprintf(expected, sizeof expected, "090507 T%05d L2 Connection 1 accepted\n", Thread::main()->id());
    EXPECT_EQ(file(), expected);
}

TEST_F(LogTest, ThreadWithoutObjectIsNumberZero) {
    open(2);
    now = localTime(2024, 6, 15, 23, 59, 59);
    // A bare std::thread has no Thread object behind it, hence T00000. The join makes sure the
    // line is written before the file is read.
    std::thread([&] { log.log(2, "from outside"); }).join();
    EXPECT_EQ(file(), "235959 T00000 L2 from outside\n");
}

TEST_F(LogTest, RepeatedMessagesAreFolded) {
    open(2);
    // The first of the five is written as it is and the other four are only counted. The count
    // comes out when a different message ends the run.
    for (int i = 0; i < 5; ++i) log.log(1, "same");
    log.log(1, "other");
    EXPECT_EQ(messages(), (Lines{"same", "repeated 4 times", "other"}));
}

TEST_F(LogTest, RepeatAboveTheLogLevelWritesNoRepeatLine) {
    open(2, true);  // the support form lets level 4 through to the recent lines only
    for (int i = 0; i < 3; ++i) log.log(4, "detail");
    log.log(1, "next");
    EXPECT_EQ(messages(), (Lines{"next"}));
}

// The limit is inclusive: with log level 2, a message of level 2 is written and one of level 3 is
// not.
TEST_F(LogTest, LevelsAboveTheLogLevelAreNotWritten) {
    open(2);
    log.log(3, "command");
    log.log(2, "login");
    log.log(1, "error");
    EXPECT_EQ(messages(), (Lines{"login", "error"}));
}

// Keeps a message on one physical line, which line-by-line readers of the log, such as linesOf(),
// depend on.
TEST_F(LogTest, NewlinesBecomeBreaks) {
    open(2);
    log.log(1, "one\ntwo\nthree");
    EXPECT_EQ(messages(), (Lines{"one<br>two<br>three"}));
}

// The file and the recent lines have separate limits. Level 4 misses the file at log level 1 but
// reaches the recent lines, while level 6 reaches neither.
TEST_F(LogTest, SupportFormKeepsLowLevelsInRecentOnly) {
    open(1, true);
    log.log(4, "upload detail");
    log.log(6, "too low");
    log.log(1, "fact");
    EXPECT_EQ(messages(), (Lines{"fact"}));
    EXPECT_EQ(messagesOf(log.takeRecent().str()), (Lines{"upload detail", "fact"}));
}

TEST_F(LogTest, WithoutSupportFormNothingIsKeptInRecent) {
    open(2);
    log.log(1, "fact");
    EXPECT_EQ(log.takeRecent(), "");
}

// The topic is searched for in the debug setting, not the other way round: "POST" is found in
// "POST2", but "POST2" is not found in "POST". New settings apply at once, without reopening the
// log.
TEST_F(LogTest, DebugTopicsMatchAsSubstrings) {
    open(1, false, "POST2");
    log.debugLog("POST", String("form data"));
    log.debugLogf("POST2", "%d fields", 3);
    log.debugLog("HTTPRequest", String("not enabled"));
    log.setSettings({1, false, String("POST")});
    log.debugLog("POST2", String("not written"));
    EXPECT_NE(file().find(" L1 POST form data"), std::string::npos);
    EXPECT_EQ(messages(), (Lines{"POST form data", "POST2 3 fields"}));
    EXPECT_TRUE(log.debugEnabled("POST"));
    EXPECT_FALSE(log.debugEnabled("POST2"));
}

TEST_F(LogTest, LogLevelNineWritesEveryTopic) {
    open(9);
    log.debugLog("threads", String("started"));
    EXPECT_EQ(messages(), (Lines{"threads started"}));
    // The line carries level 9 here, whereas a topic enabled through the debug setting is written
    // with level 1.
    EXPECT_NE(file().find(" L9 threads started"), std::string::npos);
}

TEST_F(LogTest, FormattedMessagesHaveTheirLevelsAndLimit) {
    open(4);
    log.logInfo("info %s", "three");
    log.logDetail("detail %d", 4);
    // Of the 3000 characters 1023 are kept; the rest is cut off without an error and the line
    // still ends properly.
    log.logInfo("%s", std::string(3000, 'x').c_str());
    std::vector<std::string> lines = linesOf(file());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" L3 info three"), std::string::npos);
    EXPECT_NE(lines[1].find(" L4 detail 4"), std::string::npos);
    EXPECT_EQ(messagesOf(lines[2])[0], std::string(1023, 'x'));
}

// Early messages are lost, not queued: after opening, the file starts with "first".
TEST_F(LogTest, CallsBeforeOpenLogAreDropped) {
    log.setSettings({2, true, String()});
    EXPECT_NO_THROW(log.log(1, "too early"));
    log.openLog(false);
    log.log(1, "first");
    EXPECT_EQ(messages(), (Lines{"first"}));
}

// openLog() passes the exception of the directory source on to its caller, and the log then stays
// closed but can still be called.
TEST_F(LogTest, OpenLogWithoutLogDirFails) {
    Log other;
    other.setLogDirSource([]() -> String { throw Exception("logDir does not exist"); });
    EXPECT_EQ(qlntest::messageOf([&] { other.openLog(false); }), "logDir does not exist");
    EXPECT_NO_THROW(other.log(1, "dropped"));
}

TEST_F(LogTest, NoRotationAtLogLevelOne) {
    open(1);
    logAcrossMidnight();
    EXPECT_EQ(messages(), (Lines{"before midnight", "after midnight"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/log-20240615.txt"));
}

// No timer is involved: the first message with a new date moves the old file away and then goes
// into a fresh one. The archive is named after the day that ended, not the day of the rotation.
TEST_F(LogTest, FirstLineAfterMidnightRotatesToTheDayThatEnded) {
    open(2);
    logAcrossMidnight();
    std::string archive = dir.path() + "/log-20240615.txt";
    std::vector<std::string> archived = linesOf(readFile(archive));
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(messagesOf(archived[0])[0], "before midnight");
    // Compared as a whole line because the closing line has no prefix.
    EXPECT_EQ(archived[1], "End of " + dir.path() + "/log-20240615.txt");
    EXPECT_EQ(messages(), (Lines{"after midnight"}));
    EXPECT_TRUE(file().starts_with("000001 T"));
}

TEST_F(LogTest, TakenArchiveNameGetsALetter) {
    // The temporary stream closes at the end of the statement, so the archive is complete before
    // the log looks for a free name.
    std::ofstream(dir.path() + "/log-20240615.txt") << "older archive\n";
    open(2);
    now = localTime(2024, 6, 15, 22, 0, 0);
    log.log(1, "late");
    now = localTime(2024, 6, 16, 1, 0, 0);
    log.log(1, "early");
    EXPECT_EQ(readFile(dir.path() + "/log-20240615.txt"), "older archive\n");
    std::vector<std::string> archived = linesOf(readFile(dir.path() + "/log-20240615.txta"));
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(archived[1], "End of " + dir.path() + "/log-20240615.txt");
    EXPECT_EQ(messages(), (Lines{"early"}));
}

// Rotation happens inside log(), whose callers expect no exceptions. The message that triggered it
// is given up and the old file keeps its name and content.
TEST_F(LogTest, FailingLogDirDuringRotationIsDroppedSilently) {
    open(2);
    now = localTime(2024, 6, 15, 23, 0, 0);
    log.log(1, "before");
    log.setLogDirSource([]() -> String { throw Exception("logDir does not exist"); });
    now = localTime(2024, 6, 16, 0, 30, 0);
    EXPECT_NO_THROW(log.log(1, "lost"));
    EXPECT_EQ(messages(), (Lines{"before"}));
}

TEST_F(LogTest, RecentKeepsHeadCutMarkerAndTheLatestLines) {
    open(1, true);
    for (int i = 1; i <= 1000; ++i) log.log(1, String("line ") + i);
    std::vector<std::string> recent = messagesOf(log.takeRecent().str());
    // The first 200 lines, one marker and the latest 400. Of 1000 lines, 201 to 600 fall out, so
    // the tail starts at 601.
    ASSERT_EQ(recent.size(), 200u + 1 + 400);
    EXPECT_EQ(recent[0], "line 1");
    EXPECT_EQ(recent[199], "line 200");
    EXPECT_EQ(recent[200], "<-- cut -->");
    EXPECT_EQ(recent[201], "line 601");
    EXPECT_EQ(recent.back(), "line 1000");
    // Taking the recent lines cuts them back to the head.
    std::vector<std::string> head = messagesOf(log.takeRecent().str());
    ASSERT_EQ(head.size(), 200u);
    EXPECT_EQ(head.back(), "line 200");
}

// The waiting message closes the head early, here after 2 lines instead of 200. Of the 800
// connections that follow, the last 400 remain, starting at 401.
TEST_F(LogTest, RecentHeadEndsAtTheFirstWaitForRequest) {
    open(5, true);
    log.log(1, "*** Quillon Pro 2.6.91b");
    log.log(5, "waiting for request...");
    for (int i = 1; i <= 800; ++i) log.log(4, String("Connection ") + i + " accepted");
    std::vector<std::string> recent = messagesOf(log.takeRecent().str());
    ASSERT_EQ(recent.size(), 2u + 1 + 400);
    EXPECT_EQ(recent[1], "waiting for request...");
    EXPECT_EQ(recent[2], "<-- cut -->");
    EXPECT_EQ(recent[3], "Connection 401 accepted");
    EXPECT_EQ(recent.back(), "Connection 800 accepted");
}

// The marker goes to the recent lines only; the file gets just the message.
TEST_F(LogTest, LogErrorMarksTheRecentLines) {
    open(2, true);
    log.logError("cdrecord failed");
    EXPECT_EQ(messages(), (Lines{"cdrecord failed"}));
    EXPECT_EQ(messagesOf(log.takeRecent().str()), (Lines{"cdrecord failed", "--> error"}));
}

TEST_F(LogTest, ReopenRequestReopensBeforeTheNextMessage) {
    open(2);
    log.log(1, "one");
    // The open file follows the rename, so without a reopen "two" would end up in log.1.
    std::filesystem::rename(dir.path() + "/log", dir.path() + "/log.1");
    // Only leaves a request; the next log() call carries it out and puts its notice ahead of its
    // own message in the new file.
    log.requestReopen();
    log.log(2, "two");
    EXPECT_EQ(messagesOf(readFile(dir.path() + "/log.1")), (Lines{"one"}));
    EXPECT_EQ(messages(), (Lines{"sigHupHandler: reopening the log file", "two"}));
    EXPECT_NE(file().find(" L1 sigHupHandler"), std::string::npos);
}

TEST_F(LogTest, SettingsAreKeptAsGiven) {
    log.setSettings({7, true, String("Process")});
    Log::Settings s = log.settings();
    EXPECT_EQ(s.logLevel, 7);
    EXPECT_TRUE(s.supportForm);
    EXPECT_EQ(s.debug, "Process");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
    open(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread and line number make each message unique. Equal neighbours would be folded
            // and spoil the count of 8 * 200 = 1600.
            for (int i = 0; i < 200; ++i) log.log(2, String("thread ") + t + " line " + i);
        });
    for (auto& thread : threads) thread.join();
    std::vector<std::string> lines = messages();
    EXPECT_EQ(lines.size(), 1600u);
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("thread ")) << line;
}

TEST(TheLog, ExistsBeforeMainAndReportsStringBuffers) {
    TempDir dir;
    std::string logDir = dir.path();
    Log& log = theLog();
    log.setLogDirSource([logDir] { return String(logDir); });
    log.setSettings({2, false, String()});
    log.openLog(false);
    // Comes after openLog(), as reports made while the log is closed would be dropped.
    registerStringBufferReport();
    {
        // Creating 250 buffers has to be enough to set off at least one report.
        std::vector<StringBuffer> many(250);
    }
    // Stops the reports before the file is read, and keeps buffers of later tests from writing to
    // the log.
    StringBuffer::setReporter(nullptr);
    std::string text = readFile(dir.path() + "/log");
    EXPECT_NE(text.find(" L1 StringBuffer: no = "), std::string::npos) << text;
    EXPECT_NE(text.find(" existing = "), std::string::npos);
    log.openLog(true);  // leave the process log on stdout, not in a removed directory
}
