// Failed logins counted per peer address, for all connections together: each
// failure from an address waits longer before its answer, so that guessing
// passwords over many connections gains nothing.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <chrono>
#include <map>
#include <set>

class LoginFailures {
public:
    // A peer's failures are forgotten after this long without another one;
    // a successful login does not forget them, or one known account would
    // let its owner guess another's password at the lowest delay.
    static constexpr std::chrono::minutes kForgetAfter{15};
    // The most addresses remembered; beyond it the longest quiet are dropped.
    static constexpr size_t kMaxPeers = 4096;
    // The wait doubles with every failure up to this many times the first.
    static constexpr int kMaxFactor = 8;

    // Counts a failure of the peer and returns how long its answer waits:
    // first the base delay, then twice as long each time, at most kMaxFactor times.
    std::chrono::milliseconds recordFailure(const String& peer, std::chrono::milliseconds base,
                                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Held from the check of a peer's password to the end of its failure's
    // wait; the next check of that peer waits for it. Without it, guesses
    // sent at once over many connections would each wait only for itself.
    class Turn {
    public:
        Turn(LoginFailures& failures, String peer);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        LoginFailures& failures;
        String peer;
    };

private:
    struct Record {
        int failures = 0;
        std::chrono::steady_clock::time_point last;
    };
    Mutex mutex;
    std::map<String, Record> records GUARDED_BY(mutex);
    Mutex turnMutex;
    Condition turnEnded;
    std::set<String> checking GUARDED_BY(turnMutex);  // peers whose turn it is
};

// The daemon's count, shared by every connection.
LoginFailures& theLoginFailures();

// Counts a failed login of the peer, of a command client or of the settings
// editor, in the daemon's count with the configured first delay; returns how
// long its answer waits.
std::chrono::milliseconds countLoginFailure(const String& peer, std::chrono::milliseconds base);
