/*
 * Records a project description into a temporary file and puts it in place by a rename in the
 * destructor. The open file handle carries the state: add drops it when a write fails, and the
 * destructor then leaves the old description alone.
 */
#include "daemon/ProjectRecording.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {
constexpr std::string_view kRecordingSuffix = ".Quillon-saving";

// Recordings of one name end one after the other, so that the last to end
// is the description that stays.
Mutex& lockOf(const String& path) {
    // Paths share 64 locks by hash; two that meet on one merely wait for each other. The array is
    // never destroyed, so it outlasts static destruction.
    static std::array<Mutex, 64>& locks = *new std::array<Mutex, 64>;
    return locks[std::hash<std::string_view>()(path.view()) % locks.size()];
}
}  // namespace

bool ProjectRecording::isRecordingName(std::string_view name) { return name.ends_with(kRecordingSuffix); }

// For path "projects/a" and connection 7 the temporary file is "projects/a.7.Quillon-saving".
ProjectRecording::ProjectRecording(String target, int connectionNo)
    : path(std::move(target)), temporary(path + "." + connectionNo + String(kRecordingSuffix)) {
    File(File(path).getParent()).mkdirs();
    file.reset(fopen(temporary.cString(), "we"));
    if (!file) throw Exception("Cannot open " + path);
    theLog().log(3, "project " + path + " started");
}

void ProjectRecording::add(const String& line) {
    if (!file) throw Exception("Cannot write " + path);
    // Flushing every line makes a full disk show at the line that met it.
    if (fputs((line + "\n").cString(), file.get()) < 0 || fflush(file.get()) != 0) {
        theLog().log(1, "Cannot write " + temporary + ": " + strerror(errno));
        file.reset();
        unlink(temporary.cString());
        throw Exception("Cannot write " + path);
    }
}

ProjectRecording::~ProjectRecording() {
    if (!file) return;
    // On the disk before the name: a crash never leaves an empty description.
    bool written = fsync(fileno(file.get())) == 0;
    // The file is closed even when fsync failed; either failure prevents the rename.
    written = fclose(file.release()) == 0 && written;
    MutexGuard guard(lockOf(path));
    if (!written || rename(temporary.cString(), path.cString()) != 0) {
        theLog().log(1, "Cannot save " + path + ": " + strerror(errno));
        unlink(temporary.cString());
    }
}
