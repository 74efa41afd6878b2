// What is in the own writer: tray and disc, blank or written, where a further
// session starts, who wrote it; and whether the job may write it.
#include "daemon/Server.h"

#include "burn/Cdrecord.h"
#include "burn/DvdTools.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cstdio>
#include <strings.h>
#include <unistd.h>

namespace {

// With pauses of up to 2 seconds between the inquiries, noDisc sleeps at most about 40 seconds in
// all.
constexpr int kNoDiscAttempts = 20;
constexpr const char* kNoDiscTopic = "Server::noDisc()";
constexpr std::string_view kKeyPrefix = "Key: ";

// The key of a preparer text "Key: KEY, ...": between the first ": " and the
// first ", " after it; empty when there is nothing between them.
String keyOf(const String& preparer) {
    int colon = preparer.indexOf(": ");
    int comma = preparer.indexOf(", ");
    // In "Key: abc, text" the colon is at 3 and the comma at 8, so characters 5 to 7 are the key.
    // In "Key: , text" the comma is at 5, below 3 + 3, and the key is empty. A missing comma gives
    // -1 and ends here too.
    if (colon < 0 || comma < colon + 3) return String();
    return preparer.substring(colon + 2, comma);
}

}  // namespace

// All cdrecord runs in this file are built here and so address the own writer. Only readAtip and
// readTOC pass the slot's medium along.
Cdrecord Server::cdrecord(MediumInfo* medium) {
    return Cdrecord(theConfig().getToolPath("cdrecord"), ownDevice().address, medium);
}

void Server::load() {
    Cdrecord tool = cdrecord();
    tool.addArg("-load");
    tool.run();
}

// Asks for the state of the tray first, since one that is already open and empty needs no eject.
// If the inquiry throws, the eject is tried anyway; an exception from the eject itself goes to the
// caller.
void Server::eject() {
    bool openAndEmpty = false;
    try {
        Cdrecord inquiry = cdrecord();
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        inquiry.run();
        openAndEmpty = inquiry.trayOpenWithoutMedium();
    } catch (const Exception&) {
        // an inquiry that fails does not keep the tray closed
    }
    if (openAndEmpty) return;
    Cdrecord tool = cdrecord();
    tool.addArg("-eject");
    tool.run();
}

// Returns true when there is no usable disc. It repeats the inquiry while the drive reports that
// it is becoming ready, and gives up at once in any other state, apart from the second chance for
// a closed tray.
bool Server::noDisc(bool ejectIfEmpty) {
    for (int attempt = 0; attempt < kNoDiscAttempts; ++attempt) {
        Cdrecord inquiry = cdrecord();
        inquiry.addArg("-inq");
        inquiry.addArg("-V");
        int result = inquiry.run();
        theLog().debugLogf(kNoDiscTopic, "1 %d", result);
        if (result == 0 && inquiry.unitReady()) return false;
        theLog().debugLog(kNoDiscTopic, "2");
        if (inquiry.mediumAbsent() && inquiry.trayClosed()) {
            if (attempt == 0) {
                // A tray that was just closed may not show its disc yet.
                theLog().debugLog(kNoDiscTopic, "5");
                sleep(1);
                continue;
            }
            // Reached from the second round on, when the tray is closed and still shows no disc:
            // opening it lets the user insert one.
            if (ejectIfEmpty) eject();
        }
        theLog().debugLog(kNoDiscTopic, "3");
        if (!inquiry.becomingReady()) return true;
        theLog().debugLog(kNoDiscTopic, "4");
        sleep(2);
    }
    // A drive that is still becoming ready after the last attempt counts as having no disc.
    return true;
}

void Server::readAtip() {
    Cdrecord tool = cdrecord(&ownSlot().medium);
    tool.setOutputLog(nextLogName() + ".atip");
    tool.addArg("-atip");
    tool.run();
}

// Takes the last session's start and the next writable address from the first output line,
// "start,next". For "0,11702" the client is told "msinfo 0 23404", as both numbers are doubled in
// the hint.
void Server::readMultisessionInfo() {
    MediumInfo& medium = ownSlot().medium;
    Cdrecord tool = cdrecord();
    tool.setOutputLog(nextLogName() + ".msinfo");
    tool.addArg("-msinfo");
    tool.start();
    std::optional<String> first = tool.readLine(0);
    int fields = first ? sscanf(first->cString(), "%d,%d", &medium.lastSessionStart, &medium.nextWritable) : 0;
    // Reads the remaining output to its end, so that the tool cannot block on a full pipe before
    // its result is fetched.
    while (tool.readLine(0)) {
    }
    tool.getResult();
    if (fields == 2) {
        if (medium.nextWritable < medium.lastSessionStart) throw Exception("invalid session offset");
    } else {
        // Resets both, because a line with only one number has already changed lastSessionStart.
        medium.lastSessionStart = medium.nextWritable = 0;
    }
    sendHint(String("msinfo ") + medium.lastSessionStart * 2 + " " + medium.nextWritable * 2);
}

void Server::readTOC() {
    theLog().log(5, "ServerPro::readTOC() start");
    WriterSlot& slot = ownSlot();
    // Stays -1 unless a track line supplies an address, so no value from an earlier reading
    // survives.
    slot.medium.lastSessionStart = -1;
    Cdrecord tool = cdrecord(&slot.medium);
    tool.setOutputLog(nextLogName() + ".toc");
    tool.addArg("-toc");
    tool.start();
    bool tracks = false;
    while (std::optional<String> line = tool.readLine(0)) {
        if (line->startsWith("track:")) {
            tracks = true;
            int track = 0, lba = 0;
            // Each numbered track overwrites the one before, so the last one's address remains. A
            // line such as "track:lout" has no number: it still marks the disc as written but
            // leaves the address alone.
            if (sscanf(line->cString(), "track: %d lba: %d", &track, &lba) == 2) slot.medium.lastSessionStart = lba;
        } else if (line->startsWith("Driver flags")) {
            slot.burnFree = line->indexOf("BURNFREE") >= 0;
        }
    }
    tool.getResult();
    // For a DVD the blank flag is left as it is, since run_DVDplusRW_mediainfo sets it.
    if (!slot.medium.mediumType.startsWith("DVD")) slot.medium.blank = tracks ? 0 : 1;
    theLog().log(5, String("ServerPro::readTOC() isBlank = ") + (tracks ? 0 : 1));
}

// Looks for the preparer text in the session that lastSessionStart points to, so that address must
// be read first; ServerPro::isMediumOK calls readTOC just before.
void Server::readISOHeader() {
    theLog().log(5, "Server::readISOHeader() start");
    MediumInfo& medium = ownSlot().medium;
    Process verify(theConfig().getToolPath("verify"));
    verify.setOutputLog(nextLogName() + ".isoheader");
    verify.addArg("-readISOHeader");
    verify.addArg("%d", medium.lastSessionStart);
    verify.addArg(ownDevice().rawDevice);
    verify.logCommand();
    verify.start();
    constexpr std::string_view kPreparer = "preparer ID = ";
    while (std::optional<String> line = verify.readLine(0))
        if (line->startsWith(kPreparer)) medium.preparerID = line->substring(static_cast<int>(kPreparer.size()));
    verify.getResult();
    theLog().log(5, "Server::readISOHeader() end");
}

// An empty wanted type accepts every medium. Otherwise a different type is reported and ejected
// here, so the callers only have to return false.
bool Server::isOtherMedium() {
    const String& found = ownSlot().medium.mediumType;
    String wanted = acceptedMedium();
    if (wanted.isEmpty() || wanted == found) return false;
    sendNumbered(901, found, 10);
    sendNumbered(901, wanted + " expected, " + found + " found -> eject", 5);
    eject();
    return true;
}

// The check without write protection: a medium of the right type passes if discs without a user ID
// are accepted, and otherwise only if it is blank.
bool Server::isMediumOK() {
    if (isOtherMedium()) return false;
    theLog().log(5, "Server::isMediumOK()");
    bool rejectWithoutUserID;
    {
        // filterCancel may change this option from another thread while the job waits. It is
        // copied so that the lock is not held during the slow tool runs.
        MutexGuard guard(acceptanceLock);
        rejectWithoutUserID = options.rejectWithoutUserID;
    }
    if (!rejectWithoutUserID) return true;
    try {
        readTOC();
    } catch (const Exception&) {
        // an unreadable TOC leaves the disc as not known to be blank
    }
    if (ownSlot().medium.blank == 1) return true;
    theLog().log(5, "not empty -> eject");
    sendHint("not empty -> eject");
    try {
        // A failed eject does not matter for the answer: the disc is refused either way.
        eject();
    } catch (const Exception&) {
    }
    return false;
}

bool ServerPro::isMediumOK() {
    // Must come first: it sets the medium type that isOtherMedium compares, and the blank flag
    // that readTOC leaves alone for a DVD.
    if (theConfig().getActiveBoolean("DVDSupport")) run_DVDplusRW_mediainfo();
    if (!theConfig().getActiveBoolean("writeProtection")) return Server::isMediumOK();
    if (isOtherMedium()) return false;
    BurnOptions wanted;
    {
        MutexGuard guard(acceptanceLock);
        // One copy serves the whole inspection, so an option changed by the client meanwhile takes
        // effect only at the next one.
        wanted = options;
    }
    MediumInfo& medium = ownSlot().medium;
    theLog().log(5, "ServerPro::isMediumOK()");
    sendHint("Medium detected. Reading TOC...");
    readTOC();
    if (medium.blank == 1) {
        theLog().log(5, "medium is blank");
        if (!wanted.rejectEmptyCD) return true;
        sendNumbered(902, "medium is blank -> eject", 5);
        eject();
        return false;
    }
    theLog().log(5, "Medium not empty. Reading user ID...");
    sendHint("Medium not empty. Reading user ID...");
    readISOHeader();
    // Compares only the prefix, ignoring case; a preparer text of any other form means that the
    // disc carries no user ID.
    if (strncasecmp(medium.preparerID.cString(), kKeyPrefix.data(), kKeyPrefix.size()) != 0) {
        theLog().log(5, "medium has no user ID");
        if (!wanted.rejectWithoutUserID) return true;
        sendNumbered(904, "no user ID -> eject", 5);
        eject();
        return false;
    }
    String key = keyOf(medium.preparerID);
    sendNumbered(903, key, 10);
    theLog().log(5, "medium has user ID \"" + key + "\"");
    // Case does not matter: a disc with "Key: abc, ..." is accepted for the key "ABC".
    if (key.equalsIgnoreCase(wanted.acceptKey.view())) return true;
    theLog().log(5, "user ID \"" + key + "\" != \"" + wanted.acceptKey + "\"");
    sendNumbered(905, "invalid user ID \"" + key + "\" -> eject", 5);
    eject();
    return false;
}

// Writes the form that keyOf reads back: the key "abc" and the text "x" give "Key: abc, x". The
// prefix must stay the same as kKeyPrefix, or discs written here would no longer be recognized.
String ServerPro::copyString(const String& text) const {
    if (options.writeProtectionKey.isEmpty()) return text;
    return "Key: " + options.writeProtectionKey + ", " + text;
}

void DVDplusRW::run_DVDplusRW_mediainfo() {
    // Simulated drives have no dvd+rw-mediainfo of their own; one configured
    // for them (the simulator's) tells the DVDs in them apart.
    const ConfigItem& tool = theConfig().item(theConfig().getIndex("dvd+rw-mediainfoPath"));
    if (theConfig().getActiveBoolean("simulation") && tool.loadedValue == tool.defaultValue) return;
    theLog().log(3, "ServerPro::run_DVDplusRW_mediainfo");
    MediumInfo& medium = ownSlot().medium;
    Process mediainfo(theConfig().getToolPath("dvd+rw-mediainfo"));
    mediainfo.setOutputLog(nextLogName() + ".mediainfo");
    mediainfo.addArg(ownDevice().rawDevice);
    mediainfo.logCommand();
    mediainfo.start();
    MediainfoReader reader;
    try {
        while (std::optional<String> line = mediainfo.readLine(120)) reader.readLine(*line);
    } catch (const Exception& e) {
        // Only the timeout is handled here: the tool is still running and must be ended before the
        // error is passed on under a clearer name.
        if (!(e.message() == "timeout")) throw;
        mediainfo.terminate();
        throw Exception("run_DVDplusRW_mediainfo timeout");
    }
    // A type is replaced only if the tool named one, while the blank flag is set on each run. A
    // bad result is just logged below, and what was read is kept.
    if (reader.mediumType()) medium.mediumType = *reader.mediumType();
    medium.blank = reader.blank() ? 1 : 0;
    int result = mediainfo.getResult();
    if (result != 0) theLog().log(1, String("result of dvd+rw-mediainfo = ") + result);
}
