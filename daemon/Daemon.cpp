#include "daemon/Daemon.h"

#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "daemon/Quillon.h"
#include "daemon/CommandServer.h"
#include "daemon/Signals.h"
#include "foundation/Version.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "foundation/TimeText.h"
#include "storage/Store.h"
#include "web/Status.h"
#include "web/StatusServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Options {
    String configFile;
    bool foreground = false;
    bool logToStdout = false;
};

void printUsage(const char* argv0) {
    printf("%s\n", banner().cString());
    printf("Usage: %s [options]\n", argv0);
    printf("\t--config=FILE\tthe configuration file to use\n");
    printf("\t--fg\t\tdo not go to the background\n");
    printf("\t--stdout\twrite the log to stdout\n");
    printf("\n");
}

// Stops at the first unknown argument and returns false, on which runDaemon prints the usage and
// starts nothing.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // The prefix is 9 characters long, so "--config=/etc/q.conf" leaves "/etc/q.conf". A
        // repeated option overwrites the earlier one.
        if (argument.starts_with("--config="))
            options.configFile = String(argument.substr(9));
        else if (argument == "--fg")
            options.foreground = true;
        else if (argument == "--stdout")
            options.logToStdout = true;
        else
            return false;
    }
    return true;
}

// The pid file that this process wrote; the environment's text or a literal, so it outlives every static.
const char* pidFilePath = nullptr;

// At the end, however it comes (SIGTERM's exit, a failed start), unless the
// file names another process by then.
void removePidFile() {
    FileHandle file(fopen(pidFilePath, "re"));
    int pid = 0;
    if (file && fscanf(file.get(), "%d", &pid) == 1 && pid == getpid()) unlink(pidFilePath);
}

void writePidFile() {
    const char* path = getenv("pidFile");
    if (!path) path = "/var/run/Quillon.pid";
    if (FILE* file = fopen(path, "we")) {
        fprintf(file, "%d\n", static_cast<int>(getpid()));
        fclose(file);
        pidFilePath = path;
        atexit(removePidFile);
    }
}

// The log files may predate the privilege drop; hand them to the daemon's user.
void prepareLogFiles(const Settings& settings) {
    for (const char* name : {"/connects", "/log"})
        if (chown((settings.log.logDir + name).cString(), settings.server.uid, settings.server.gid) != 0) {
            // missing files are created later by the daemon's user
        }
}

void dropPrivileges(const Settings& settings) {
    theConfig().setStartedByRoot(getuid() == 0);
    if (getuid() == 0) setgroups(0, nullptr);
    if (setgid(settings.server.gid) != 0) throw Exception(String("setgid failed: ") + strerror(errno));
    if (setuid(settings.server.uid) != 0) throw Exception(String("setuid failed: ") + strerror(errno));
    umask(077);
    unsetenv("HOME");
}

void logStartFacts() {
    theLog().log(1, "*** " + banner() + ", " + localTimeText(time(nullptr), "%Y-%m-%d %H:%M"));
    theLog().log(1, String("uid = ") + static_cast<int>(getuid()) + ", euid = " + static_cast<int>(geteuid()) +
                        ", gid = " + static_cast<int>(getgid()) + ", egid = " + static_cast<int>(getegid()));
}

}  // namespace

int runDaemon(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        printUsage(argv[0]);
        return 0;
    }
    try {
        theConfig().load(options.configFile);
    } catch (const Exception& e) {
        printf("Config::load(): %s\n", e.message().cString());
    }
    registerStringBufferReport();
    if (!options.foreground) {
        pid_t child = fork();
        if (child > 0) _exit(0);
        Thread::afterFork(getpid());
    }
    writePidFile();
    try {
        std::shared_ptr<const Settings> loaded = theConfig().settings();
        prepareLogFiles(*loaded);
        ServerSocket listener(loaded->server.portNo);
        dropPrivileges(*loaded);
        theLog().openLog(options.logToStdout);
        logStartFacts();
        startSignalThread();
        // No command server exists yet: the settings are applied at once.
        {
            MutexGuard guard(theConfig().settingsLock());
            CommandServer::reloadWhenIdle();
        }
        std::shared_ptr<const Settings> applied = theConfig().settings();
        theStatus().load(applied->log.logDir, applied->features.askForProjectInfo);
        if (uint16_t statusPort = static_cast<uint16_t>(applied->server.statusPortNo))
            Thread::start(std::make_unique<StatusServer>(statusPort, applied->server.portNo));
        // Asked at every write of every upload, so it takes no lock: only the
        // slots of configured drives ever write, the others are free.
        setWritingCheck([] { return theWriterStatus().anyWriterStarving(WriterStatus::kSlots); });
        Quillon::startAccepting(listener);
        // The connection threads accept and serve; the end comes from the
        // signal thread, so the listener on this stack outlives them.
        for (;;) pause();
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.message().cString());
        return 1;
    }
}
