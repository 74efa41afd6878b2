// A burn order: the calling thread runs one job, and one worker thread per
// further suitable writer runs another, all taking copies from the order's
// one counter. Each job waits for its writer and a usable disc, writes,
// verifies, records and ejects, then takes the next copy.
#pragma once

#include "burn/WriterJob.h"

class BurnOrder {
public:
    static constexpr int kMaxJobsPerOrder = 10;

    // setup.options is the snapshot the jobs work with.
    explicit BurnOrder(JobSetup setup) : setup_(std::move(setup)), state_(setup_.options) {}
    BurnOrder(const BurnOrder&) = delete;
    BurnOrder& operator=(const BurnOrder&) = delete;

    // Runs the jobs; the calling thread's job reports to own, the workers'
    // to the log. Returns when every job has ended, whatever ended them,
    // and throws the failure of the calling thread's job.
    void run(JobReporter& own);
    // The copies and the client's answers, as the jobs left them.
    const OrderState& state() const { return state_; }

private:
    const JobSetup setup_;
    OrderState state_;
};

// One job of an order from the writer lines to the end of its last copy;
// the writer lines and the writer are given back on every path.
void runBurnJob(WriterJob& job);
