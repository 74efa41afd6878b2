#include "daemon/JobNumbers.h"

#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <cstdlib>

namespace {
Mutex numberLock;
// Never given twice within a run, even when the file cannot be read or written.
int lastGiven = 0;
}  // namespace

int nextJobNumber(const String& logDir) {
    MutexGuard guard(numberLock);
    String path = logDir + "/jobNumber";
    if (std::optional<String> text = fileText(path))
        lastGiven = std::max(lastGiven, static_cast<int>(std::strtol(text->cString(), nullptr, 10)));
    ++lastGiven;
    if (!replaceFile(path, (String() + lastGiven + "\n").view())) theLog().log(1, "Cannot write " + path);
    return lastGiven;
}
