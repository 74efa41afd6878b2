/*
 * Slows down password guessing by keeping, for each peer address, a count of recent failures from
 * which the wait before the answer follows. countLoginFailure adds to the metric and asks the one
 * shared LoginFailures for that wait. A Turn admits one password check per peer at a time, under a
 * mutex of its own, so waiting for a turn does not block recordFailure.
 */
#include "daemon/LoginFailures.h"

#include "foundation/Metrics.h"

#include <algorithm>

namespace {
Counter loginFailures("quillon_login_failures_total",
                      "Failed logins of command clients and failed settings editor passwords.");
}  // namespace

std::chrono::milliseconds LoginFailures::recordFailure(const String& peer, std::chrono::milliseconds base,
                                                       std::chrono::steady_clock::time_point now) {
    MutexGuard guard(mutex);
    // Room is made only for a new peer: first the expired records go, then, if that frees nothing,
    // the one quiet longest.
    if (records.size() >= kMaxPeers && !records.contains(peer)) {
        std::erase_if(records, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
        if (records.size() >= kMaxPeers)
            records.erase(std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
    }
    Record& record = records[peer];
    if (record.failures > 0 && now - record.last > kForgetAfter) record.failures = 0;
    record.failures = std::min(record.failures + 1, 32);
    record.last = now;
    // With a base of 1000 ms the waits are 1000, 2000, 4000, 8000 and then 8000 again.
    int factor = 1;
    for (int n = 1; n < record.failures && factor < kMaxFactor; ++n) factor *= 2;
    return base * factor;
}

LoginFailures::Turn::Turn(LoginFailures& failures, String peer) : failures(failures), peer(std::move(peer)) {
    // The parameter peer has been moved from, hence this->peer.
    MutexGuard guard(failures.turnMutex);
    while (failures.checking.contains(this->peer)) failures.turnEnded.wait(failures.turnMutex);
    failures.checking.insert(this->peer);
}

LoginFailures::Turn::~Turn() {
    {
        MutexGuard guard(failures.turnMutex);
        failures.checking.erase(peer);
    }
    // Waiters for different peers share this condition, so all are woken and look again.
    failures.turnEnded.notifyAll();
}

LoginFailures& theLoginFailures() {
    // Never destroyed: connection threads may still log in while exit() runs.
    static LoginFailures* failures = new LoginFailures;
    return *failures;
}

std::chrono::milliseconds countLoginFailure(const String& peer, std::chrono::milliseconds base) {
    loginFailures.add();
    return theLoginFailures().recordFailure(peer, base);
}
