// The history of finished burn jobs that the status pages show, with the
// totals of good jobs and megabytes written. It is read back from the
// "sessions" record at start-up; the burn jobs add to it as they end.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct HistoryRow {
    int number;  // counted from 1 in the order rows were added
    String date;
    String time;
    std::optional<String> user;  // none: shown anonymously (showUsers was off)
    int64_t sizeKB;
    String result;
    // Only when askForProjectInfo was on: from, to, label, contents.
    std::optional<std::array<String, 4>> projectInfo;
};

struct HistoryTotals {
    int okJobs;           // since start-up
    int64_t mbWritten;
    int okJobsBefore;     // from the record at start-up
    int64_t mbWrittenBefore;
};

class Status {
public:
    static constexpr int kHistoryMax = 100;

    // A job whose result contains "OK" counts towards the totals. The
    // display settings are read as the row is made.
    void addJob(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                const std::array<String, 4>& projectInfo);
    // The jobs of a "sessions" record become the history and the totals
    // before start-up; a missing file is no history.
    void readHistory(const String& path);
    // The newest rows first, at most max.
    std::vector<HistoryRow> newestRows(int max) const;
    HistoryTotals totals() const;

private:
    mutable Mutex historyLock;
    std::deque<HistoryRow> history;
    int jobNo = 0;
    int okJobs = 0;
    int64_t mbWritten = 0;
    int okJobsBefore = 0;
    int64_t mbWrittenBefore = 0;
};

// The process's one status object.
Status& theStatus();
