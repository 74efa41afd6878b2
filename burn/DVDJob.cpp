/*
 * Translates a job's options, session and settings into what DvdWriter takes and leaves the tool
 * runs to it. Writing and blanking share one factory, which builds a new DvdWriter on the job's
 * slot and device at each call.
 */
#include "burn/DVDJob.h"

#include "burn/DvdWriting.h"
#include "burn/ImageCreation.h"
#include "burn/WriterJob.h"
#include "foundation/Exception.h"

namespace {

DvdWriter dvdWriterFor(WriterJob& job) {
    const Settings& current = job.settings();
    DvdSettings settings{current.tools.run.growisofs, current.tools.run.dvdRwFormat, imageTool(job),
                         current.burn.laser, current.features.overburnSupport, current.log.logDir};
    return DvdWriter(job.slot(), job.device().rawDevice, std::move(settings), job.reporter(), *job.setup().logNames);
}

}  // namespace

void writeDVD(WriterJob& job) {
    const BurnOptions& options = job.options();
    DvdJob dvd;
    dvd.format = options.format;
    dvd.blankTOC = options.blankTOC;
    dvd.laserOff = options.laserOff;
    dvd.dvdVideo = options.dvdVideo;
    dvd.speed = options.speed;
    dvd.dataSession = job.setup().isDataSession();
    dvd.firstTrack = job.setup().dataDirectory();
    // The job is captured by reference, so it must outlive the callback.
    dvd.startWithImageArgs = [&job](Process& growisofs) { startMkisofs(job, growisofs); };
    dvdWriterFor(job).prepareAndWrite(dvd);
}

void blankDVD(WriterJob& job, const String& mode) {
    // cdrecord only lists its modes for "help"; growisofs would empty the disc.
    if (mode == "help") throw Exception("blank all | fast | session");
    const BurnOptions& options = job.options();
    // Either the job's option or the laser setting asks for a dry run here. writeDVD passes the
    // option alone, because the setting travels in DvdSettings.
    dvdWriterFor(job).blank(mode, options.laserOff || !job.settings().burn.laser, options.speed);
}
