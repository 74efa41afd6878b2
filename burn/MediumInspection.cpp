// What is in the job's writer: tray and disc, blank or written, where a
// further session starts, who wrote it; and whether the job may write it.
#include "burn/MediumInspection.h"

#include "burn/DvdTools.h"
#include "burn/WriterJob.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <strings.h>
#include <unistd.h>

namespace {

// A drive that keeps answering that it is becoming ready is asked up to 20 times with 2 seconds
// after each, so noDisc gives up after about 40 seconds of sleeping.
constexpr int kNoDiscAttempts = 20;
constexpr const char* kNoDiscTopic = "noDisc";
constexpr std::string_view kKeyPrefix = "Key: ";

// The key of a preparer text "Key: KEY, ...": between the first ": " and the
// first ", " after it; empty when there is nothing between them.
String keyOf(const String& preparer) {
    int colon = preparer.indexOf(": ");
    int comma = preparer.indexOf(", ");
    // For "Key: AB12, x" colon is 3 and comma 9, which gives characters 5 to 8, "AB12". For "Key:
    // , x" comma is 5, less than 3 + 3, so the key is empty; a missing comma is -1 and ends the
    // same way.
    if (colon < 0 || comma < colon + 3) return String();
    return preparer.substring(colon + 2, comma);
}

// Takes the preparer text from the session at lastSessionStart, so readTOC must have run for this
// disc first. Without a matching line preparerID stays as it was; with several the last one
// counts.
void readISOHeader(WriterJob& job) {
    theLog().log(5, "reading the ISO header");
    MediumInfo& medium = job.slot().medium;
    Process verify(job.settings().tools.run.verify);
    verify.setOutputLog(job.nextLogName() + ".isoheader");
    verify.addArg("-readISOHeader");
    verify.addArg("%d", medium.lastSessionStart);
    verify.addArg(job.device().rawDevice);
    verify.logCommand();
    verify.start();
    constexpr std::string_view kPreparer = "preparer ID = ";
    while (std::optional<String> line = verify.readLine(0))
        if (line->startsWith(kPreparer)) medium.preparerID = line->substring(static_cast<int>(kPreparer.size()));
    verify.getResult();
    theLog().log(5, "ISO header read");
}

// The medium type and blank state of a DVD in the writer.
void readDVDMediaInfo(WriterJob& job) {
    // Simulated drives have no dvd+rw-mediainfo of their own; one configured
    // for them (the simulator's) tells the DVDs in them apart.
    const Settings& settings = job.settings();
    if (settings.burn.simulation && !settings.tools.dvdRwMediainfoConfigured) return;
    theLog().log(3, "reading the DVD media info");
    MediumInfo& medium = job.slot().medium;
    Process mediainfo(settings.tools.run.dvdRwMediainfo);
    mediainfo.setOutputLog(job.nextLogName() + ".mediainfo");
    mediainfo.addArg(job.device().rawDevice);
    mediainfo.logCommand();
    mediainfo.start();
    MediainfoReader reader;
    try {
        while (std::optional<String> line = mediainfo.readLine(120)) reader.readLine(*line);
    } catch (const Timeout&) {
        // The tool is stopped before the time-out goes on as a plain Exception, which
        // waitForMedium does not catch: a hanging tool ends the wait for a disc.
        mediainfo.terminate();
        throw Exception("run_DVDplusRW_mediainfo timeout");
    }
    // The type is replaced only when the tool named one, the blank state in either case. readTOC
    // later keeps this blank state for the types written with growisofs.
    if (reader.mediumType()) medium.mediumType = *reader.mediumType();
    medium.blank = reader.blank();
    int result = mediainfo.getResult();
    if (result != 0) theLog().log(1, String("result of dvd+rw-mediainfo = ") + result);
}

// Refuses (and ejects) a disc of another type than the job asked for.
bool isOtherMedium(WriterJob& job) {
    // This is a reference into the record, so after readAtip the comparison below sees the type
    // cdrecord has just stored; a copy would still hold the old one.
    const String& found = job.slot().medium.mediumType;
    String wanted = job.order().acceptance().medium;
    if (wanted.isEmpty()) return false;
    // Only the ATIP tells a CD-RW from a CD-R.
    if (wanted.startsWith("CD") && found.startsWith("CD")) readAtip(job);
    if (wanted == found) return false;
    job.sendNumbered(901, found, 10);
    job.sendNumbered(901, wanted + " expected, " + found + " found -> eject", 5);
    eject(job);
    return true;
}

// Without write protection: only whether an empty disc was asked for.
bool isPlainMediumOK(WriterJob& job) {
    if (isOtherMedium(job)) return false;
    theLog().log(5, "checking the disc without write protection");
    // Unless discs without a user ID are refused, the TOC is not even read and a written disc
    // passes.
    if (!job.order().acceptance().rejectWithoutUserID) return true;
    try {
        readTOC(job);
    } catch (const Exception&) {
        // an unreadable TOC leaves the disc as not known to be blank
    }
    if (job.slot().medium.blank == true) return true;
    theLog().log(5, "not empty -> eject");
    job.reporter().sendHint("not empty -> eject");
    try {
        eject(job);
    } catch (const Exception&) {
    }
    return false;
}

}  // namespace

Cdrecord cdrecordFor(const WriterJob& job, MediumInfo* medium) {
    return Cdrecord(job.settings().tools.run.cdrecord, job.device().address, medium);
}

void load(const WriterJob& job) {
    Cdrecord tool = cdrecordFor(job);
    tool.addArg("-load");
    tool.run();
}

void eject(const WriterJob& job) {
    bool openAndEmpty = false;
    try {
        Cdrecord inquiry = cdrecordFor(job);
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        inquiry.run();
        openAndEmpty = inquiry.trayOpenWithoutMedium();
    } catch (const Exception&) {
        // an inquiry that fails does not keep the tray closed
    }
    if (openAndEmpty) return;
    Cdrecord tool = cdrecordFor(job);
    tool.addArg("-eject");
    tool.run();
}

// Asks the drive until its state is clear. An empty closed tray gets a second look after 1 second,
// then is opened if ejectIfEmpty is set, and the answer is true unless the drive reports that it
// is becoming ready.
bool noDisc(const WriterJob& job, bool ejectIfEmpty) {
    for (int attempt = 0; attempt < kNoDiscAttempts; ++attempt) {
        Cdrecord inquiry = cdrecordFor(job);
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        int result = inquiry.run();
        theLog().debugLogf(kNoDiscTopic, "inquiry returned %d", result);
        if (result == 0 && inquiry.unitReady()) return false;
        theLog().debugLog(kNoDiscTopic, "unit not ready");
        if (inquiry.mediumAbsent() && inquiry.trayClosed()) {
            if (attempt == 0) {
                // A tray that was just closed may not show its disc yet.
                theLog().debugLog(kNoDiscTopic, "tray just closed without a disc: asking again");
                sleep(1);
                continue;
            }
            // eject makes an inquiry of its own; the test below still uses the answer from before
            // the tray moved.
            if (ejectIfEmpty) eject(job);
        }
        if (!inquiry.becomingReady()) {
            theLog().debugLog(kNoDiscTopic, "no disc");
            return true;
        }
        theLog().debugLog(kNoDiscTopic, "becoming ready: asking again in 2 seconds");
        sleep(2);
    }
    // A drive not ready after the last attempt counts as empty; waitForMedium asks again in its
    // next round.
    return true;
}

void ejectLeftDisc(const WriterJob& job) {
    if (!job.settings().burn.ejectOnDone) return;
    try {
        if (!noDisc(job, false)) eject(job);
    } catch (const Exception&) {
    }
}

void readAtip(WriterJob& job) {
    Cdrecord tool = cdrecordFor(job, &job.slot().medium);
    tool.setOutputLog(job.nextLogName() + ".atip");
    tool.addArg("-atip");
    tool.run();
}

void readMultisessionInfo(WriterJob& job) {
    MediumInfo& medium = job.slot().medium;
    Cdrecord tool = cdrecordFor(job);
    tool.setOutputLog(job.nextLogName() + ".msinfo");
    tool.addArg("-msinfo");
    tool.start();
    std::optional<String> first = tool.readLine(0);
    while (tool.readLine(0)) {
    }
    tool.getResult();
    // Only the first line of output is parsed. With no output, or when parseMsinfo returns
    // nothing, both offsets become 0.
    std::optional<SessionOffsets> offsets = first ? parseMsinfo(*first) : std::nullopt;
    medium.lastSessionStart = offsets ? offsets->lastSessionStart : 0;
    medium.nextWritable = offsets ? offsets->nextWritable : 0;
    // The offsets count sectors of 2 KB, hence the doubling: 0 and 11702 are sent as "msinfo 0
    // 23404".
    job.reporter().sendHint(String("msinfo ") + medium.lastSessionStart * 2 + " " + medium.nextWritable * 2);
}

void readTOC(WriterJob& job) {
    theLog().log(5, "reading the table of contents");
    WriterSlot& slot = job.slot();
    // If the tool throws, the -1 stays and no start from an earlier disc can be taken for this
    // one's.
    slot.medium.lastSessionStart = -1;
    Cdrecord tool = cdrecordFor(job, &slot.medium);
    tool.setOutputLog(job.nextLogName() + ".toc");
    tool.addArg("-toc");
    tool.start();
    TocReading toc;
    while (std::optional<String> line = tool.readLine(0)) toc.readLine(*line);
    tool.getResult();
    slot.medium.lastSessionStart = toc.lastTrackStart;
    // Kept in the slot, not the medium record, so it outlasts the reset of that record in
    // waitForMedium.
    if (toc.burnFree) slot.burnFree = *toc.burnFree;
    // Types written with growisofs keep the blank state from readDVDMediaInfo; for the others a
    // TOC without tracks means blank.
    if (!writtenWithGrowisofs(slot.medium.mediumType)) slot.medium.blank = !toc.tracks;
    theLog().log(5, String("table of contents read: isBlank = ") + (toc.tracks ? 0 : 1));
}

// The media info comes first because the type check and readTOC both depend on the medium type. A
// refusal ejects the disc before false is returned, and waitForMedium then polls for another.
bool isMediumOK(WriterJob& job) {
    if (job.settings().features.dvdSupport) readDVDMediaInfo(job);
    if (!job.settings().burn.writeProtection) return isPlainMediumOK(job);
    if (isOtherMedium(job)) return false;
    Acceptance wanted = job.order().acceptance();
    MediumInfo& medium = job.slot().medium;
    JobReporter& reporter = job.reporter();
    theLog().log(5, "checking the disc and its key");
    reporter.sendHint("Medium detected. Reading TOC...");
    readTOC(job);
    if (medium.blank == true) {
        theLog().log(5, "medium is blank");
        if (!wanted.rejectEmptyCD) return true;
        job.sendNumbered(902, "medium is blank -> eject", 5);
        eject(job);
        return false;
    }
    theLog().log(5, "Medium not empty. Reading user ID...");
    reporter.sendHint("Medium not empty. Reading user ID...");
    readISOHeader(job);
    // Compares the first 5 characters without regard to case; an empty or shorter preparer text
    // cannot match.
    if (strncasecmp(medium.preparerID.cString(), kKeyPrefix.data(), kKeyPrefix.size()) != 0) {
        theLog().log(5, "medium has no user ID");
        if (!wanted.rejectWithoutUserID) return true;
        job.sendNumbered(904, "no user ID -> eject", 5);
        eject(job);
        return false;
    }
    String key = keyOf(medium.preparerID);
    // Sent before the comparison, so the client learns the key of accepted and refused discs
    // alike.
    job.sendNumbered(903, key, 10);
    theLog().log(5, "medium has user ID \"" + key + "\"");
    if (key.equalsIgnoreCase(wanted.acceptKey.view())) return true;
    theLog().log(5, "user ID \"" + key + "\" != \"" + wanted.acceptKey + "\"");
    job.sendNumbered(905, "invalid user ID \"" + key + "\" -> eject", 5);
    eject(job);
    return false;
}
