/*
 * Pins down who may cancel a registered job and how long the registry knows it. A job enters with
 * its order and stays known while the ticket that enter returns is alive. cancel either marks the
 * job or throws, and messageOf turns the outcome into text, "no failure" standing for no
 * exception. Cancelling is a request: cancelRequested reports it, while the job stays in the line
 * until its ticket goes.
 */
#include "burn/JobRegistry.h"

#include "tests/process/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

JobOrder orderOf(int number, const char* owner, bool loggedIn) {
    JobOrder order;
    order.number = number;
    order.connectionNo = 900 + number;  // holds no drive, waits in no line
    order.owner = owner;
    order.ownerLoggedIn = loggedIn;
    return order;
}

}  // namespace

TEST(JobRegistry, CancelsOnlyForTheOwnersLoginOrOneWhoMayCancelAny) {
    struct Case {
        const char* what;
        JobOrder order;
        // The braces give the login name, whether a login proved it, and whether the requester may
        // cancel the jobs of others.
        JobRequester requester;
        const char* refusal;  // "no failure": cancelled
    };
    const Case cases[] = {
        {"the same login", orderOf(11, "alice", true), {"alice", true, false}, "no failure"},
        {"another login", orderOf(12, "alice", true), {"bob", true, false}, "job 12 belongs to another account"},
        {"the same name unproven", orderOf(13, "alice", true), {"alice", false, false},
         "log in to cancel a job of another connection"},
        {"an anonymous job by a login of its name", orderOf(14, "host-alice", false), {"host-alice", true, false},
         "job 14 belongs to another account"},
        {"any job for an administrator", orderOf(15, "alice", true), {"root", true, true}, "no failure"},
        {"an anonymous job for an administrator", orderOf(16, "host-alice", false), {"root", true, true}, "no failure"},
    };
    JobRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ticket needs a name: a temporary would end with this statement and the job would be
        // gone before the cancel.
        JobRegistry::Ticket ticket = registry.enter(c.order);
        EXPECT_EQ(messageOf([&] { registry.cancel(c.order.number, c.requester); }), c.refusal);
        EXPECT_EQ(registry.cancelRequested(c.order.number), std::string(c.refusal) == "no failure");
    }
}

TEST(JobRegistry, AJobLeavesWithItsTicketAndIsThenUnknown) {
    JobRegistry registry;
    {
        JobRegistry::Ticket first = registry.enter(orderOf(21, "alice", true));
        JobRegistry::Ticket second = registry.enter(orderOf(22, "bob", true));
        registry.cancel(21, {"alice", true, false});
        std::vector<JobView> line = registry.line();
        // ASSERT rather than EXPECT, because the lines below index into the vector.
        ASSERT_EQ(line.size(), 2u);
        EXPECT_EQ(line[0].order.number, 21);
        EXPECT_EQ(line[0].state, "waiting");
        EXPECT_FALSE(line[0].rank);
        EXPECT_TRUE(line[0].writers.empty());
        EXPECT_FALSE(registry.cancelRequested(22));
    }
    EXPECT_TRUE(registry.line().empty());
    EXPECT_FALSE(registry.cancelRequested(21));
    // The requester may cancel any job, so the refusal can only come from the job being gone.
    EXPECT_EQ(messageOf([&] { registry.cancel(21, {"alice", true, true}); }), "no job 21");
}
