// The process-wide log: numbered levels, debug topics, folding of repeated
// lines, daily archives, a bounded copy of recent lines and reopen on SIGHUP.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

class Thread;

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

private:
    // ... implementation fields
};

// The one log of the process.
Log& theLog();
