/*
 * Runs dvd+rw-format and growisofs as child processes and reads their output line by line until it
 * ends. Each line goes to the reporter as it is and then through the parsers of DvdTools, whose
 * findings become hints and progress. The writer's slot is the shared state: its phase, percentage
 * and block counts change while a tool runs. A failed or silent tool ends in an exception, except
 * for silence once a write is finalising.
 */
#include "burn/DvdWriting.h"

#include "burn/DvdTools.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "process/Process.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// The limit holds for the wait for one line, not for the whole run, so a long write goes on as
// long as the tool keeps printing.
constexpr int kToolTimeoutSeconds = 120;
// Closing a DVD session or writing its lead-out can take minutes without a line.
constexpr int kFinalisingTimeoutSeconds = 300;

void addArgs(Process& tool, const std::vector<String>& args) {
    for (const String& arg : args) tool.addArg(arg);
}

// The hint carries the percentage as parsed, while the slot keeps whole percents, cut and not
// rounded: 99.9 stays 99.
void percentDone(WriterSlot& slot, JobReporter& reporter, double percent) {
    reporter.sendHint(String("percentDone ") + percent);
    slot.percentDone = static_cast<int>(percent);
}

// A result other than 0, also a death by signal, is a failed run.
void checkResult(Process& tool, const char* name) {
    int result = tool.getResult();
    if (result == 0) return;
    theLog().log(1, String("result of ") + name + " = " + result);
    throw Exception(String(name) + " failed");
}

}  // namespace

void DvdWriter::prepareAndWrite(const DvdJob& job) {
    const String& type = slot.medium.mediumType;
    // The option forces a format whatever the disc holds. Without it a blank DVD+RW is formatted
    // unforced, while a DVD+RW with contents or a blank DVD-R goes straight to write(). A failed
    // format throws, so write() is not reached.
    if (job.format)
        format(true);
    else if (slot.medium.blank == true && rewritableWithGrowisofs(type))
        format(false);
    write(job);
}

void DvdWriter::format(bool force) {
    startPhase(slot, kWriting);
    reporter.sendHint("dvd-format started");
    theLog().log(3, "formatting the disc with dvd+rw-format");
    Process tool(settings.dvdFormat);
    addArgs(tool, dvdFormatArgs(force, device));
    tool.logCommand();
    tool.setOutputLog(logNames.next(settings.logDir) + ".format");
    tool.start();
    try {
        while (std::optional<String> line = tool.readLine(kToolTimeoutSeconds)) {
            reporter.sendTagged("MKISOFS", *line);
            if (std::optional<double> percent = formatPercent(*line)) percentDone(slot, reporter, *percent);
        }
    } catch (const Timeout&) {
        // The tool is stopped before the exception leaves, and its result is not asked for: the
        // timeout is the failure to report.
        tool.terminate();
        throw Exception("run_DVDplusRW_format timeout");
    }
    // A disc left half formatted is no disc to write on.
    checkResult(tool, "dvd+rw-format");
}

void DvdWriter::write(const DvdJob& job) {
    MediumInfo& medium = slot.medium;
    startPhase(slot, kWriting);
    // Starting values only: the reader below holds a reference to medium and corrects them from
    // growisofs's output.
    medium.blocksTotal = medium.blocksCurrent = medium.blocksRemaining = nominalBlocks(medium.mediumType);
    reporter.sendHint("growisofs started");
    theLog().log(3, "writing the disc with growisofs: " + job.firstTrack);

    GrowisofsWrite args;
    args.device = device;
    args.dataSession = job.dataSession;
    args.imageFile = job.firstTrack;
    args.discBlank = medium.blank == true;
    args.blankTOC = job.blankTOC;
    args.format = job.format;
    args.laserOff = job.laserOff;
    args.laser = settings.laser;
    args.overburn = settings.overburn;
    args.speed = job.speed;
    // The option alone is not enough: the tree must hold the directory, in upper or lower case,
    // and an image file never counts.
    args.dvdVideo = job.dvdVideo && job.dataSession &&
                    (isDirectory(job.firstTrack + "/VIDEO_TS") || isDirectory(job.firstTrack + "/video_ts"));
    Process tool(settings.growisofs);
    addArgs(tool, growisofsWriteArgs(args));
    tool.setEnvironment("MKISOFS", settings.mkisofs);
    // The mkisofs options must come after the growisofs arguments added above. The job's function
    // appends them and also starts the tool, so it must be set for a data session; an image needs
    // no more arguments and starts here.
    if (job.dataSession) {
        job.startWithImageArgs(tool);
    } else {
        tool.logCommand();
        tool.setOutputLog(logNames.next(settings.logDir));
        tool.start();
    }

    GrowisofsReader reader(medium, device);
    int timeout = kToolTimeoutSeconds;
    bool silentFinalisation = false;
    try {
        while (std::optional<String> line = tool.readLine(timeout)) {
            reporter.sendTagged("MKISOFS", *line);
            GrowisofsReader::Reading reading = reader.readLine(*line);
            // The reader's message says more than the plain result check at the end, so it is
            // thrown at once.
            if (reading.failure) throw Exception(*reading.failure);
            if (reading.fixating) {
                // Every later line may now take 300 seconds instead of 120, and the percentage
                // starts again from 0 for the new phase.
                timeout = kFinalisingTimeoutSeconds;
                slot.percentDone = 0;
                slot.state = kFixating;
                reporter.sendHint("fixating");
            }
            if (reading.megabytesInUse) theLog().log(2, String() + *reading.megabytesInUse + " MB already in use");
            if (reading.imageMegabytes) {
                reporter.sendHint(String("percentDone ") + 100);
                theLog().log(2, String("mkisofs extentsWritten = ") + *reading.imageMegabytes + " MB");
            } else if (reading.percent) {
                percentDone(slot, reporter, *reading.percent);
            }
            if (reading.kilobytes) reporter.sendHint(String("KByte ") + *reading.kilobytes);
        }
    } catch (const Timeout&) {
        tool.terminate();
        // The timeout in force tells how far the write got: 120 means data was still being
        // written, so silence is a failure; 300 means finalising had begun. The two constants must
        // therefore stay different.
        if (timeout != kFinalisingTimeoutSeconds) throw Exception("growisofs timeout");
        // The data is on the disc; only the tool that was stopped while it finalised says otherwise.
        silentFinalisation = true;
    }
    // Blocks of 2048 bytes are sent as kilobytes, so 2295104 blocks become 4590208. This comes
    // before the result check, so the figures go out even when growisofs failed.
    reporter.sendHint(String("capacity ") + medium.blocksTotal * 2 + " " + medium.blocksCurrent * 2 + " " +
                      medium.blocksRemaining * 2);
    theLog().log(4, String("blocks0 = ") + medium.blocksTotal + ", blocks1 = " + medium.blocksCurrent +
                        ", blocks2 = " + medium.blocksRemaining);
    if (!silentFinalisation) checkResult(tool, "growisofs");
}

void DvdWriter::blank(const String& mode, bool dryRun, int speed) {
    startPhase(slot, kBlanking);
    slot.medium.blocksTotal = slot.medium.blocksCurrent = nominalBlocks(slot.medium.mediumType);
    reporter.sendHint("growisofs started");
    theLog().log(3, "blanking the disc with growisofs: " + mode);
    // The empty session comes from a directory of our own: one in a shared
    // place that another user made first could hold files that go onto the disc.
    std::string emptyDir = "/tmp/Quillon-blank-XXXXXX";
    bool emptySession = mode != "all";
    // mkdtemp replaces the X's in the string itself, so the name is valid only after this call.
    // Mode "all" makes no directory.
    if (emptySession && !::mkdtemp(emptyDir.data())) throw Exception("cannot create an empty directory");
    // Removes the directory on every way out, exceptions included. It is declared before the
    // Process, so it is destroyed after it; rmdir takes away only an empty directory.
    struct RemoveDir {
        const std::string& path;
        bool made;
        ~RemoveDir() {
            if (made) ::rmdir(path.c_str());
        }
    } removeDir{emptyDir, emptySession};
    Process tool(settings.growisofs);
    addArgs(tool, growisofsBlankArgs(mode, device, String(emptyDir), dryRun, speed));
    tool.setEnvironment("MKISOFS", settings.mkisofs);
    tool.logCommand();
    tool.setOutputLog(logNames.next(settings.logDir));
    tool.start();
    try {
        while (std::optional<String> line = tool.readLine(kToolTimeoutSeconds)) {
            reporter.sendTagged("MKISOFS", *line);
            // Progress comes from the byte counts: 1073741824 of 4294967296 gives 25 percent.
            // Lines without such counts are only passed on.
            if (std::optional<BytesProgress> progress = bytesProgress(*line)) percentDone(slot, reporter, progress->percent);
        }
    } catch (const Timeout&) {
        // Unlike in write(), silence is a failure at any stage here.
        tool.terminate();
        throw Exception("growisofs timeout");
    }
    checkResult(tool, "growisofs");
}
