// A job's way to a drive: waiting in the writer queues, reserving the drive,
// telling the client, and waiting for a disc that the job accepts.
#include "daemon/Server.h"

#include "process/Process.h"
#include "burn/WriterStatus.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMediumPollSeconds = 5;

// The search goes on behind the inserted text, so a replacement containing the searched text is
// not replaced again: "a" to "aa" turns "ba" into "baa" and ends. The searched text must not be
// empty.
String replaceAll(const String& text, std::string_view from, const String& to) {
    std::string chars = text.str();
    for (size_t at = chars.find(from); at != std::string::npos; at = chars.find(from, at + to.length()))
        chars.replace(at, from.size(), to.str());
    return String(std::move(chars));
}

}  // namespace

WriterSlot& Server::ownSlot() { return theWriterStatus().slot(theWriterStatus().ownSlot()); }

// A device's index in the configuration is also its slot number in the writer status.
const Device& Server::ownDevice() { return theConfig().devices().at(theWriterStatus().ownSlot()); }

void Server::reserveDevice(int id) {
    // The shared pointer keeps this set of queues alive for the whole wait.
    std::shared_ptr<WriterQueues> queues = theWriterQueues();
    if (!queues) throw Exception("Internal error: Has no writer");
    if (waitForService(*this, *queues, 0, id)) throw Exception(String("waiting for ") + (id < 0 ? "reader" : "writer") + " cancelled");
    int n = queues->takeFirst(id);
    if (n < 0) throw Exception("Internal error: Has no writer");
    WriterStatus& status = theWriterStatus();
    if (status.slot(n).state != kFree) theLog().log(1, String("FIXME: Server::reserveDevice ") + id + " " + n);
    // The deadline that waitForMedium checks: a waitForCD of 5 allows 300 seconds from now.
    status.reserve(n, connectionNo_, clientUserName + "@" + peerName_, time(nullptr) + theConfig().waitForCD() * 60);
    prepareDevice(n);
}

void Server::prepareDevice(int writer) {
    String path = theConfig().devices().at(writer).rawDevice;
    // A device that is already readable and writable, or a simulation, needs no helper process.
    if (access(path.cString(), R_OK | W_OK) == 0 || theConfig().getActiveBoolean("simulation")) return;
    theLog().log(3, "Owner of " + path + " changed");
    while (path.length() > 1 && path.endsWith("/")) path = path.substring(0, path.length() - 1);
    struct stat status;
    if (stat(path.cString(), &status) != 0) {
        theLog().log(1, "FIXME: " + path + " does not exist");
        return;
    }
    Process gate(theConfig().getToolPath("rootGate"));
    gate.addArg("-prepareDevice");
    gate.addArg("dev=%s", path.cString());
    gate.addArg("uid=%d", static_cast<int>(getuid()));
    gate.run();
}

void Server::waitForMedium() {
    WriterSlot& slot = ownSlot();
    if (theConfig().getActiveBoolean("ejectOnReservation")) eject();
    slot.medium = MediumInfo();
    notifyReservation();
    // Only the connection's own thread answers the client; a worker of the
    // order going offline must not send a second reply.
    if (Thread::current() == thread) {
        // The option is copied under the lock, so the reply is sent without holding it.
        bool offline;
        {
            MutexGuard guard(acceptanceLock);
            offline = options.burnOffline;
        }
        if (offline)
            sendOK("burning offline");
        else
            sendHint("writer reserved");
        // Set only after the reply, because writeReply sends nothing once quiet is true.
        quiet = offline;
    }
    theLog().log(2, "writer reserved - waiting for CD");
    bool cancelled = false;
    bool timedOut = false;
    for (;;) {
        // The two flags come from the end of the previous round and win over a disc accepted in
        // this one: the drive is loaded and the exception below follows.
        bool accepted = !noDisc(true) && isMediumOK();
        if (cancelled || timedOut) {
            load();
            break;
        }
        if (accepted) break;
        // An offline job no longer listens to the client and just sleeps; otherwise the wait also
        // looks for a cancel.
        if (quiet)
            sleep(kMediumPollSeconds);
        else
            cancelled = filterCancel(waitForInput(kMediumPollSeconds * 1000, -1));
        // Tested once a round, so the wait can run past the deadline by about a poll and a look at
        // the disc.
        timedOut = slot.reservedUntil < time(nullptr);
    }
    if (cancelled) throw Exception("reservation cancelled");
    if (timedOut) throw Exception("reservation timeout");
    sendHint("CD detected");
}

void Server::notifyReservation() {
    int writer = theWriterStatus().ownSlot();
    // The polling of another job of the order may change the medium meanwhile.
    const String medium = acceptedMedium();
    // The text comes from the reservation file with its placeholders filled in; without that file
    // one built-in line is sent.
    FileHandle file(fopen(theConfig().reservationFile().cString(), "re"));
    if (!file) {
        sendTagged("INFO", "Please insert a " + medium + "!");
        return;
    }
    const String minutes = String::tmp + theConfig().waitForCD();
    const String writerNo = String::tmp + (writer + 1);
    const String writerName = theConfig().devices().at(writer).name;
    char text[kLineMax];
    while (fgets(text, sizeof text, file.get())) {
        std::string_view read(text);
        if (!read.ends_with('\n')) break;  // a last line without its end is not sent
        String line(read.substr(0, read.size() - 1));
        line = replaceAll(replaceAll(line, "%d", minutes), "$reservedMinutes", minutes);
        // People count writers from 1, so slot 0 is shown as writer 1.
        line = replaceAll(replaceAll(line, "$writerNo", writerNo), "$writerType", writerName);
        // The file's text names a CD by default; only a DVD job puts its own medium there.
        if (medium.startsWith("DVD")) line = replaceAll(line, "CD-R(W)", medium);
        sendTagged("INFO", line);
    }
}

void ServerPro::sendWriterStatus() {
    const std::vector<Device>& devices = theConfig().devices();
    bool showUsers = theConfig().getActiveBoolean("showUsers");
    time_t now = time(nullptr);
    // Level 10 keeps these lines out of the log, as sendNumbered logs only levels below 10. One
    // time value serves all lines.
    for (int n = 0; n < static_cast<int>(devices.size()) && n < WriterStatus::kSlots; ++n)
        sendNumbered(199, theWriterStatus().statusLine(n, devices[n].name, showUsers, now), 10);
}
