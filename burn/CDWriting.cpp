// CD writing: one cdrecord run on the writer the job holds, fed by the
// writer's image file, the session's track files or, on the fly, straight
// from a concurrently running mkisofs through a pipe between the two tools.
#include "burn/CDWriting.h"

#include "burn/Cdrecord.h"
#include "burn/CdrecordArgs.h"
#include "burn/CopyArgs.h"
#include "burn/ImageCreation.h"
#include "burn/MediumInspection.h"
#include "burn/WriterJob.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cerrno>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int kSilentHourMs = 3600 * 1000;
constexpr int kFixationSilenceMax = 600;
// mkisofs must keep the writer's buffer filled, so it runs in real time.
constexpr int kMkisofsPriority = 97;

// Needs a started mkisofs, as it works on the process ID. If the direct call is refused, the
// configured helper program gets the ID, "RR" and the priority as arguments. If that fails too,
// the write goes on at normal priority with only a log line.
void raiseScheduling(const Settings& settings, const Process& mkisofs) {
    sched_param param{};
    param.sched_priority = kMkisofsPriority;
    if (sched_setscheduler(mkisofs.pid(), SCHED_RR, &param) == 0) return;
    Process scheduler(settings.tools.setSchedulerPath);
    scheduler.addArg("%d", static_cast<int>(mkisofs.pid()));
    scheduler.addArg("RR");
    scheduler.addArg("%d", kMkisofsPriority);
    if (scheduler.run() != 0) theLog().log(2, String("Cannot set mkisofs scheduler to RR ") + kMkisofsPriority);
}

// The enumerator shares its name with the exception that the parser throws. The enum is scoped, so
// the catch clause in writeOnce still names the exception type.
enum class WriteOutcome { Written, RestartWithoutMulti };

// What the client hears of a failed write: cdrecord's own text, except for
// the sense text of a DVD+RW in a CD write.
String writeFailure(const Cdrecord& tool) {
    String text = tool.firstErrorText().value_or(tool.withLastLine("unknown cdrecord error"));
    return text == "perhaps a DVD+RW" ? String("Invalid medium!") : text;
}

// After a failed on-the-fly write: whether mkisofs gave up first, which makes
// cdrecord's complaint about its input only a consequence. A mkisofs that
// still runs is blocked on the pipe and did not fail.
bool mkisofsFailed(Process& mkisofs, bool ended) {
    // Reads on until mkisofs closes its output, and only then lets its exit status decide. If the
    // caller already saw the end, nothing is read.
    try {
        while (!ended && mkisofs.readLine(1)) {
        }
    } catch (const Timeout&) {
        mkisofs.terminate();
        return false;
    }
    return mkisofs.getResult() != 0;
}

// The line kind, progress and buffer level are asked of the tool without passing the line, so this
// must run right after the readLine that returned it. The state and percentage set here also steer
// the poll loop in writeSession.
void handleCdrecordLine(WriterJob& job, Cdrecord& tool, const String& line) {
    JobReporter& reporter = job.reporter();
    WriterSlot& slot = job.slot();
    reporter.sendTagged("CDRECORD", line);
    MediumInfo& medium = slot.medium;
    if (tool.lineKind() == Cdrecord::LineKind::Capacity) {
        CapacityKB kb = capacityKB(medium);
        reporter.sendHint(String("capacity ") + kb.total + " " + kb.current + " " + kb.free);
    } else if (tool.lineKind() == Cdrecord::LineKind::Progress) {
        Cdrecord::Progress progress = tool.getProgress();
        reporter.sendHint(String("Track 01: ") + progress.doneMB + " of " + progress.totalMB);
        // A total of 0 MB counts as done, which avoids a division by zero; 350 of 700 MB gives 50.
        slot.percentDone = progress.totalMB == 0 ? 100 : progress.doneMB * 100 / progress.totalMB;
        slot.fifo = tool.fifoPercent();
    } else if (line.startsWith("Fixating...")) {
        // The percentage starts again from 0 for this phase. Together with the new state, that
        // switches writeSession to polling once a second.
        slot.fifo = 100;
        slot.percentDone = 0;
        slot.state = kFixating;
        reporter.sendHint("fixating");
    } else if (line.startsWith("Fixating time:")) {
        // Reaching 100 ends the one-second polling, as there is nothing left to estimate.
        slot.percentDone = 100;
        reporter.sendHint(String("percentDone ") + 100);
        theLog().log(5, String("Fixating speed = ") + medium.writeSpeed + (medium.erasable ? ", RW" : "") +
                            (medium.isEmpty() ? ", first session" : "") + ", estimated = " + tool.fixateSeconds());
    }
}

}  // namespace

// An empty result means that the setting was not changed, which differs from a changed gracetime
// of 0. Blanking, writing and copying all pass it on to their argument lists.
std::optional<int> changedGracetime(const Settings& settings) {
    if (!settings.burn.gracetimeChanged) return std::nullopt;
    return settings.burn.gracetime;
}

// Fills the part that writing and copying have in common. closeCD is a parameter and not read from
// the options, because writeCD's second attempt has to force it.
void takeRunSettings(CdrecordRun& run, WriterJob& job, bool closeCD) {
    const BurnOptions& options = job.options();
    run.laserOff = options.laserOff;
    run.closeCD = closeCD;
    run.speed = options.speed;
    const BurnSettings& burn = job.settings().burn;
    run.useBurnFree = burn.useBurnFree;
    run.laser = burn.laser;
    run.gracetime = changedGracetime(job.settings());
    run.defaultSpeed = burn.defaultSpeed;
    run.burnFree = job.slot().burnFree;
}

namespace {

// One cdrecord run; its parser throws RestartWithoutMulti when a further
// session would not fit.
void writeSession(WriterJob& job, bool closeCD) {
    WriterSlot& slot = job.slot();
    const Device& device = job.device();
    const BurnOptions& options = job.options();
    startPhase(slot, kWriting);
    theLog().log(4, "writing a session with cdrecord");

    CdrecordWrite write;
    takeRunSettings(write, job, closeCD);
    write.dao = options.dao;
    write.overburn = options.overburn;
    write.infTracks = options.infTracks;
    const Settings& settings = job.settings();
    write.cdrecordArgs = settings.tools.cdrecordArgs;
    write.overburnSupportArgs = settings.tools.overburnSupportArgs;
    write.cdrecordWantsTAO = settings.burn.cdrecordWantsTAO;
    write.imageOnTheFly = settings.burn.imageOnTheFly;
    write.imageExtents = slot.medium.imageExtents;
    write.imageFile = device.imageFile;
    write.dataSession = job.setup().isDataSession();
    // A data session takes its content from mkisofs or the image file, so track files are handed
    // over only for other sessions.
    if (!write.dataSession) write.tracks = job.setup().tracks;

    Cdrecord tool = cdrecordFor(job, &slot.medium);
    for (const String& arg : cdrecordWriteArgs(write)) tool.addArg(arg);
    if (options.overburn) tool.setOverburnAllowed(true);

    std::optional<Process> mkisofs;
    // mkisofs is started before cdrecord, because its output descriptor becomes cdrecord's
    // standard input and must exist by then.
    if (write.dataSession && write.imageOnTheFly) {
        mkisofs.emplace(settings.tools.run.mkisofs);
        startMkisofs(job, *mkisofs);
        raiseScheduling(settings, *mkisofs);
        // cdrecord reads the image from mkisofs itself; the server only watches.
        tool.setStdin(dup(mkisofs->stdoutFd()));
    }
    tool.logCommand();
    tool.setOutputLog(job.nextLogName());
    tool.start();

    int silentSeconds = 0;
    bool cdrecordEnded = false;
    // True from the start when there is no mkisofs, which keeps the poll below from touching an
    // empty optional.
    bool mkisofsEnded = !mkisofs;
    while (!cdrecordEnded) {
        // Lines the tool already holds are handled first: poll sees only the descriptor and could
        // sleep while they wait.
        while (tool.hasLine() && !cdrecordEnded) {
            std::optional<String> line = tool.readLine(0);
            if (!line) {
                cdrecordEnded = true;
                break;
            }
            silentSeconds = 0;
            handleCdrecordLine(job, tool, *line);
        }
        if (cdrecordEnded) break;
        // Worked out anew each round, since the line handler and the estimate below both change
        // the state and percentage.
        bool fixating = slot.state == kFixating && slot.percentDone < 100;
        // poll skips a negative descriptor. During fixation mkisofs is left out, so that only
        // cdrecord's output can cut short the one-second wait that counts as silence.
        pollfd fds[2] = {{tool.stdoutFd(), POLLIN, 0},
                         {mkisofsEnded || fixating ? -1 : mkisofs->stderrFd(), POLLIN, 0}};
        int ready = poll(fds, 2, fixating ? 1000 : kSilentHourMs);
        // A signal interrupted the wait, which says nothing about either tool, so it is simply
        // repeated.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Outside fixation the wait lasted a full hour, in which neither watched tool said
            // anything.
            if (slot.state != kFixating) throw Exception("cdrecord timeout");
            if (++silentSeconds > kFixationSilenceMax) throw Exception("cdrecord timeout");
            // cdrecord reports no progress while fixating, so the percentage is estimated from the
            // silent seconds and the expected duration. Any line from cdrecord sets the count back
            // to 0.
            int percent = fixationPercent(silentSeconds, tool.fixateSeconds());
            slot.percentDone = percent;
            job.reporter().sendHint(String("percentDone ") + percent);
            if (percent < 100)
                theLog().debugLog("fixating", String("percent = ") + percent);
            else
                theLog().log(5, String("Fixating percent = ") + percent);
            continue;
        }
        // Any event counts, not just POLLIN, so that a closed pipe is noticed as well. Once
        // mkisofsEnded is true, the next round leaves this descriptor out.
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            std::optional<String> message = mkisofs->readReadyLine(mkisofsEnded);
            if (message) theLog().debugLogf("imageOTF", "mkisofs %d", message->length());
        }
        if (fds[0].revents != 0) {
            std::optional<String> line = tool.readLine(0);
            // The end of cdrecord's output ends the loop, and its exit status is judged below.
            if (!line) break;
            theLog().debugLogf("imageOTF", "cdrecord %d", line->length());
            silentSeconds = 0;
            handleCdrecordLine(job, tool, *line);
        }
    }
    if (tool.getResult() != 0) {
        if (mkisofs && mkisofsFailed(*mkisofs, mkisofsEnded)) throw Exception(mkisofs->withLastLine("can't make CD-image"));
        throw Exception(writeFailure(tool));
    }
    if (slot.medium.singleSession) job.reporter().sendHint("CD was closed");
}

// Turns the parser's exception into a value, so that writeCD starts the second attempt after the
// first one's tools have been destroyed. Other exceptions pass through.
WriteOutcome writeOnce(WriterJob& job, bool closeCD) {
    try {
        writeSession(job, closeCD);
    } catch (const RestartWithoutMulti&) {
        return WriteOutcome::RestartWithoutMulti;
    }
    return WriteOutcome::Written;
}

}  // namespace

// With closeCD false, a session that would not fit leads to a second, complete run with closeCD
// true, including a new mkisofs when writing on the fly. That run calls writeSession directly, so
// a further RestartWithoutMulti would reach the caller instead of looping.
void writeCD(WriterJob& job) {
    // Only this disc is closed; the order's other copies keep the option.
    if (writeOnce(job, job.options().closeCD) == WriteOutcome::RestartWithoutMulti) writeSession(job, true);
}

// cdrecord is given the reader's device and fetches the data itself, so there is no second process
// to watch and a plain read loop is enough. Without the poll there is no estimate during fixation:
// the percentage stays at 0 until the "Fixating time:" line sets it to 100.
void copyCD(WriterJob& job, const String& masterDevice) {
    WriterSlot& slot = job.slot();
    startPhase(slot, kWriting);
    theLog().log(4, "copying the disc with cdrecord");
    CopyWrite copy;
    takeRunSettings(copy, job, job.options().closeCD);
    copy.toolArgs = job.settings().tools.cdrecordArgs;
    copy.readerDevice = masterDevice;
    Cdrecord tool = cdrecordFor(job, &slot.medium);
    for (const String& arg : cdrecordCopyArgs(copy)) tool.addArg(arg);
    tool.logCommand();
    tool.setOutputLog(job.nextLogName());
    tool.start();
    while (std::optional<String> line = tool.readLine(0)) handleCdrecordLine(job, tool, *line);
    if (tool.getResult() != 0) throw Exception(writeFailure(tool));
    if (slot.medium.singleSession) job.reporter().sendHint("CD was closed");
}
