// What a long command makes of its client's input, run in this process: the
// cancel test of a verify, and the answers, cancels and writer-addressed
// lines that a waiting job takes.
#include "LocalServer.h"

#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Thread.h"
#include "tests/common/InThread.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

class PollingServer : public ServerPro {
public:
    using ServerPro::ServerPro;
    using Server::isCommandCancelled;
    bool pending() const { return pendingLine; }
    bool offline() const { return quiet; }
};

}  // namespace

TEST(IsCommandCancelled, OnlyACancelStopsTheCommandAndOtherLinesRunAfterIt) {
    struct Case {
        const char* line;  // none: the client sends nothing
        bool cancelled;
        bool pending;
    };
    const Case cases[] = {
        {nullptr, false, false},   {"cancel", true, false}, {"CANCEL", true, false},
        {"cancel now", true, false}, {"cance", false, true}, {"noop", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(nothing)");
        LocalServer<PollingServer> server;
        if (c.line) server.send(c.line);
        EXPECT_EQ(server->isCommandCancelled(), c.cancelled);
        EXPECT_EQ(server->pending(), c.pending);
    }
    LocalServer<PollingServer> server;
    server.send("noop");
    server.send("cancel");
    EXPECT_FALSE(server->isCommandCancelled());
    EXPECT_FALSE(server->isCommandCancelled());  // the pending noop is not overwritten
    server->handleLine();
    EXPECT_EQ(server.lines(), std::vector<std::string>{"OK "});
}

TEST(FilterCancel, WithoutAWriterAnswersAdjustTheJobAndOtherLinesCancelIt) {
    struct Case {
        const char* line;
        bool cancelled;
        bool pending;
        const char* acceptKey;
    };
    const std::string longKey(40, 'k');
    const std::string longKeyLine = "setAcceptKey " + longKey;
    const Case cases[] = {
        {"setAcceptKey2", false, false, "default"},
        {longKeyLine.c_str(), false, false, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"},
        {"setacceptemptycd", false, false, ""},
        {"noop", true, true, ""},
        {"cancel", true, true, ""},
        {"Wx noop", true, true, ""},  // no writer number: the next word is the command
        {"W3 cancel", false, false, ""},  // for a writer that no job of this order holds: dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LocalServer<PollingServer> server;
        server->burnOptions().rejectEmptyCD = true;
        server.send(c.line);
        EXPECT_EQ(server->filterCancel(true), c.cancelled);
        EXPECT_EQ(server->pending(), c.pending);
        EXPECT_EQ(server->burnOptions().acceptKey, String(c.acceptKey));
    }
    LocalServer<PollingServer> server;
    EXPECT_FALSE(server->filterCancel(false));  // nothing to read without input
    server.send("setBurnOffline");
    EXPECT_FALSE(server->filterCancel(true));
    EXPECT_TRUE(server->offline());
    EXPECT_TRUE(server->burnOptions().burnOffline);
    LocalServer<PollingServer> gone;
    gone.hangUp();
    EXPECT_TRUE(gone->filterCancel(true));
}

TEST(FilterCancel, AWriterLineReachesOnlyTheJobsOfTheSendersOwnOrder) {
    ConfigChanges config;
    config.set("simulation", true);
    // Loading the tray after an answer needs no drive here.
    config.set("cdrecordSimulationPath", String("/bin/true"));
    theConfig().devices().assign(3, Device{});

    LocalServer<PollingServer> sender;
    LocalServer<PollingServer> stranger;
    WriterStatus& status = theWriterStatus();
    sender->burnOptions().rejectEmptyCD = true;
    // A worker job of the sender's order at writer 1, and another user's job at writer 2.
    qlntest::inThread([&] { status.reserve(1, sender->connectionNo(), "me@local", time(nullptr) + 60); });
    qlntest::inThread([&] { status.reserve(2, stranger->connectionNo(), "you@local", time(nullptr) + 60); });

    sender.send("W2 cancel");
    EXPECT_FALSE(sender->filterCancel(true));
    EXPECT_FALSE(sender->pending());  // dropped, not run as a command later
    EXPECT_EQ(status.takePendingCommand(2), std::nullopt);

    sender.send("W1 setAcceptEmptyCD");
    EXPECT_FALSE(sender->filterCancel(true));
    EXPECT_FALSE(sender->pending());
    EXPECT_TRUE(sender->burnOptions().rejectEmptyCD);  // not yet: the worker applies it at its next poll
    std::optional<bool> workerCancelled;
    qlntest::inThread([&] {
        status.slot(1).owner = Thread::current();
        workerCancelled = sender->filterCancel(false);
    });
    EXPECT_EQ(workerCancelled, false);
    EXPECT_FALSE(sender->burnOptions().rejectEmptyCD);

    sender.send("W1 cancel");
    EXPECT_FALSE(sender->filterCancel(true));
    qlntest::inThread([&] {
        status.slot(1).owner = Thread::current();
        workerCancelled = sender->filterCancel(false);
    });
    EXPECT_EQ(workerCancelled, true);

    status.release(1);
    status.release(2);
}
