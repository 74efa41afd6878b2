// The published state of every drive: which job holds it, what it is doing,
// how far it got and what disc is in it. A job writes the slot it holds; the
// status lines and pages of all connections read every slot.
#pragma once

#include "burn/MediumInfo.h"
#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <array>
#include <atomic>
#include <ctime>
#include <optional>
#include <vector>

enum WriterState { kFree, kReserved, kBlanking, kCreatingImage, kWriting, kFixating, kVerifying, kReading };
constexpr int kWriterStates = kReading + 1;
// "free", "reserved", "blanking", ...; empty for a state outside the table.
const char* writerStateText(int state);

// What the status lines and pages show of a connection's "user@address": the
// user name with showUsers, the address with showPeers, read when shown.
struct Settings;

struct ShownIdentity {
    bool users;
    bool peers;

    static ShownIdentity from(const Settings& settings);
    // "user@address", "user" or "address"; empty when neither is shown. A
    // text without "@" is a user name alone.
    String of(const String& userAtAddress) const;
};

struct WriterSlot {
    // Written by the holding job only; read by anyone without a lock.
    std::atomic<int> fifo{100};
    std::atomic<int> state{kFree};
    std::atomic<int> percentDone{0};
    std::atomic<time_t> reservedUntil{0};
    std::atomic<time_t> jobStart{0};
    // Set and cleared by an administrator, whoever holds the slot: a paused
    // writer finishes its job and takes no new one. It lasts as long as the
    // process, over reloads; a restart resumes every writer.
    std::atomic<bool> paused{false};
    // Only the holding job touches these.
    bool burnFree = true;
    MediumInfo medium;
};

// The holding job begins a phase: the state, progress from nothing and the
// phase's clock.
void startPhase(WriterSlot& slot, int state);

class WriterStatus {
public:
    static constexpr int kSlots = 20;

    WriterSlot& slot(int n) { return slots.at(n); }
    const WriterSlot& slot(int n) const { return slots.at(n); }

    // Hands slot n to a job of the connection.
    void reserve(int n, int connectionNo, const String& holder, time_t reservedUntil);
    // Back to free.
    void release(int n);
    // The reserving connection's "user@address"; empty for a free slot.
    String holder(int n) const;
    // The slots held by jobs of the connection, in order.
    std::vector<int> slotsOf(int connectionNo) const;

    // A command line for the job at slot n, passed on only when a job of the
    // same connection holds it: false when nothing was passed.
    bool passCommand(int n, int connectionNo, const String& command);
    // The line waiting for the job at slot n, which it clears.
    std::optional<String> takePendingCommand(int n);

    // Whether one of the first count slots is writing from a buffer that is not full.
    bool anyWriterStarving(int count) const;

    // One writer status line: number from 1, name and state ("paused" for a
    // paused writer without a job), with the time left of a reservation and
    // the progress of a working drive.
    String statusLine(int n, const String& name, ShownIdentity shown, time_t now) const;

private:
    // Who holds a slot, beside it.
    struct Holding {
        int connectionNo = 0;  // of the command server whose order holds the slot
        String holder;         // "user@address" of that connection, for the status
        String pendingCommand;
    };

    mutable Mutex statusLock;
    std::array<WriterSlot, kSlots> slots;
    std::array<Holding, kSlots> holdings GUARDED_BY(statusLock);
};

// The process's table, made at start-up and never replaced.
WriterStatus& theWriterStatus();
