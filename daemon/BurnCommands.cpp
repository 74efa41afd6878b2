// The burn commands: burnSession, createImage, blank and burnCopy each hand one order
// to burn/, with this connection's options, session and identity, and give
// the command's one final reply when it ends.
#include "daemon/Server.h"

#include "burn/BlankVerify.h"
#include "burn/BurnOrder.h"
#include "burn/DiscCopy.h"
#include "burn/ImageArgs.h"
#include "burn/ImageCreation.h"
#include "burn/WriterStatus.h"
#include "config/Settings.h"
#include "foundation/Version.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace {

// The answers a client gave while the jobs waited stay its options for the next order.
struct KeepAnswers {
    const OrderState& state;
    BurnOptions& options;
    ~KeepAnswers() { state.acceptance().applyTo(options); }
};

}  // namespace

JobSetup Server::jobSetup() {
    JobSetup setup;
    setup.options = options;
    setup.settings = settings_;
    setup.connectionNo = connectionNo_;
    setup.holder = clientUserName + "@" + peerName_;
    setup.user = user_;
    setup.connectionStart = startTime;
    setup.orderTime = time(nullptr);
    setup.preparer = copyString(banner());
    setup.fullInspection = fullInspection();
    setup.writesDVD = writesDVD();
    setup.logNames = &logNames;
    setup.recorder = this;
    return setup;
}

JobSetup Server::sessionJobSetup() {
    Session& project = requireSession();
    JobSetup setup = jobSetup();
    for (std::optional<File> track = project.firstTrack(); track; track = project.nextTrack())
        setup.tracks.push_back(track->getPath());
    if (setup.tracks.empty()) throw Exception("empty session");
    // Refused before anything is written: the image tool would stop at such a file only then.
    if (setup.isDataSession()) setup.largeFile = fileTooLargeForImage(setup.dataDirectory());
    if (setup.largeFile && !settings().makesLargeFileImages())
        throw Exception(largeFileRefusal(*setup.largeFile, LargeFileRefusal::NoImageTool));
    setup.sessionName = project.name();
    setup.sessionOpened = sessionOpened;
    return setup;
}

void Server::runSessionOrder(const std::function<void()>& order) {
    try {
        order();
    } catch (const Exception&) {
        endSession();
        throw;
    }
    // The project's info file need not delay the reply.
    sendOK("cdrecord success");
    endSession();
}

void Server::burnSession() {
    requireSession();
    auto hasWord = [this](const char* word) {
        for (int i = 1; i <= argCount(); ++i)
            if (arg(i) == word) return true;
        return false;
    };
    if (hasWord("multi")) options.closeCD = false;
    if (hasWord("offline")) options.burnOffline = true;
    if (argCount() == 1 && arg(1) == "--reserveWriterOffline") {
        sendOK("reserving and burning offline");
        quiet = true;
        options.burnOffline = true;
    }
    runSessionOrder([&] {
        JobSetup setup = sessionJobSetup();
        if (setup.largeFile && options.medium.startsWith("CD"))
            throw Exception(largeFileRefusal(*setup.largeFile, LargeFileRefusal::OnCD));
        BurnOrder order(std::move(setup));
        KeepAnswers keep{order.state(), options};
        order.run(*this);
    });
}

void Server::createImage() {
    Session& project = requireSession();
    runSessionOrder([&] {
        theLog().log(2, "Server::createISOImage() " + project.name());
        JobSetup setup = sessionJobSetup();
        OrderState state(setup.options);
        WriterJob job(connectionNo_ * 100, setup, state, *this);
        streamImage(job, connection);
    });
}

void Server::blank() {
    // The id of a burn job run by this thread: a connection runs one order at
    // a time, and the connection number itself is the burn job id of another
    // connection once numbers reach 100.
    JobSetup setup = jobSetup();
    OrderState state(setup.options);
    KeepAnswers keep{state, options};
    WriterJob job(connectionNo_ * 100, setup, state, *this);
    blankOrder(job, line);
    sendOK("cdrecord success");
}

void Server::burnCopy() {
    if (!settings().features.copySupport || !settings().drives.cdReaderPresent) throw Exception("not supported");
    JobSetup setup = jobSetup();
    OrderState state(setup.options);
    KeepAnswers keep{state, options};
    WriterJob job(connectionNo_ * 100, setup, state, *this);
    copyOrder(job);
    sendOK("cdrecord success");
}

void ServerPro::sendWriterStatus() {
    const std::vector<Device>& devices = settings().drives.table;
    ShownIdentity shown = ShownIdentity::from(settings());
    time_t now = time(nullptr);
    for (int n = 0; n < static_cast<int>(devices.size()) && n < WriterStatus::kSlots; ++n)
        sendNumbered(199, theWriterStatus().statusLine(n, devices[n].name, shown, now), 10);
}

String ServerPro::copyString(const String& text) const {
    if (options.writeProtectionKey.isEmpty()) return text;
    return "Key: " + options.writeProtectionKey + ", " + text;
}
