// The records of a finished burn job: its line in "sessions" and "CDinfos",
// the history of the status pages, and a mail to the administrator when it
// failed.
#include "daemon/CommandServer.h"
#include "daemon/Records.h"

#include "burn/WriterStatus.h"
#include "config/Settings.h"
#include "daemon/Mail.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "foundation/TimeText.h"
#include "web/Status.h"

#include <cstdio>
#include <ctime>

namespace {
// Held for the whole of recordJob, so that jobs ending together add their lines one after the
// other and in the same order to both files.
Mutex jobRecordLock;

// Adds text at the end of the file, creating it if needed; the caller supplies the line end. The
// "e" keeps the open file from programs started meanwhile. A file that cannot be opened is passed
// over, so a record never stops the job's end.
void appendLine(const String& path, const String& text) {
    if (FILE* file = fopen(path.cString(), "ae")) {
        fputs(text.cString(), file);
        fclose(file);
    }
}

}  // namespace

void CommandServer::recordJob(const WriterJob& job, const String& kind, const String& result) {
    const WriterSlot& slot = job.slot();
    const BurnOptions& options = job.options();
    const MediumInfo& medium = slot.medium;
    const CommandContext& c = context_;
    time_t now = time(nullptr);
    String stamp = localTimeText(now, "%Y%m%d %H:%M:%S");
    int endBlock = medium.blocksCurrent;
    int startBlock = medium.blocksRemaining;
    int64_t sizeKB = medium.writtenKB();
    const Settings& settings = job.settings();
    bool withProjectInfo = settings.features.askForProjectInfo;
    const String& logDir = settings.log.logDir;

    const JobSetup& setup = job.setup();
    time_t preparing = setup.sessionOpened ? setup.orderTime - setup.sessionOpened : 0;
    char head[256];
    snprintf(head, sizeof head, "%s %-20s ", stamp.cString(), recordField(c.identity.user).cString());
    String sessions = String(head) + durationText(preparing) + " " + durationText(now - slot.jobStart) + " " +
                      static_cast<long long>(sizeKB * 1024) + " " + kind + " " + recordField(result);
    if (withProjectInfo)
        for (const String& text : options.projectInfo) sessions = sessions + " " + recordField(text);
    // Added last, so that readers counting fields from the front are unaffected.
    sessions = sessions + " " + setup.jobNumber;

    String failureMail;
    const String& address = settings.server.eMailOnError;
    if (!result.equalsIgnoreCase("OK") && !address.isEmpty())
        failureMail = localTimeText(c.startTime, "%Y%m%d %H:%M:%S") + " " + c.identity.user + " " + kind + " " + result;

    char info[256];
    snprintf(info, sizeof info, "%-4d %4d %4d %14s %2s %6d %6d %6d %2d", medium.manufacturerIndex, -1, -1, "unknown",
             medium.erasable ? "RW" : "R", medium.blocksTotal, endBlock, startBlock, medium.writeSpeed);
    String cdinfo = String(info) + " " + recordField(result) + " " + setup.jobNumber;

    // Composed now, from the job as it ended. The record of the own job's
    // last copy is written after the order's final reply, which it would
    // only delay; earlier copies are recorded as they end.
    std::optional<std::array<String, 4>> projectInfo;
    if (withProjectInfo) projectInfo = options.projectInfo;
    auto write = [=, holder = c.identity.holder()] {
        MutexGuard guard(jobRecordLock);
        appendLine(logDir + "/sessions", sessions + "\n");
        if (!failureMail.isEmpty()) {
            if (isPlainMailAddress(address)) {
                try {
                    sendMail("CD-Writer-Error", address, failureMail);
                } catch (const Exception& e) {
                    theLog().log(2, "mail: " + e.message());
                }
            } else {
                theLog().log(1, "eMailOnError is no plain mail address: " + address);
            }
        }
        theStatus().addJob(stamp.substring(0, 8), stamp.substring(8), holder, sizeKB, result, projectInfo);
        appendLine(logDir + "/CDinfos", cdinfo + "\n");
    };
    // The own job of an order is number 0 of the connection's hundred; the others are its workers.
    if (job.id() == c.connectionNo * 100 && job.order().allCopiesTaken())
        context_.afterReply.push_back(std::move(write));
    else
        write();
}
