// A job's way to a drive: waiting in the writer queues, reserving the drive,
// telling the client, and waiting for a disc that the job accepts.
#include "burn/Reservation.h"

#include "burn/DvdTools.h"
#include "burn/MediumInspection.h"
#include "burn/WriterJob.h"
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Wait.h"
#include "process/Process.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMediumPollSeconds = 5;
constexpr int kLineMax = 1024;

// Gives the drive's device file to the daemon's user when it cannot use it.
void prepareDevice(const Settings& settings, int writer) {
    String path = settings.drives.table.at(writer).rawDevice;
    if (access(path.cString(), R_OK | W_OK) == 0 || settings.burn.simulation) return;
    theLog().log(3, "Owner of " + path + " changed");
    while (path.length() > 1 && path.endsWith("/")) path = path.substring(0, path.length() - 1);
    struct stat status;
    if (stat(path.cString(), &status) != 0) {
        theLog().log(1, "device file " + path + " does not exist: left as it is");
        return;
    }
    Process gate(settings.tools.run.rootGate);
    gate.addArg("-prepareDevice");
    gate.addArg("dev=%s", path.cString());
    gate.addArg("uid=%d", static_cast<int>(getuid()));
    gate.run();
}

// Sends the reservation message file's lines, filled in for the writer; the
// client hears them from every job of an order, as each writer needs a disc.
void notifyReservation(WriterJob& job) {
    int writer = *job.writer();
    // The polling of another job of the order may change the medium meanwhile.
    const String medium = job.order().acceptance().medium;
    FileHandle file(fopen(job.settings().dirs.reservationFile.cString(), "re"));
    if (!file) {
        job.reporter().sendNotice("INFO", "Please insert a " + medium + "!");
        return;
    }
    const String minutes = String::tmp + job.settings().burn.waitForCD;
    const String writerNo = String::tmp + (writer + 1);
    const String writerName = job.device().name;
    char text[kLineMax];
    while (fgets(text, sizeof text, file.get())) {
        std::string_view read(text);
        if (!read.ends_with('\n')) break;  // a last line without its end is not sent
        String line(read.substr(0, read.size() - 1));
        replaceAll(line, "%d", minutes.view());
        replaceAll(line, "$reservedMinutes", minutes.view());
        replaceAll(line, "$writerNo", writerNo.view());
        replaceAll(line, "$writerType", writerName.view());
        if (writtenWithGrowisofs(medium)) replaceAll(line, "CD-R(W)", medium.view());
        job.reporter().sendNotice("INFO", line);
    }
}

}  // namespace

WriterLines::WriterLines(WriterJob& job) : id(job.id()) {
    String medium = job.order().acceptance().medium;
    int speed = job.options().speed;
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    if (!queues) throw Exception(String("No ") + speed + "x " + medium + " writer available!");
    queues->enqueue(id, medium, speed);
}

// A reader waits under the negated id, -7 for job 7, so its places are separate from those the job
// has as a writer, and the destructor removes only them.
WriterLines WriterLines::forReader(WriterJob& job) {
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    if (!queues) throw Exception("No 1x CD writer available!");
    queues->enqueueReader(-job.id(), job.order().acceptance().medium, job.options().speed);
    return WriterLines(-job.id());
}

WriterLines::~WriterLines() {
    // The queues may be gone by now, in which case there is no place left to give up.
    if (std::shared_ptr<WriterQueues> queues = theWriterQueues()) queues->removeAll(id);
}

int reserveWriter(WriterJob& job) {
    int id = job.id();
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    if (!queues) throw Exception("Internal error: Has no writer");
    // A writer paused between the look at the lines and the taking sends the job back to wait.
    int n = -1;
    while (n < 0) {
        if (waitForService(job, *queues, 0, id))
            throw Cancelled(String("waiting for ") + (id < 0 ? "reader" : "writer") + " cancelled");
        n = queues->takeFirst(id);
    }
    WriterStatus& status = theWriterStatus();
    if (status.slot(n).state != kFree)
        theLog().log(1, String("job ") + id + " reserves writer " + n + ", which is not free");
    const JobSetup& setup = job.setup();
    status.reserve(n, setup.connectionNo, setup.holder, time(nullptr) + job.settings().burn.waitForCD * 60);
    try {
        prepareDevice(job.settings(), n);
    } catch (const Exception&) {
        status.release(n);  // a drive that cannot be prepared is not kept from other jobs
        throw;
    }
    return n;
}

Exception reservationTimeout(const Settings& settings, const String& disc, const String& drive) {
    int minutes = settings.burn.waitForCD;
    return Exception("reservation timeout: no " + disc + " was inserted in " + drive + " within " + minutes +
                     (minutes == 1 ? " minute" : " minutes"));
}

void waitForMedium(WriterJob& job) {
    WriterSlot& slot = job.slot();
    JobReporter& reporter = job.reporter();
    if (job.settings().burn.ejectOnReservation) eject(job);
    slot.medium = MediumInfo();
    notifyReservation(job);
    reporter.writerReserved(job.order().acceptance().burnOffline);
    theLog().log(2, "writer reserved - waiting for CD");
    bool cancelled = false;
    bool timedOut = false;
    bool discSeen = false;
    for (;;) {
        bool disc = !noDisc(job, true);
        discSeen = discSeen || disc;
        bool accepted = disc && isMediumOK(job);
        if (cancelled || timedOut) {
            load(job);
            break;
        }
        if (accepted) break;
        // A cancel from elsewhere ends the wait at once.
        if (reporter.isQuiet()) {
            waitForDescriptor(job.cancelFd(), POLLIN, kMediumPollSeconds * 1000);
            cancelled = job.filterCancel(false);
        } else {
            cancelled = job.filterCancel(reporter.waitForInput(kMediumPollSeconds * 1000, job.cancelFd()));
        }
        timedOut = slot.reservedUntil < time(nullptr);
    }
    if (cancelled) throw Cancelled(ErrorCode::ReservationCancelled);
    if (timedOut)
        throw reservationTimeout(job.settings(), discSeen ? "usable disc" : "disc",
                                 String("writer No. ") + (*job.writer() + 1));
    reporter.sendHint("CD detected");
}
