#include "daemon/BurnCommands.h"

#include "burn/BlankVerify.h"
#include "burn/BurnOrder.h"
#include "burn/DiscCopy.h"
#include "burn/ImageArgs.h"
#include "burn/ImageCreation.h"
#include "burn/JobRegistry.h"
#include "burn/WriterStatus.h"
#include "config/Settings.h"
#include "daemon/JobNumbers.h"
#include "foundation/Version.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Metrics.h"

namespace {

enum class JobResult { Succeeded, Failed, Cancelled };
LabelledCounter<JobResult, 3> jobsFinished("quillon_jobs_finished_total",
                                           "Burn, image, blank and copy orders that ended, by whether they succeeded, "
                                           "failed or were cancelled while they waited.",
                                           "result", {"succeeded", "failed", "cancelled"});

// Runs a numbered order and counts how it ended.
template <typename Order> void countJob(Order&& order) {
    try {
        order();
    } catch (const Cancelled&) {
        jobsFinished.add(JobResult::Cancelled);
        throw;
    } catch (...) {
        jobsFinished.add(JobResult::Failed);
        throw;
    }
    jobsFinished.add(JobResult::Succeeded);
}

// The answers a client gave while the jobs waited stay its options for the next order.
struct KeepAnswers {
    const OrderState& state;
    BurnOptions& options;
    ~KeepAnswers() { state.acceptance().applyTo(options); }
};

// The preparer text of the image: a disc written with a write-protection
// key names it.
String preparer(const BurnOptions& options) {
    if (options.writeProtectionKey.isEmpty()) return banner();
    return "Key: " + options.writeProtectionKey + ", " + banner();
}

// What the connection's jobs work with, the options taken as they are now.
JobSetup jobSetup(CommandContext& c) {
    JobSetup setup;
    setup.options = c.options;
    setup.settings = c.settingsSnapshot;
    setup.connectionNo = c.connectionNo;
    setup.holder = c.identity.holder();
    setup.user = c.identity.user;
    setup.connectionStart = c.startTime;
    setup.orderTime = time(nullptr);
    setup.preparer = preparer(c.options);
    setup.logNames = &c.logNames;
    setup.recorder = &c.recorder;
    return setup;
}

// Gives the order its number and tells the client, before anything else of
// the job; the job is in the registry while the ticket lives.
[[nodiscard]] JobRegistry::Ticket numberJob(CommandContext& c, JobSetup& setup, JobKind kind) {
    setup.jobNumber = nextJobNumber(c.settings().log.logDir);
    const BurnOptions& options = setup.options;
    bool writes = kind != JobKind::Image;
    bool copies = kind == JobKind::Burn || kind == JobKind::Copy;
    JobOrder order{setup.jobNumber, c.connectionNo, c.identity.user, c.identity.loggedIn(), kind,
                   !writes ? String() : options.medium.isEmpty() ? String("CD-R") : options.medium,
                   copies ? options.copies : 1, setup.orderTime};
    c.replies.sendHint(String("job ") + setup.jobNumber);
    return theJobRegistry().enter(order);
}

// The same with the open session's tracks; throws "no open session",
// "empty session".
JobSetup sessionJobSetup(CommandContext& c) {
    Session& project = c.requireSession();
    JobSetup setup = jobSetup(c);
    for (std::optional<File> track = project.firstTrack(); track; track = project.nextTrack())
        setup.tracks.push_back(track->getPath());
    if (setup.tracks.empty()) throw Exception(ErrorCode::EmptySession);
    // Refused before anything is written: the image tool would stop at such a file only then.
    if (setup.isDataSession()) setup.largeFile = fileTooLargeForImage(setup.dataDirectory());
    if (setup.largeFile && !c.settings().makesLargeFileImages())
        throw Exception(largeFileRefusal(*setup.largeFile, LargeFileRefusal::NoImageTool));
    setup.sessionName = project.name();
    setup.sessionOpened = c.sessionOpened;
    return setup;
}

// Runs an order on the open session, closes the session whatever the
// order did, and answers "OK cdrecord success" when it went well.
void runSessionOrder(CommandContext& c, const std::function<void()>& order) {
    try {
        order();
    } catch (const Exception&) {
        c.endSession();
        throw;
    }
    // The project's info file need not delay the reply.
    c.replies.sendOK(Done::CdrecordSuccess);
    c.endSession();
}

}  // namespace

void burnSession(CommandContext& c) {
    c.requireSession();
    auto hasWord = [&c](const char* word) {
        for (int i = 1; i <= c.command.argCount; ++i)
            if (c.command.arg(i) == word) return true;
        return false;
    };
    if (hasWord("multi")) c.options.closeCD = false;
    if (hasWord("offline")) c.options.burnOffline = true;
    if (c.command.argCount == 1 && c.command.arg(1) == "--reserveWriterOffline") {
        c.replies.sendOK(Done::ReservingOffline);
        c.replies.setQuiet(true);
        c.options.burnOffline = true;
    }
    runSessionOrder(c, [&] {
        JobSetup setup = sessionJobSetup(c);
        if (setup.largeFile && c.options.medium.startsWith("CD"))
            throw Exception(largeFileRefusal(*setup.largeFile, LargeFileRefusal::OnCD));
        JobRegistry::Ticket ticket = numberJob(c, setup, JobKind::Burn);
        BurnOrder order(std::move(setup));
        KeepAnswers keep{order.state(), c.options};
        countJob([&] { order.run(c.reporter); });
    });
}

void createImage(CommandContext& c) {
    Session& project = c.requireSession();
    runSessionOrder(c, [&] {
        theLog().log(2, "making the ISO image of " + project.name());
        JobSetup setup = sessionJobSetup(c);
        JobRegistry::Ticket ticket = numberJob(c, setup, JobKind::Image);
        OrderState state(setup.options);
        WriterJob job(c.connectionNo * 100, setup, state, c.reporter);
        countJob([&] { streamImage(job, c.connection); });
    });
}

void blank(CommandContext& c) {
    // The id of a burn job run by this thread: a connection runs one order at
    // a time, and the connection number itself is the burn job id of another
    // connection once numbers reach 100.
    JobSetup setup = jobSetup(c);
    JobRegistry::Ticket ticket = numberJob(c, setup, JobKind::Blank);
    OrderState state(setup.options);
    KeepAnswers keep{state, c.options};
    WriterJob job(c.connectionNo * 100, setup, state, c.reporter);
    countJob([&] { blankOrder(job, c.command.line); });
    c.replies.sendOK(Done::CdrecordSuccess);
}

void burnCopy(CommandContext& c) {
    if (!c.settings().features.copySupport || !c.settings().drives.cdReaderPresent) throw Exception(ErrorCode::NotSupported);
    JobSetup setup = jobSetup(c);
    JobRegistry::Ticket ticket = numberJob(c, setup, JobKind::Copy);
    OrderState state(setup.options);
    KeepAnswers keep{state, c.options};
    WriterJob job(c.connectionNo * 100, setup, state, c.reporter);
    countJob([&] { copyOrder(job); });
    c.replies.sendOK(Done::CdrecordSuccess);
}

void cancelJob(CommandContext& c) {
    std::optional<int> number = c.command.argCount == 1 ? c.command.intArg(1) : std::nullopt;
    if (!number) throw Exception(ErrorCode::MissingOrInvalidArgument);
    theJobRegistry().cancel(*number, {c.identity.user, c.identity.loggedIn(), c.isAdministrator()});
    theLog().log(2, String("job ") + *number + " cancelled by " + c.identity.user);
    c.replies.sendOK(String("job ") + *number + ": cancel requested");
}

void sendWriterStatus(CommandContext& c) {
    const std::vector<Device>& devices = c.settings().drives.table;
    ShownIdentity shown = ShownIdentity::from(c.settings());
    time_t now = time(nullptr);
    for (int n = 0; n < static_cast<int>(devices.size()) && n < WriterStatus::kSlots; ++n)
        c.replies.sendNumbered(199, theWriterStatus().statusLine(n, devices[n].name, shown, now), 10);
}
