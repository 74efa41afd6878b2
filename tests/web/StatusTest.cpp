/*
 * Checks how job history is kept, totalled, shown and carried over from one run to the next. Jobs
 * go in through addJob, or from a sessions record or state file on disk, and come out as rows,
 * totals, HTML tables and JSON. The tests for display pass the settings to each table or JSON
 * call, because hiding of names and addresses is decided when the page is built. Waiting jobs come
 * from the shared job registry instead of the Status object.
 */
#include "web/Status.h"

#include "burn/JobRegistry.h"
#include "burn/WriterStatus.h"

#include "config/Config.h"
#include "tools/fixture/Files.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so settings is a fresh copy every time and a flag
// switched by one test does not carry over into the next.
class StatusTest : public ::testing::Test {
protected:
    // Date, time and identity are fixed, so tests tell rows apart by size, result or row number.
    // The time begins with a blank, and the four project texts differ so that a mixed-up order
    // would show.
    static void add(Status& status, int64_t sizeKB, const char* result, bool withProjectInfo = false) {
        std::array<String, 4> projectInfo{"a", "b", "c", "d"};
        status.addJob("20240501", " 12:30:05", "anna@127.0.0.1", sizeKB, result,
                      withProjectInfo ? std::optional(projectInfo) : std::nullopt);
    }

    // The defaults: user names shown, addresses and project information not.
    Settings settings = *theConfig().settings();
};

}  // namespace

// Rows are numbered from 1 and returned newest first. Of 150 jobs the last 20 are therefore 150
// down to 131, since 150 - 20 + 1 = 131.
TEST_F(StatusTest, KeepsTheNewestHundredRowsNumberedInOrder) {
    Status status;
    for (int i = 1; i <= 150; ++i) add(status, i, "OK");
    std::vector<HistoryRow> rows = status.newestRows(20);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().number, 150);
    EXPECT_EQ(rows.back().number, 131);
    EXPECT_EQ(rows.front().sizeKB, 150);
    // Asking for more rows than are kept gives just those kept: 100 rows, ending at 150 - 100 + 1
    // = 51.
    rows = status.newestRows(1000);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.back().number, 51);
}

// The refused middle job stays in the history as a row but adds neither to the count nor to the
// size, so 716800 + 2047 = 718847 KB remain.
TEST_F(StatusTest, OnlyGoodJobsCountTowardsTheTotals) {
    Status status;
    add(status, 700 * 1024, "OK");
    add(status, 600 * 1024, "may not fit");
    add(status, 2047, "OK");
    HistoryTotals totals = status.totals();
    EXPECT_EQ(totals.okJobs, 2);
    EXPECT_EQ(totals.kbWritten, 700 * 1024 + 2047);
    EXPECT_EQ(status.newestRows(10).size(), 3u);
    EXPECT_EQ(status.newestRows(10)[1].result.str(), "may not fit");
}

// 504 MB once showed as "GB written 0", and dates as the record's 20240501.
TEST_F(StatusTest, TotalsShowMegabytesUpToAGigabyteAndDatesWithDashes) {
    // The sizes sit around the change of unit at 1024 * 1024 KB. One KB less is cut down to "1023
    // MB", not rounded up to 1024, and 1572864 KB gives one decimal, "1.5 GB".
    struct Case {
        int64_t kb;
        const char* shown;
    } cases[] = {{0, "0 MB"}, {504 * 1024, "504 MB"}, {1024 * 1024 - 1, "1023 MB"}, {1024 * 1024, "1.0 GB"},
                 {3 * 512 * 1024, "1.5 GB"}};
    for (const Case& c : cases) {
        // Each case needs a Status of its own, because totals add up over all jobs of one object.
        Status status;
        add(status, c.kb, "OK");
        std::string table = status.statisticsTable().str();
        // The text searched for runs from the row's label to the end of the value's cell. A bare
        // "0 MB" would also match inside a longer number or in another row.
        EXPECT_NE(table.find(std::string("<i18n>Written</i18n></td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">") + c.shown + "</td>"),
                  std::string::npos)
            << table;
    }
    Status status;
    add(status, 1, "OK");
    EXPECT_NE(status.historyTable(settings).str().find(">2024-05-01</td>"), std::string::npos) << status.historyTable(settings).str();
}

TEST_F(StatusTest, ProjectInformationIsKeptOnlyForTheRowsMadeWithIt) {
    Status status;
    add(status, 1, "OK");
    add(status, 2, "OK", true);
    // Newest first: rows[0] is the job added second, with project texts, and rows[1] the one
    // without.
    std::vector<HistoryRow> rows = status.newestRows(2);
    ASSERT_TRUE(rows[0].projectInfo.has_value());
    EXPECT_EQ((*rows[0].projectInfo)[3].str(), "d");
    EXPECT_FALSE(rows[1].projectInfo.has_value());
}

// Turning showUsers off once hid only the rows added afterwards.
TEST_F(StatusTest, WhoRanAJobIsShownAsTheSettingsAreWhenThePageIsBuilt) {
    // One Status serves all four cases and gets no further rows, so differences between the pages
    // can come only from the settings.
    Status status;
    add(status, 1, "OK");
    status.addJob("20240501", " 12:31:00", "ben", 2, "OK", {});  // from the record: a name alone
    struct Case {
        bool users;
        bool peers;
        const char* anna;
        const char* ben;
    } cases[] = {
        {true, false, "anna", "ben"},
        {true, true, "anna&#64;127.0.0.1", "ben"},
        {false, true, "127.0.0.1", "<i18n>anonymous</i18n>"},
        {false, false, "<i18n>anonymous</i18n>", "<i18n>anonymous</i18n>"},
    };
    for (const Case& c : cases) {
        settings.web.showUsers = c.users;
        settings.web.showPeers = c.peers;
        std::string table = status.historyTable(settings).str();
        for (const char* shown : {c.anna, c.ben})
            EXPECT_NE(table.find(std::string(">") + shown + "</td>"), std::string::npos) << shown << table;
        std::string json = status.statusJson(settings, 0, 0).str();
        for (const char* hidden : {"anna", "ben", "127.0.0.1"})
            if (std::string(c.anna).find(hidden) == std::string::npos && std::string(c.ben).find(hidden) == std::string::npos) {
                EXPECT_EQ(table.find(hidden), std::string::npos) << hidden << table;
                EXPECT_EQ(json.find(hidden), std::string::npos) << hidden << json;
            }
    }
}

TEST(ShownIdentity, ShowsTheUserAndTheAddressAsAllowed) {
    struct Case {
        const char* identity;
        bool users;
        bool peers;
        const char* shown;
    } cases[] = {
        {"joe@10.0.0.1", true, true, "joe@10.0.0.1"},   {"joe@10.0.0.1", true, false, "joe"},
        {"joe@10.0.0.1", false, true, "10.0.0.1"},      {"joe@10.0.0.1", false, false, ""},
        {"joe", true, true, "joe"},                     {"joe", false, true, ""},
        {"a@b@10.0.0.1", true, false, "a@b"},           {"@10.0.0.1", true, true, "10.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((ShownIdentity{c.users, c.peers}.of(c.identity).str()), c.shown) << c.identity << c.users << c.peers;
}

TEST_F(StatusTest, ReadsTheSessionsRecordIntoHistoryAndEarlierTotals) {
    char path[] = "/tmp/qln-sessions-XXXXXX";
    // mkstemp creates the file under a unique name. Only the name is needed, so the descriptor is
    // closed and the stream opens the file again.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "20240501 12:30:05 anna                 00:05:00 00:03:10 734003200 S OK from to My_label some_files\n"
                           "20240502 09:00:00 ben                  00:01:00 00:00:40 not-a-size S OK\n"
                           "20240503 10:00:00 carl                 00:01:00 00:00:40 1048576 A Hardware_error._Try_again!\n"
                           "20240504\t11:00:00\tdora 00:01:00 00:00:40 2097152 S OK\n"
                           // Numbered jobs, made with and without project information.
                           "20240505 08:00:00 emil                 00:01:00 00:00:40 1024 S OK 41\n"
                           "20240505 09:00:00 fred                 00:01:00 00:00:40 1024 S OK a b c d 42\n";
    Status status;
    status.readHistory(path, true);
    std::remove(path);

    std::vector<HistoryRow> rows = status.newestRows(10);
    // Six lines give five rows: ben's line has no readable size and is skipped, while dora's tabs
    // separate fields as well as blanks do.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].identity.str(), "fred");
    EXPECT_EQ((*rows[0].projectInfo)[3].str(), "d");
    // The closing number of a line is not a project text: emil's 41 leaves his result "OK" and his
    // first project text empty, and fred's fourth text is "d", not 42.
    EXPECT_EQ(rows[1].result.str(), "OK");
    EXPECT_EQ((*rows[1].projectInfo)[0].str(), "");
    // Drops fred and emil, so that dora, carl and anna are now rows 0, 1 and 2.
    rows.erase(rows.begin(), rows.begin() + 2);
    EXPECT_EQ(rows[2].number, 1);
    EXPECT_EQ(rows[2].date.str(), "20240501");
    EXPECT_EQ(rows[2].time.str(), "12:30:05");
    EXPECT_EQ(rows[2].identity.str(), "anna");
    // The record holds bytes and the history KB: 734003200 / 1024 = 716800. Underscores in the
    // record's texts come back as blanks.
    EXPECT_EQ(rows[2].sizeKB, 716800);
    EXPECT_EQ((*rows[2].projectInfo)[2].str(), "My label");
    EXPECT_EQ(rows[1].result.str(), "Hardware error. Try again!");
    EXPECT_EQ(rows[0].identity.str(), "dora");

    HistoryTotals totals = status.totals();
    // Jobs read from the record count as earlier ones, not as this run's. Carl's failed job is
    // left out, so four good jobs remain with 716800 + 2048 + 1 + 1 KB.
    EXPECT_EQ(totals.okJobs, 0);
    EXPECT_EQ(totals.kbWritten, 0);
    EXPECT_EQ(totals.okJobsBefore, 4);
    EXPECT_EQ(totals.kbWrittenBefore, 716800 + 2048 + 2);
    add(status, 1024, "OK");
    EXPECT_EQ(status.totals().okJobs, 1);
    EXPECT_EQ(status.totals().kbWritten, 1024);

    // A record that cannot be opened leaves the history empty and raises no error.
    Status empty;
    empty.readHistory("/nonexistent/sessions", false);
    EXPECT_TRUE(empty.newestRows(10).empty());
}

// An installation without the state file starts from its "sessions" record
// once; from then on the state file alone holds the history, texts with
// blanks and empty ones included, and zedry job is added to it.
TEST_F(StatusTest, TheStateFileStartsFromTheRecordOnceAndKeepsWhatEveryJobAdds) {
    qlntest::TempDir logDir;
    std::string record = logDir.path() + "/sessions";
    std::ofstream(record) << "20240501 12:30:05 anna                 00:05:00 00:03:10 734003200 S OK 7\n"
                             "20240502 09:00:00 ben                  00:01:00 00:00:40 1048576 S Write_error 8\n";
    {
        // The inner block ends the first object's life before the second loads, so what the second
        // knows must have come from disk.
        Status first;
        first.load(logDir.path(), false);
        ASSERT_EQ(first.newestRows(10).size(), 2u);
        std::array<String, 4> projectInfo{"Anna", "", "My\tDisc", "photos and more"};
        first.addJob("20240503", " 10:00:00", "alice@10.0.0.2", 2048, "OK", projectInfo);
    }
    // With the record gone, the second load can take its rows only from the state file.
    std::remove(record.c_str());
    Status second;
    second.load(logDir.path(), false);
    std::vector<HistoryRow> rows = second.newestRows(10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].number, 3);
    EXPECT_EQ(rows[0].time.str(), " 10:00:00");
    EXPECT_EQ(rows[0].identity.str(), "alice@10.0.0.2");
    ASSERT_TRUE(rows[0].projectInfo);
    EXPECT_EQ((*rows[0].projectInfo)[1].str(), "");
    // A tab inside a text comes back as a blank, while the empty text before it keeps its place
    // among the four.
    EXPECT_EQ((*rows[0].projectInfo)[2].str(), "My Disc");
    EXPECT_EQ((*rows[0].projectInfo)[3].str(), "photos and more");
    EXPECT_EQ(rows[1].result.str(), "Write error");
    EXPECT_FALSE(rows[1].projectInfo);
    EXPECT_EQ(rows[2].identity.str(), "anna");
    HistoryTotals totals = second.totals();
    EXPECT_EQ(totals.okJobs, 0);
    // The job added through the first object now counts as an earlier one: anna's and alice's make
    // two, and ben's write error is left out.
    EXPECT_EQ(totals.okJobsBefore, 2);
    EXPECT_EQ(totals.kbWrittenBefore, 716800 + 2048);
    // The numbering goes on from the last row.
    add(second, 1, "OK");
    EXPECT_EQ(second.newestRows(1).at(0).number, 4);
}

// The line's owners are client-chosen names: escaped on the page, quoted in
// the JSON, and hidden from both without showUsers.
TEST_F(StatusTest, TheLineShowsItsOwnersEscapedAndOnlyWithShowUsers) {
    JobOrder order;
    order.number = 4711;
    order.connectionNo = 9999;  // holds no drive and waits in no line
    // The name holds "<", ">" and a quote, so that both HTML and JSON have something to escape.
    order.owner = "<b>zed\"";
    order.kind = JobKind::Copy;
    order.medium = "CD-R";
    order.copies = 2;
    order.since = 0;
    // The order goes into the registry, not into the Status made below, which still has to list
    // it.
    JobRegistry::Ticket ticket = theJobRegistry().enter(order);
    Status status;
    settings.web.showUsers = true;
    std::string table = status.jobsTable(settings).str();
    std::string json = status.statusJson(settings, 0, 0).str();
    EXPECT_NE(table.find(">4711</td>"), std::string::npos) << table;
    EXPECT_NE(table.find(">&lt;b&gt;zed&quot;</td>"), std::string::npos) << table;
    EXPECT_NE(table.find("><i18n>waiting</i18n></td>"), std::string::npos) << table;
    // Only the quote is escaped in JSON; the angle brackets stay as they are. As "history" follows
    // right after the one entry, the text also proves that no other job is listed.
    EXPECT_NE(json.find("\"jobs\":[{\"number\":4711,\"owner\":\"<b>zed\\\"\",\"kind\":\"copy\",\"medium\":\"CD-R\","
                        "\"copies\":2,\"state\":\"waiting\",\"writers\":[],\"since\":0}],\"history\":["),
              std::string::npos)
        << json;
    settings.web.showUsers = false;
    table = status.jobsTable(settings).str();
    json = status.statusJson(settings, 0, 0).str();
    EXPECT_EQ(table.find("zed"), std::string::npos) << table;
    EXPECT_NE(table.find("<i18n>anonymous</i18n>"), std::string::npos) << table;
    // Without showUsers the JSON gives null for the owner, where the table writes the anonymous
    // label.
    EXPECT_NE(json.find("\"owner\":null"), std::string::npos) << json;
    EXPECT_EQ(json.find("zed"), std::string::npos) << json;
}
