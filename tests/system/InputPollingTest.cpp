// What a long command makes of its client's input, run in this process on
// a command server: the cancel test of a verify, and the answers and cancels
// of a client that waits in a line.
#include "LocalServer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qlntest;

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
        LocalServer server;
        if (c.line) server.send(c.line);
        EXPECT_EQ(server->isCommandCancelled(), c.cancelled);
        EXPECT_EQ(server.context().pendingLine, c.pending);
    }
    LocalServer server;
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
        LocalServer server;
        server.context().options.rejectEmptyCD = true;
        server.send(c.line);
        EXPECT_EQ(server->filterCancel(true), c.cancelled);
        EXPECT_EQ(server.context().pendingLine, c.pending);
        EXPECT_EQ(server.context().options.acceptKey, String(c.acceptKey));
    }
    LocalServer server;
    EXPECT_FALSE(server->filterCancel(false));  // nothing to read without input
    server.send("setBurnOffline");
    EXPECT_FALSE(server->filterCancel(true));
    EXPECT_TRUE(server.context().replies.quiet());
    EXPECT_TRUE(server.context().options.burnOffline);
    LocalServer gone;
    gone.hangUp();
    EXPECT_TRUE(gone->filterCancel(true));
}
