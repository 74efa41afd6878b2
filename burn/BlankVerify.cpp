// Blanking a rewritable disc, the short read that wakes a drive up after a
// write, and the comparison of a written disc with its source.
#include "burn/BlankVerify.h"

#include "burn/CDWriting.h"
#include "burn/Cdrecord.h"
#include "burn/DvdTools.h"
#include "burn/DVDJob.h"
#include "burn/CdrecordArgs.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterJob.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <chrono>
#include <cstdio>

namespace {

// Passed to each readLine call, so it limits every single wait for output and not the whole readcd
// run.
constexpr int kReadcdTimeoutSeconds = 120;

}  // namespace

// The hold is declared after the writer lines, so on leaving it is destroyed before them. Both
// stand outside the try block, so the writer is still held while the handler ejects the disc. The
// mode is parsed before the wait for a medium, so a bad mode fails without anyone having to insert
// a disc.
void blankOrder(WriterJob& job, const String& commandLine) {
    WriterLines lines(job);
    WriterHold hold(job, reserveWriter(job));
    try {
        String mode = blankMode(commandLine);
        waitForMedium(job);
        readAtip(job);
        readTOC(job);
        job.reporter().sendHint("cdrecord started");
        blankDisc(job, mode);
        job.slot().percentDone = 100;
        // By now the disc is blanked, so a failure to read the table of contents again, or to
        // eject below, must not turn the order into a failed one.
        try {
            readTOC(job);
        } catch (const Exception&) {
        }
        if (job.settings().burn.ejectOnDone) {
            try {
                eject(job);
            } catch (const Exception&) {
            }
        }
        theLog().log(3, "cdrecord success");
    } catch (const Exception&) {
        ejectLeftDisc(job);
        throw;
    }
}

// Types that growisofs can rewrite go to blankDVD and return early; the rest of the function is
// the cdrecord run. It expects slot.medium to describe the disc already, as blankOrder ensures
// through waitForMedium, readAtip and readTOC.
void blankDisc(WriterJob& job, const String& mode) {
    const String& type = job.slot().medium.mediumType;
    if (rewritableWithGrowisofs(type)) {
        blankDVD(job, mode);
        return;
    }
    WriterSlot& slot = job.slot();
    JobReporter& reporter = job.reporter();
    slot.fifo = 100;
    slot.percentDone = 0;
    slot.state = kBlanking;
    theLog().log(4, "blanking the disc with cdrecord");
    Cdrecord tool = cdrecordFor(job, &slot.medium);
    const Settings& settings = job.settings();
    for (const String& arg :
         cdrecordBlankArgs(mode, changedGracetime(settings), job.options().speed, settings.burn.defaultSpeed))
        tool.addArg(arg);
    tool.logCommand();
    tool.setOutputLog(job.nextLogName());
    tool.start();
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::optional<String> read;
        // A second without output raises Timeout, which serves here as a clock tick: the
        // percentage is then estimated from the time since the start, the mode and the medium. A
        // silent cdrecord is therefore never given up here; the loop ends at the end of its
        // output.
        try {
            read = tool.readLine(1);
        } catch (const Timeout&) {
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
            double percent = blankPercent(elapsed.count(), mode, slot.medium);
            reporter.sendHint(String("percentDone ") + percent);
            slot.percentDone = static_cast<int>(percent);
            continue;
        }
        if (!read) break;
        reporter.sendTagged("CDRECORD", *read);
    }
    // The first error text the parser kept is preferred, then the last line of output, then the
    // fixed text.
    if (tool.getResult() != 0) throw Exception(tool.firstErrorText().value_or(tool.withLastLine("unknown cdrecord error")));
    reporter.sendHint(String("percentDone ") + 100);
    slot.percentDone = 100;
    // Set only after cdrecord has succeeded, so a failed run leaves the flag as it was.
    slot.medium.blank = true;
}

namespace {

// The short read that wakes the drive up after the reload.
void readStart(WriterJob& job) {
    if (job.settings().burn.simulation) return;
    theLog().log(2, "waking the drive with a short read");
    const Device& device = job.device();
    Process readcd(job.settings().tools.run.readcd);
    readcd.addArg("dev=" + device.address);
    readcd.addArg(String("speed=") + device.speed(MediumType::CD));
    readcd.addArg("sectors=0-1");
    // Only the reading matters; a fixed file name in /tmp could be a planted link.
    readcd.addArg("f=/dev/null");
    readcd.logCommand();
    readcd.setOutputLog(job.nextLogName());
    readcd.start();
    try {
        // The lines are thrown away, but reading to the end of output is what waits for readcd. A
        // timeout terminates the process before it is reported as an ordinary Exception, which
        // verifyAgainst only logs.
        while (readcd.readLine(kReadcdTimeoutSeconds)) {
        }
    } catch (const Timeout&) {
        readcd.terminate();
        throw Exception("readcd timeout");
    }
    if (readcd.getResult() != 0) throw Exception(readcd.withLastLine("readcd failed"));
}

}  // namespace

namespace {

// dataSession: the source is the session's tree, whose differences count as errors.
Verification verifyAgainst(WriterJob& job, const String& source, bool dataSession) {
    WriterSlot& slot = job.slot();
    const Device& device = job.device();
    JobReporter& reporter = job.reporter();
    slot.percentDone = 0;
    slot.state = kVerifying;
    reporter.sendHint("verifying");
    // The drive reads the new table of contents only after a reload.
    try {
        eject(job);
    } catch (const Exception&) {
    }
    load(job);
    try {
        readStart(job);
    } catch (const Exception& e) {
        theLog().log(2, "the short read failed: " + e.message());
    }

    Process verifier(job.settings().tools.run.verify);
    // Without a positive speed the option is left out altogether.
    if (int speed = device.speed(MediumType::CD); speed > 0) verifier.addArg("maxSpeed=%d", speed);
    verifier.addArg(source);
    verifier.addArg(device.rawDevice);
    verifier.logCommand();
    verifier.setOutputLog(job.nextLogName());
    verifier.start();

    const MediumInfo& medium = slot.medium;
    // Blocks are turned into 512-byte units and halved to KB: 100000 written blocks of 2048 bytes
    // give 100000 * 4 / 2 = 200000 KB. The product is formed in 64 bits.
    int64_t writtenKB = int64_t{medium.blocksCurrent - medium.blocksRemaining} * (medium.sectorSize / 512) / 2;
    // Keeps the division below from a zero or negative divisor. With 102400 KB the percentage
    // equals the number of MB compared.
    if (writtenKB < 1) writtenKB = 102400;
    int errors = 0;
    bool cancelled = false;
    String last;
    while (std::optional<String> read = verifier.readLine(0)) {
        if (!read->isEmpty()) reporter.sendTagged("Qlnverify", *read);
        int mb, other;
        if (sscanf(read->cString(), "%d MB, %d", &mb, &other) == 2) {
            // The factor is 1024 KB per MB times 100 percent: 50 MB of 200000 KB gives 5120000 /
            // 200000 = 25.
            int percent = static_cast<int>(int64_t{mb} * 102400 / writtenKB);
            reporter.sendHint(String("percentDone ") + percent);
            slot.percentDone = percent;
        }
        if (read->startsWith("error:")) {
            ++errors;
            if (theLog().settings().logLevel < 5) theLog().log(2, *read);
        }
        last = *read;
        // Cancelling is looked at after each line and asked of the verifier once. The loop then
        // goes on to the end of output, so that getResult follows a finished conversation.
        if (!cancelled && (reporter.isCommandCancelled() || job.cancelRequested())) {
            theLog().log(5, "cancelling Qlnverify...");
            verifier.cancel();
            cancelled = true;
        }
    }
    int result = verifier.getResult();
    // Errors found in a data session count even if the client cancelled afterwards. For an image
    // or a master the error lines are only logged, and the exit status decides.
    if (errors > 0 && dataSession) throw Exception(String::tmp + errors + " verify errors");
    // A cancelled verifier may well end with a nonzero status, which is no failure of the disc.
    if (!cancelled && result != 0) throw Exception(last);
    return cancelled ? Verification::Cancelled : Verification::Passed;
}

}  // namespace

// A data session is compared with its directory tree, other jobs only if the source path contains
// ".iso". A session of .wav tracks thus returns NotMade without the disc being ejected or
// reloaded.
Verification verifyDisc(WriterJob& job) {
    theLog().log(3, "verifying the disc");
    if (job.options().laserOff || !job.settings().burn.laser) return Verification::NotMade;
    String source = job.setup().dataDirectory();
    bool dataSession = job.setup().isDataSession();
    if (!dataSession && source.indexOf(".iso") < 0) return Verification::NotMade;
    return verifyAgainst(job, source, dataSession);
}

// Passes false for dataSession, as the source is a device and not a tree: differences fail the
// copy through the verifier's exit status, not through the count of error lines.
Verification verifyCopy(WriterJob& job, const String& masterDevice) {
    theLog().log(3, "verifying the copy against the master");
    if (job.options().laserOff || !job.settings().burn.laser) return Verification::NotMade;
    return verifyAgainst(job, masterDevice, false);
}
