/*
 * Builds the metrics page afresh at each call from the server's live state. metricsPage adds one
 * family after another to a MetricsText, each announced with its help text before its samples, and
 * puts the families registered elsewhere at the end. The sources are read one after another
 * without a common lock, so figures of different families may come from slightly different
 * moments.
 */
#include "web/Metrics.h"

#include "burn/JobRegistry.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Metrics.h"
#include "foundation/Version.h"
#include "storage/Store.h"

#include <algorithm>
#include <vector>

namespace {

constexpr struct {
    ConfigProblem kind;
    const char* label;
} kProblemKinds[] = {
    {ConfigProblem::SettingsFile, "settings_file"},
    {ConfigProblem::Environment, "environment"},
    {ConfigProblem::ReloadPending, "reload_pending"},
};

// A state of this page alone, the upper end of the loop in writers(); writerStateText() is never
// asked for its name.
constexpr int kPaused = kWriterStates;

// Every state with every medium that some writer writes, so that a series
// is there before its first writer enters the state; a writer counts once
// for each medium it writes. A paused writer without a job is "paused"; one
// that still finishes its job shows what it does.
void writers(MetricsText& metrics, const std::vector<Device>& devices) {
    // Each slot read once, so that every medium's counts add up alike.
    std::vector<int> states;
    // Device n belongs to slot n. Devices beyond the last slot get no entry in states, which is
    // why the loops below run to states.size().
    for (size_t n = 0; n < devices.size() && n < static_cast<size_t>(WriterStatus::kSlots); ++n) {
        const WriterSlot& slot = theWriterStatus().slot(static_cast<int>(n));
        int state = slot.state.load();
        states.push_back(state == kFree && slot.paused.load() ? kPaused : state);
    }
    metrics.family("quillon_writers", "Writers in each state, by each medium they write.", "gauge");
    for (MediumType type : kWrittenTypes) {
        auto writes = [&](size_t n) { return devices[n].speed(type) > 0; };
        // A medium that no writer writes gets no series at all, not a row of zeros.
        bool anyWrites = false;
        for (size_t n = 0; n < states.size(); ++n) anyWrites = anyWrites || writes(n);
        if (!anyWrites) continue;
        // With two free writers, one for medium A and one for A and B, "free" is 2 for A and 1 for
        // B. Adding up the media therefore counts the second writer twice.
        for (int state = kFree; state <= kPaused; ++state) {
            uint64_t inState = 0;
            for (size_t n = 0; n < states.size(); ++n)
                if (writes(n) && states[n] == state) ++inState;
            const char* text = state == kPaused ? "paused" : writerStateText(state);
            metrics.sample("quillon_writers", {{"state", text}, {"medium", mediumName(type)}}, inState);
        }
    }
}

}  // namespace

String metricsPage(const Settings& settings, int openConnections) {
    MetricsText metrics;
    metrics.family("quillon_build_info", "The version of the running server.", "gauge");
    metrics.sample("quillon_build_info", {{"version", kVersion}}, uint64_t{1});

    writers(metrics, settings.drives.table);

    // Both figures come from this one list, so the subtraction below cannot go under zero: 5 jobs
    // with 2 waiting leave 3 running.
    std::vector<JobView> jobs = theJobRegistry().line();
    auto waiting = static_cast<uint64_t>(std::count_if(jobs.begin(), jobs.end(), [](const JobView& job) { return job.state == "waiting"; }));
    metrics.family("quillon_jobs", "Burn, blank, copy and image orders waiting for a writer, or running.", "gauge");
    metrics.sample("quillon_jobs", {{"state", "waiting"}}, waiting);
    metrics.sample("quillon_jobs", {{"state", "running"}}, jobs.size() - waiting);

    // Without a store the spool families are left out, so that a missing spool does not look like
    // an empty one.
    if (std::shared_ptr<Store> store = theStore()) {
        Store::Counts counts = store->counts();
        metrics.family("quillon_spool_used_bytes", "Bytes the projects in the spool take.", "gauge");
        // Cast before multiplying, so that the product is made in 64 bits: 3,000,000 KB are
        // 3,072,000,000 bytes, more than a signed 32-bit number holds.
        metrics.sample("quillon_spool_used_bytes", {}, static_cast<uint64_t>(counts.sizeInKBytes) * 1024);
        metrics.family("quillon_spool_limit_bytes", "The most bytes the projects in the spool may take.", "gauge");
        metrics.sample("quillon_spool_limit_bytes", {}, static_cast<uint64_t>(counts.maxSizeInKBytes) * 1024);
    }

    metrics.family("quillon_connections_open", "Command connections open now.", "gauge");
    // A negative count would turn into a huge number in the cast to unsigned, so it is held at 0
    // first.
    metrics.sample("quillon_connections_open", {}, static_cast<uint64_t>(std::max(0, openConnections)));
    metrics.family("quillon_connections_limit", "The most command connections served at once.", "gauge");
    metrics.sample("quillon_connections_limit", {}, static_cast<uint64_t>(std::max(0, settings.server.maxOpenConnections)));

    // Read once for all samples, so that at most one kind shows 1; a problem kind outside the
    // table leaves them all at 0.
    ConfigProblem problem = theConfig().problemKind();
    metrics.family("quillon_config_problem",
                   "1 while the server has a configuration problem of the kind (the status page tells which), else 0.",
                   "gauge");
    for (const auto& kind : kProblemKinds)
        metrics.sample("quillon_config_problem", {{"kind", kind.label}}, uint64_t{problem == kind.kind});

    appendRegisteredFamilies(metrics);
    return metrics.text();
}
