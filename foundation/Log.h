// The process-wide log: numbered levels, debug topics, folding of repeated
// lines, daily archives, a bounded copy of recent lines and reopen on SIGHUP.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

class Log {
public:
    // Copies of the settings the log reads on every call; the settings reader
    // refreshes them after every read.
    struct Settings {
        int logLevel = 2;
        bool supportForm = false;
        String debug;
    };

    Log();
    ~Log();

    void log(int level, const String& text);
    void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // log(1, text), then marks the error in the recent lines.
    void logError(const String& text);
    bool debugEnabled(std::string_view topic) const;
    void debugLog(const char* topic, const String& text);
    void debugLogf(const char* topic, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // To standard output, or appending to logDir + "/log".
    void openLog(bool toStdout);
    void reopenLog();
    // Safe inside a signal handler: the next call of log() reopens the file.
    void requestReopen() { reopenRequested = true; }
    // The recent lines for the support form; cuts them back to their head.
    String takeRecent();

    void setSettings(Settings settings);
    Settings settings() const;
    // Where the log directory comes from (the logDir setting); throws like the lookup.
    void setLogDirSource(std::function<String()> source);
    // The clock seam: tests move time to cross midnight.
    void setClock(std::function<time_t()> clock);

    // Whether a line of the level is written or kept: a line built for each
    // of many commands is built only then.
    bool passes(int level) const;

private:
    // Folds repeats, rotates at midnight and writes the line; the message has passed the filter.
    void write(int level, std::string_view text);
    // Composes the line: into out what goes to the file (a repeat count
    // before it), and the recent lines.
    void compose(int level, std::string message, std::string& out) REQUIRES(mutex);
    // May close and reopen the file; what out holds is written before.
    void rotateIfNewDay(const std::tm& t, std::string& out) REQUIRES(mutex);
    void keepRecent(const std::string& line, const std::string& message) REQUIRES(mutex);
    // logDir + "/log"; throws like the lookup.
    std::string logFilePath() const;

    static constexpr int kReady = 2411;

    mutable Mutex mutex;  // guards the writing state below
    std::atomic<int> ready{0};
    std::FILE* file GUARDED_BY(mutex) = nullptr;  // none, stdout (not owned) or the owned log file
    // Held shared while a line is written to the file after mutex, alone
    // (inside mutex) while the file is closed or replaced.
    SharedMutex fileLock;
    bool fileIsStdout GUARDED_BY(mutex) = false;
    std::string lastText GUARDED_BY(mutex);
    int lastLevel GUARDED_BY(mutex) = 0;
    int repeatCount GUARDED_BY(mutex) = 0;
    int lastHour GUARDED_BY(mutex) = 0;
    time_t stampTime GUARDED_BY(mutex) = -1;  // the time that stamp holds in parts
    std::tm stamp GUARDED_BY(mutex){};
    std::string recent GUARDED_BY(mutex);
    size_t headEnd GUARDED_BY(mutex) = 0;  // the cut marker goes here
    size_t markPos GUARDED_BY(mutex) = 0;
    int recentLines GUARDED_BY(mutex) = 0;
    std::function<time_t()> clock GUARDED_BY(mutex);

    // The settings copies, read on every call without the writing mutex.
    std::atomic<int> logLevel{2};
    std::atomic<bool> supportForm{false};
    mutable Mutex settingsMutex;
    String debug GUARDED_BY(settingsMutex);
    std::function<String()> logDirSource GUARDED_BY(settingsMutex);

    std::atomic<bool> reopenRequested{false};
};

// The one log of the process; it exists before main and is never destroyed,
// so threads may still log while the process exits.
Log& theLog();

// Makes the StringBuffer counters report to theLog() at level 1 (start-up
// calls it once the settings are loaded); cleared again at exit.
void registerStringBufferReport();
