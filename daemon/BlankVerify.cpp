// Blanking a rewritable disc, the short read that wakes a drive up after a
// write, and the comparison of a written disc with its source.
#include "daemon/Server.h"

#include "burn/Cdrecord.h"
#include "burn/CdrecordArgs.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <chrono>
#include <cstdio>

namespace {

// Limit for each wait for a line of readcd, not for its whole run.
constexpr int kReadcdTimeoutSeconds = 120;

// The drive's CD reading speed; 0 when detection has not set one.
int cdReadSpeed(const Device& device) {
    String key = device.key + ".CD";
    return theConfig().findIndex(key.view()) >= 0 ? theConfig().getActiveInt(key.view()) : 0;
}

}  // namespace

void Server::blank() { blankOrder(line); }

void Server::blankOrder(const String& commandLine) {
    // The id of a burn job run by this thread: a connection runs one order at
    // a time, and the connection number itself is the burn job id of another
    // connection once numbers reach 100.
    int id = connectionNo_ * 100;
    // Stays empty until a writer is reserved, so the cleanup below touches the drive and releases
    // a slot only when this job holds one.
    std::optional<int> n;
    std::optional<Exception> failure;
    try {
        enqueue(id);
        reserveDevice(id);
        n = theWriterStatus().ownSlot();
        String mode = blankMode(commandLine);
        waitForMedium();
        readAtip();
        readTOC();
        sendHint("cdrecord started");
        run_cdrecordBlank(mode);
        theWriterStatus().slot(*n).percentDone = 100;
        // The disc is already blanked here, so a failed reread or eject must not turn the order
        // into an error.
        try {
            readTOC();
        } catch (const Exception&) {
        }
        if (theConfig().getActiveBoolean("ejectOnDone")) {
            try {
                eject();
            } catch (const Exception&) {
            }
        }
        theLog().log(3, "cdrecord success");
        sendOK("cdrecord success");
    } catch (const Exception& e) {
        failure = e;
    }
    if (n) {
        // A failed order may leave its disc in the drive. It is ejected only when noDisc says one
        // is there; if that check itself fails, the tray is left alone.
        if (failure) {
            bool disc = false;
            try {
                disc = !noDisc(false);
            } catch (const Exception&) {
            }
            if (disc && theConfig().getActiveBoolean("ejectOnDone")) {
                try {
                    eject();
                } catch (const Exception&) {
                }
            }
        }
        theWriterStatus().release(*n);
    }
    // Runs on success and failure alike, so no queue keeps an entry for this id. The kept
    // exception is thrown only after the slot and the queues are given up.
    removeAll(id);
    if (failure) throw *failure;
}

// Needs a reserved writer, since progress and medium live in the thread's own slot. blankOrder
// calls it for a blanking order, copyLoop before writing when blankTOC is set.
void Server::run_cdrecordBlank(const String& mode) {
    WriterSlot& slot = ownSlot();
    slot.fifo = 100;
    slot.percentDone = 0;
    slot.state = kBlanking;
    theLog().log(4, "Server::run_cdrecordBlank");
    Cdrecord tool = cdrecord(&slot.medium);
    for (const String& arg :
         cdrecordBlankArgs(mode, changedGracetime(), options.speed, theConfig().getActiveInt("defaultSpeed")))
        tool.addArg(arg);
    tool.logCommand();
    tool.setOutputLog(nextLogName());
    tool.start();
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::optional<String> read;
        try {
            // The one-second timeout serves as the clock for progress: each time no line arrives,
            // the percentage is estimated from the elapsed time, the mode and the medium, not from
            // cdrecord's output. Other exceptions end the job.
            read = tool.readLine(1);
        } catch (const Exception& e) {
            if (!(e.message() == "timeout")) throw;
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
            double percent = blankPercent(elapsed.count(), mode, slot.medium);
            sendHint(String("percentDone ") + percent);
            slot.percentDone = static_cast<int>(percent);
            continue;
        }
        if (!read) break;
        sendTagged("CDRECORD", *read);
    }
    if (tool.getResult() != 0) throw Exception(tool.firstErrorText().value_or("unknown cdrecord error"));
    sendHint(String("percentDone ") + 100);
    slot.percentDone = 100;
    // copyLoop goes on to write without reading the table of contents again, so the slot has to be
    // told here that the disc is now blank.
    slot.medium.blank = 1;
}

void Server::run_readcd() {
    if (theConfig().getActiveBoolean("simulation")) return;
    theLog().log(2, "Server::run_readcd");
    const Device& device = ownDevice();
    Process readcd(theConfig().getToolPath("readcd"));
    readcd.addArg("dev=" + device.address);
    readcd.addArg(String("speed=") + cdReadSpeed(device));
    readcd.addArg("sectors=0-1");
    // Only the reading matters; a fixed file name in /tmp could be a planted link.
    readcd.addArg("f=/dev/null");
    readcd.logCommand();
    readcd.setOutputLog(nextLogName());
    readcd.start();
    // The lines are read only to wait for the end of the run. After a timeout readcd is terminated
    // first, because verify carries on after this failure and needs the drive for itself.
    try {
        while (readcd.readLine(kReadcdTimeoutSeconds)) {
        }
    } catch (const Exception& e) {
        if (!(e.message() == "timeout")) throw;
        readcd.terminate();
        throw Exception("readcd timeout");
    }
    if (readcd.getResult() != 0) throw Exception("readcd failed");
}

void Server::verify() {
    theLog().log(3, "Server::verify()");
    // With the laser off nothing was written that could be compared. Of the other jobs, only data
    // sessions and sources with ".iso" in their path are checked.
    if (options.laserOff || !theConfig().laser()) return;
    String source = dataDirectory();
    bool dataSession = isDataSession();
    if (!dataSession && source.indexOf(".iso") < 0) return;

    WriterSlot& slot = ownSlot();
    const Device& device = ownDevice();
    slot.percentDone = 0;
    slot.state = kVerifying;
    sendHint("verifying");
    // The drive reads the new table of contents only after a reload.
    if (reloadTray) {
        try {
            eject();
        } catch (const Exception&) {
        }
        load();
    } else {
        reloadTray = true;
    }
    try {
        // The short read only prepares the drive, so its failure is logged and the comparison
        // still runs.
        run_readcd();
    } catch (const Exception& e) {
        theLog().log(2, "run_readcd(): " + e.message());
    }

    Process verifier(theConfig().getToolPath("verify"));
    if (int speed = cdReadSpeed(device); speed > 0) verifier.addArg("maxSpeed=%d", speed);
    verifier.addArg(source);
    verifier.addArg(device.rawDevice);
    verifier.logCommand();
    verifier.setOutputLog(nextLogName());
    verifier.start();

    const MediumInfo& medium = slot.medium;
    // Blocks are counted in 512-byte units and halved to KB: 300000 blocks of 2048 bytes give
    // 300000 * 4 / 2 = 600000 KB.
    int64_t writtenKB = int64_t{medium.blocksCurrent - medium.blocksRemaining} * (medium.sectorSize / 512) / 2;
    // Without a usable count 100 MB is assumed, which also keeps the division below from dividing
    // by zero.
    if (writtenKB < 1) writtenKB = 102400;
    int errors = 0;
    bool cancelled = false;
    String last;
    while (std::optional<String> read = verifier.readLine(0)) {
        if (!read->isEmpty()) sendTagged("Qlnverify", *read);
        int mb, other;
        if (sscanf(read->cString(), "%d MB, %d", &mb, &other) == 2) {
            // MB times 1024 gives KB, times 100 gives percent: 300 MB of 600000 KB is 30720000 /
            // 600000, cut to 51.
            int percent = static_cast<int>(int64_t{mb} * 102400 / writtenKB);
            sendHint(String("percentDone ") + percent);
            slot.percentDone = percent;
        }
        if (read->startsWith("error:")) {
            ++errors;
            if (theLog().settings().logLevel < 5) theLog().log(2, *read);
        }
        last = *read;
        // Cancels once and keeps reading, so the remaining output is still passed on before the
        // result is fetched.
        if (!cancelled && isCommandCancelled()) {
            theLog().log(5, "cancelling Qlnverify...");
            verifier.cancel();
            cancelled = true;
        }
    }
    int result = verifier.getResult();
    // In a data session counted errors fail the job, even after a cancel. Otherwise the exit
    // result decides, with the last line as the message, and a cancelled run does not count as
    // failed.
    if (errors > 0 && dataSession) throw Exception(String::tmp + errors + " verify errors");
    if (!cancelled && result != 0) throw Exception(last);
}
