// What the status pages show of the server's activity: the history of
// finished burn jobs with the totals of good jobs and written kilobytes (kept
// in a state file of their own so that they outlast the rotation of the
// record files and restarts, added to by the burn jobs as they end), and the
// tables, the About page and the JSON view built from it, the settings, the
// Store, the writer status table and the job registry.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <array>
#include <atomic>
#include <ctime>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct HistoryRow {
    int number;  // counted from 1 in the order rows were added
    String date;
    String time;
    String identity;  // "user@address" of a job since start-up, the user of a recorded one
    int64_t sizeKB;
    String result;
    // Only when askForProjectInfo was on: from, to, label, contents.
    std::optional<std::array<String, 4>> projectInfo;
};

struct HistoryTotals {
    int okJobs;           // since start-up
    int64_t kbWritten;
    int okJobsBefore;     // from the record at start-up
    int64_t kbWrittenBefore;
};

struct Settings;

class Status {
public:
    static constexpr int kHistoryMax = 100;

    // A job whose result contains "OK" counts towards the totals. Its
    // project information is none when jobs are not asked for one; what the
    // pages show of who ran it is decided as they are built. Once loaded, the
    // state file is written anew.
    void addJob(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                std::optional<std::array<String, 4>> projectInfo);
    // At start-up: the history and the totals from the state file
    // "statusHistory" in the log directory; where there is none yet, from the
    // "sessions" record there, once, and the state file is made from them.
    void load(const String& logDir, bool withProjectInfo);
    // The jobs of a "sessions" record become the history and the totals
    // before start-up; a missing file is no history.
    void readHistory(const String& path, bool withProjectInfo);
    // The newest rows first, at most max.
    std::vector<HistoryRow> newestRows(int max) const;
    HistoryTotals totals() const;

    // The tables put in place of the status page's markers: HTML rows whose
    // client-chosen texts are escaped, with <i18n> keys still to translate.
    String connectionsTable(const Settings& settings, int openConnections) const;
    String historyTable(const Settings& settings) const;
    String statisticsTable() const;
    String storeTable(const Settings& settings) const;
    String writersTable(const Settings& settings, time_t now) const;
    // The job registry's line: number, owner, kind, medium, copies, state,
    // drives, rank and since, the jobs at drives first.
    String jobsTable(const Settings& settings) const;
    // The whole About page, before the template steps.
    String aboutPage(const Settings& settings) const;
    // The facts of the status page as one JSON object.
    String statusJson(const Settings& settings, int openConnections, time_t now) const;
    // Counts the status pages built; the first is 1.
    int nextStatusNo() { return ++statusNo; }

private:
    void addRow(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                std::optional<std::array<String, 4>> projectInfo);
    // False when there is no state file; throws nothing.
    bool readState(const String& path);
    // The history and totals as one text; each call's text is written whole
    // before the next call starts composing its own.
    void writeState();

    Mutex stateFileLock ACQUIRED_BEFORE(historyLock);
    String statePath;     // none until loaded
    mutable Mutex historyLock;
    std::deque<HistoryRow> history GUARDED_BY(historyLock);
    int jobNo GUARDED_BY(historyLock) = 0;
    int okJobs GUARDED_BY(historyLock) = 0;
    int64_t kbWritten GUARDED_BY(historyLock) = 0;
    int okJobsBefore GUARDED_BY(historyLock) = 0;
    int64_t kbWrittenBefore GUARDED_BY(historyLock) = 0;
    std::atomic<int> statusNo{0};
};

// The process's one status object.
Status& theStatus();
