/*
 * Copies a master CD in one drive to one or more discs in another. copyOrder reserves the reader
 * first and the writer second, waits until the master can be read, and then runs copyOnce for each
 * copy. Depending on the cdrdao feature, copyOnce hands the work to copyWithCdrdao or to copyCD
 * and compares the result with the master when asked. Progress goes to the client through the
 * reporter and into the writer's slot. Failures unwind through two nested handlers, the inner one
 * for the writer's disc and the outer one for the reader's.
 */
#include "burn/DiscCopy.h"

#include "burn/BlankVerify.h"
#include "burn/BurnMetrics.h"
#include "burn/CDWriting.h"
#include "burn/Cdrdao.h"
#include "burn/CopyArgs.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterJob.h"
#include "config/Settings.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"

#include <functional>

namespace {

// The reader is looked at often: the copy starts as soon as the master is in.
constexpr int kMasterPollSeconds = 1;

// For clean-up inside a handler: a second failure there must not replace the exception being
// rethrown.
void ignoreFailure(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception&) {
    }
}

// A written disc in the reader: it is ready and its table of contents has a track.
bool masterIn(const WriterJob& reader) {
    // The quick readiness check comes first, so the table of contents is not asked of a drive that
    // is empty or still loading.
    Cdrecord inquiry = cdrecordFor(reader);
    inquiry.addArg("-inq");
    inquiry.addArg("-V");
    if (inquiry.run() != 0 || !inquiry.unitReady()) return false;
    Cdrecord toc = cdrecordFor(reader);
    toc.addArg("-toc");
    toc.start();
    // Reads on to the end of the output even after a track was seen, so that the tool has finished
    // before its result is collected.
    bool tracks = false;
    while (std::optional<String> line = toc.readLine(0)) tracks = tracks || line->startsWith("track:");
    toc.getResult();
    return tracks;
}

void waitForMaster(WriterJob& job, const WriterJob& reader) {
    JobReporter& reporter = job.reporter();
    while (!masterIn(reader)) {
        bool cancelled = false;
        // A cancel from elsewhere ends the wait at once.
        if (reporter.isQuiet()) {
            // A quiet reporter is not asked for input, so just the cancel descriptor is watched,
            // for at most one second before the reader is looked at again.
            waitForDescriptor(job.cancelFd(), POLLIN, kMasterPollSeconds * 1000);
            cancelled = job.filterCancel(false);
        } else {
            cancelled = job.filterCancel(reporter.waitForInput(kMasterPollSeconds * 1000, job.cancelFd()));
        }
        if (cancelled) throw Cancelled("waiting for the master CD cancelled");
        // The deadline is that of the writer's slot, although the wait is for the reader. Drive
        // numbers count from 0 inside and from 1 in messages.
        if (job.slot().reservedUntil < time(nullptr))
            throw reservationTimeout(job.settings(), "master CD", String("drive No. ") + (*reader.writer() + 1));
    }
}

void copyWithCdrdao(WriterJob& job, const WriterJob& reader) {
    WriterSlot& slot = job.slot();
    const BurnOptions& options = job.options();
    JobReporter& reporter = job.reporter();
    startPhase(slot, kWriting);
    theLog().log(4, "copying the disc with cdrdao");
    CopyWrite copy;
    takeRunSettings(copy, job, options.closeCD);
    copy.toolArgs = job.settings().tools.cdrdaoArgs;
    copy.readerAddress = reader.device().address;
    copy.writerAddress = job.device().address;
    // The tool gets the writer's medium record, and copyOnce looks there afterwards for the type
    // of the first track.
    Cdrdao tool(job.settings().tools.run.cdrdao, &slot.medium);
    for (const String& arg : cdrdaoCopyArgs(copy)) tool.addArg(arg);
    tool.logCommand();
    tool.setOutputLog(job.nextLogName());
    tool.start();
    while (std::optional<String> line = tool.readLine(0)) {
        reporter.sendTagged("CDRECORD", *line);
        if (!tool.progressLine()) continue;
        reporter.sendHint(String("Track 01: ") + tool.writtenMB() + " of " + tool.totalMB());
        // 350 of 700 MB gives 50. A total of zero counts as complete and avoids a division by
        // zero.
        slot.percentDone = tool.totalMB() > 0 ? tool.writtenMB() * 100 / tool.totalMB() : 100;
        slot.fifo = tool.bufferPercent();
    }
    // A copy that cdrdao gave up is no copy, whatever it has written.
    if (tool.getResult() != 0) throw Exception(tool.withLastLine("cdrdao failed"));
}

void copyOnce(WriterJob& job, const WriterJob& reader) {
    const BurnOptions& options = job.options();
    const String& master = reader.device().rawDevice;
    // Runs again for each copy, as every round has a disc of its own in the writer.
    if (options.blankTOC) {
        job.reporter().sendHint("blanking TOC");
        blankDisc(job, "fast");
    }
    job.reporter().sendHint("cdrecord started");
    reader.slot().state = kReading;
    if (job.settings().features.cdrdao) {
        copyWithCdrdao(job, reader);
        // An audio CD has no file system to compare.
        if (options.verify && job.slot().medium.firstTrackIsData) verifyCopy(job, master);
    } else {
        copyCD(job, master);
        if (options.verify) verifyCopy(job, master);
    }
}

}  // namespace

void copyOrder(WriterJob& job) {
    // The reader is a job of its own under the negated id and shares the setup, order and
    // reporter.
    WriterJob reader(-job.id(), job.setup(), job.order(), job.reporter());
    WriterLines readerLines = WriterLines::forReader(job);
    // Declared outside the try blocks, so the reader is still held while the handlers below eject
    // its disc.
    WriterHold readerHold(reader, reserveWriter(reader));
    try {
        eject(reader);
        WriterLines writerLines(job);
        WriterHold writerHold(job, reserveWriter(job));
        try {
            job.slot().jobStart = time(nullptr);
            job.reporter().sendTagged("INFO", String("Please insert the master CD into the drive No. ") +
                                                  (*reader.writer() + 1) + " (" + reader.device().name + ")!");
            waitForMaster(job, reader);
            int copies = job.options().copies;
            for (int copy = 1; copy <= copies; ++copy) {
                waitForMedium(job);
                // A failed copy is counted and then ends the order; the copies still to come are
                // not tried.
                try {
                    copyOnce(job, reader);
                } catch (const Exception&) {
                    countDisc(job, DiscResult::Failed);
                    throw;
                }
                countDisc(job, DiscResult::Written);
                job.setup().recorder->recordJob(job, "C", "OK");
                eject(job);
                theLog().log(3, copies < 2 ? String("cdrecord success") : String("cdrecord success (copy ") + copy + ")");
            }
        } catch (const Exception&) {
            // Stays false when the check itself fails, so the writer is ejected only if a disc was
            // found. The writer's hold is still in force here.
            bool disc = false;
            ignoreFailure([&] { disc = !noDisc(job, false); });
            if (disc) ignoreFailure([&] { eject(job); });
            throw;
        }
    } catch (const Exception&) {
        ignoreFailure([&] { eject(reader); });
        throw;
    }
    // Reached on success alone, after the writer's hold has ended; a failure here is passed on to
    // the caller.
    eject(reader);
}
