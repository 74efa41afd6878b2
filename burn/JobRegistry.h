// The daemon's jobs from the moment an order gets its number to its end:
// who ordered what, and where each stands (in the writer lines, at which
// drives, in which state). The status pages, /status.json and the command
// that cancels a job from another connection read it.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"
#include "foundation/UniqueFd.h"

#include <ctime>
#include <optional>
#include <vector>

enum class JobKind { Burn, Blank, Copy, Image };
// "burn", "blank", "copy", "createImage": the order's command word.
const char* jobKindText(JobKind kind);

// What is known of a job as it gets its number; fixed while it runs.
struct JobOrder {
    int number = 0;
    int connectionNo = 0;  // the connection that ordered it; its drives are held under it
    String owner;          // the login name, or the name formed from the client's reports
    bool ownerLoggedIn = false;
    JobKind kind = JobKind::Burn;
    String medium;
    int copies = 1;
    time_t since = 0;
};

// One job as it stands.
struct JobView {
    JobOrder order;
    String state;              // "waiting", or its first drive's state: "reserved", "writing", ...
    std::vector<int> writers;  // the drives it holds, counted from 1
    std::optional<int> rank;   // while it waits in the writer lines: the jobs ahead of it
};

// Who asks to cancel a job.
struct JobRequester {
    String user;
    bool loggedIn = false;
    bool anyJob = false;  // may cancel the jobs of every account
};

class JobRegistry {
public:
    // The job is in the registry while its ticket lives.
    class Ticket {
    public:
        Ticket(JobRegistry& registry, int number) : registry(registry), number(number) {}
        ~Ticket() { registry.leave(number); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        JobRegistry& registry;
        int number;
    };

    [[nodiscard]] Ticket enter(const JobOrder& order);

    // Every job: those at drives by number, then the waiting ones in their
    // order in the lines.
    std::vector<JobView> line() const;

    // Marks the job cancelled and wakes it where it waits; it ends
    // as at a cancel from its own client, when it next looks at that client.
    // Throws "no job N"; unless the requester may cancel every job, also when
    // the requester is not logged in or the job is not of that login.
    void cancel(int number, const JobRequester& requester);
    // Whether a cancel was asked for; false for a number not registered.
    bool cancelRequested(int number) const;
    // Readable once a cancel was asked for, so that the job's waits end at
    // once; -1 for a number not registered. Valid while the job's ticket lives.
    int cancelFd(int number) const;

private:
    struct Entry {
        JobOrder order;
        bool cancelled = false;
        UniqueFd cancelMark;  // an eventfd, written once by the cancel and never read
    };
    void leave(int number);

    mutable Mutex mutex;
    std::vector<Entry> entries GUARDED_BY(mutex);
};

// The process's registry, made at start-up and never replaced.
JobRegistry& theJobRegistry();
