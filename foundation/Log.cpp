/*
 * Turns messages into stamped single lines, writes them to the log file or standard output and
 * keeps a trimmed copy for the support form. log() filters by level and passes the text to
 * write(), which has compose() fold repeats, rotate the file and build the line. mutex covers that
 * state; fileLock, taken inside it, keeps the descriptor open during the system call. The settings
 * have atomics and a mutex of their own. Until openLog() has succeeded, lines are dropped.
 */
#include "foundation/Log.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Thread.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kFormatLimit = 1024;  // formatted messages keep at most 1023 characters
constexpr size_t kRecentIncrement = 8192;
constexpr int kHeadLines = 200;
constexpr int kMarkLines = 600;
constexpr int kCutLines = 1000;
constexpr const char* kCutMarker = "<-- cut -->\n";
constexpr const char* kHeadEndMessage = "waiting for request...";

// Set while a thread is inside log(): a lookup or a text operation that logs
// again from there returns at once instead of locking itself out.
thread_local bool insideLog = false;

struct InsideLog {
    InsideLog() { insideLog = true; }
    ~InsideLog() { insideLog = false; }
};

std::string vformat(const char* format, va_list args) {
    char text[kFormatLimit];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

Log::Log() : clock([] { return std::time(nullptr); }) {
    recent.reserve(kRecentIncrement);
    ready = kReady;
}

// ready goes to 0 first so that new calls turn back; taking both locks then waits for a line still
// being written through the descriptor.
Log::~Log() {
    ready = 0;
    MutexGuard guard(mutex);
    ExclusiveGuard writers(fileLock);
    if (file && !fileIsStdout) std::fclose(file);
    file = nullptr;
}

// With the support form on, levels up to 5 pass whatever logLevel says: at logLevel 2 a level 4
// line passes, and compose() keeps it in recent but out of the file.
bool Log::passes(int level) const {
    return (supportForm.load() && level <= 5) || level <= logLevel.load();
}

void Log::log(int level, const String& text) {
    if (ready.load() != kReady) return;
    if (!passes(level)) return;
    if (insideLog) return;
    InsideLog inside;
    try {
        // exchange takes and clears the request in one step, so a single thread acts on it. The
        // note goes straight to write(), as log() would turn back here.
        if (reopenRequested.exchange(false)) {
            reopenLog();
            if (passes(1)) write(1, "sigHupHandler: reopening the log file");
        }
        write(level, text.view());
    } catch (...) {
        // Logging never fails its caller.
    }
}

void Log::write(int level, std::string_view text) {
    std::string message;
    message.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            message += "<br>";
        else
            message += c;
    }
    message += '\n';

    // Composed under the lock, in order; written after it, so that the system
    // call holds up no other line. The file stays open until it is written.
    std::string out;
    int fd;
    {
        MutexGuard guard(mutex);
        if (!file) return;
        compose(level, std::move(message), out);
        if (out.empty()) return;  // a line kept only for the support form
        fd = fileno(file);
        // Taken before mutex is let go: otherwise another thread could close the file in between,
        // and fd would name a closed or reused descriptor.
        fileLock.lockShared();
    }
    for (size_t done = 0; done < out.size();) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    fileLock.unlockShared();
}

void Log::compose(int level, std::string message, std::string& out) {
    try {
        // Repeats are only counted: the same message three times in a row gives one line and
        // repeatCount 2, and the next different message puts "repeated 2 times" before itself if
        // the last repeat's level is within logLevel.
        if (message == lastText) {
            ++repeatCount;
            lastLevel = level;
        } else {
            int currentLevel = logLevel.load();
            if (repeatCount > 0) {
                if (lastLevel <= currentLevel) out += "repeated " + std::to_string(repeatCount) + " times\n";
                repeatCount = 0;
            }
            // The time of day of now, the date of yesterday: at the first line
            // after midnight the date names the day that has just ended. The
            // lines of one second share one conversion.
            time_t then = clock() - 86400;
            if (then != stampTime) {
                localtime_r(&then, &stamp);
                stampTime = then;
            }
            const std::tm& t = stamp;
            rotateIfNewDay(t, out);
            lastHour = t.tm_hour;

            Thread* thread = Thread::current();
            char head[64];
            std::snprintf(head, sizeof head, "%02d%02d%02d T%05d L%d ", t.tm_hour, t.tm_min, t.tm_sec,
                          thread ? thread->id() : 0, level);
            std::string line = head + message;
            // The rotation may have failed to open the new file, so file is tested again; out then
            // stays empty and write() returns before it needs a descriptor.
            if (level <= currentLevel && file) out += line;
            if (supportForm.load()) keepRecent(line, message);
            lastText = std::move(message);
            lastLevel = level;
        }
    } catch (...) {
        // Dropped; what was composed before is still written.
    }
}

void Log::rotateIfNewDay(const std::tm& t, std::string& out) {
    // Midnight shows as an hour lower than that of the line before, such as 0 after 23. lastHour
    // starts at 0, so the first line does not rotate.
    if (logLevel.load() < 2 || t.tm_hour >= lastHour || !file || fileIsStdout) return;
    // No line is being written while the file is replaced; those composed
    // before the rotation still end the old file.
    ExclusiveGuard writers(fileLock);
    // A repeat count composed for the old day goes ahead of the closing line, and fclose flushes
    // both. Emptying out keeps write() from putting it in the new file too.
    std::fputs(out.c_str(), file);
    out.clear();
    // Looked up before the file is closed: if this throws, file stays open and lastHour unchanged,
    // so a later line can try the rotation again.
    std::string current = logFilePath();
    char date[32];
    // For the first line on 15 March 2024, t holds 14 March (tm_year 124, tm_mon 2), which gives
    // "-20240314.txt".
    std::snprintf(date, sizeof date, "-%04d%02d%02d.txt", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::string archive = current + std::string(date);
    std::fprintf(file, "End of %s\n", archive.c_str());
    std::fclose(file);
    file = nullptr;
    std::string target = archive;
    if (fileExists(String(target))) {
        for (char suffix = 'a'; suffix <= 'z'; ++suffix) {
            target = archive + suffix;
            if (!fileExists(String(target))) break;
        }
    }
    std::rename(current.c_str(), target.c_str());
    file = std::fopen(current.c_str(), "ae");
}

void Log::keepRecent(const std::string& line, const std::string& message) {
    if (recent.size() + line.size() > recent.capacity())
        recent.reserve(recent.capacity() + std::max(kRecentIncrement, line.size()));
    recent += line;
    ++recentLines;
    if (recentLines <= kHeadLines) {
        headEnd = markPos = recent.size();
        if (message.starts_with(kHeadEndMessage)) recentLines = kHeadLines;
    } else if (recentLines == kMarkLines) {
        markPos = recent.size();
    } else if (recentLines == kCutLines) {
        // markPos can lie past the end after takeRecent() has shortened the text, hence the limit.
        size_t end = std::min(markPos, recent.size());
        if (headEnd < end) recent.erase(headEnd, end - headEnd);
        recent.insert(std::min(headEnd, recent.size()), kCutMarker);
        markPos = recent.size();
        recentLines = kMarkLines;
    }
}

void Log::logInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    log(3, String(std::move(text)));
}

void Log::logDetail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    log(4, String(std::move(text)));
}

void Log::logError(const String& text) {
    log(1, text);
    if (ready.load() != kReady) return;
    try {
        MutexGuard guard(mutex);
        recent += "--> error\n";
    } catch (...) {
    }
}

bool Log::debugEnabled(std::string_view topic) const {
    if (logLevel.load() > 8) return true;
    MutexGuard guard(settingsMutex);
    return debug.view().find(topic) != std::string_view::npos;
}

void Log::debugLog(const char* topic, const String& text) {
    if (!debugEnabled(topic)) return;
    log(logLevel.load(), String(topic) + " " + text);
}

void Log::debugLogf(const char* topic, const char* format, ...) {
    if (!debugEnabled(topic)) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    log(logLevel.load(), String(topic) + " " + text);
}

// The source is copied and called after settingsMutex is released: the lock is not recursive, and
// a lookup that asks debugEnabled() could block on it.
std::string Log::logFilePath() const {
    std::function<String()> source;
    {
        MutexGuard guard(settingsMutex);
        source = logDirSource;
    }
    if (!source) throw Exception("logDir does not exist");
    return source().str() + "/log";
}

void Log::openLog(bool toStdout) {
    std::FILE* opened = nullptr;
    if (toStdout) {
        // The lines go to its descriptor; what was printed before them leaves first.
        std::fflush(stdout);
        opened = stdout;
    } else {
        std::string path = logFilePath();  // a missing logDir fails here
        opened = std::fopen(path.c_str(), "ae");
    }
    MutexGuard guard(mutex);
    ExclusiveGuard writers(fileLock);
    if (file && !fileIsStdout) std::fclose(file);
    file = opened;
    fileIsStdout = toStdout;
}

void Log::reopenLog() {
    {
        MutexGuard guard(mutex);
        if (!file || fileIsStdout) return;
    }
    std::string path;
    try {
        path = logFilePath();
    } catch (...) {
        return;  // without a log directory the open file stays in use
    }
    // The lookup ran without mutex, so file is tested again: openLog() may have switched to
    // standard output meanwhile.
    MutexGuard guard(mutex);
    if (!file || fileIsStdout) return;
    ExclusiveGuard writers(fileLock);
    std::fclose(file);
    file = std::fopen(path.c_str(), "ae");
}

String Log::takeRecent() {
    MutexGuard guard(mutex);
    String all(recent);
    recent.resize(std::min(headEnd, recent.size()));
    return all;
}

void Log::setSettings(Settings settings) {
    logLevel = settings.logLevel;
    supportForm = settings.supportForm;
    MutexGuard guard(settingsMutex);
    debug = std::move(settings.debug);
}

Log::Settings Log::settings() const {
    Settings copy;
    copy.logLevel = logLevel.load();
    copy.supportForm = supportForm.load();
    MutexGuard guard(settingsMutex);
    copy.debug = debug;
    return copy;
}

void Log::setLogDirSource(std::function<String()> source) {
    MutexGuard guard(settingsMutex);
    logDirSource = std::move(source);
}

void Log::setClock(std::function<time_t()> newClock) {
    MutexGuard guard(mutex);
    // An empty function brings back the system clock. compose() calls the clock with mutex held,
    // so it must not call Log methods that lock mutex.
    clock = newClock ? std::move(newClock) : [] { return std::time(nullptr); };
}

Log& theLog() {
    static Log* instance = new Log;
    return *instance;
}

namespace {
// Made before main runs, ahead of any thread that logs.
[[maybe_unused]] Log& earlyLog = theLog();

void reportStringBuffers(const std::string& line) { theLog().log(1, String(line)); }
void clearStringBufferReport() { StringBuffer::setReporter(nullptr); }
}  // namespace

void registerStringBufferReport() {
    static bool registered = false;
    StringBuffer::setReporter(&reportStringBuffers);
    if (!registered) {
        registered = true;
        std::atexit(&clearStringBufferReport);
    }
}
