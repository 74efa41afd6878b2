#include "burn/WriterStatus.h"

#include "config/Settings.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
constexpr const char* kStateTexts[kWriterStates] = {"free", "reserved", "blanking", "creating image", "writing", "fixating", "verifying", "reading"};
}  // namespace

const char* writerStateText(int state) {
    return state >= 0 && state < static_cast<int>(std::size(kStateTexts)) ? kStateTexts[state] : "";
}

void startPhase(WriterSlot& slot, int state) {
    // The fill level goes to 100 before the state changes; otherwise anyWriterStarving could pair
    // kWriting with a low value left from an earlier phase.
    slot.fifo = 100;
    slot.percentDone = 0;
    slot.state = state;
    slot.jobStart = time(nullptr);
}

void WriterStatus::reserve(int n, int connectionNo, const String& holder, time_t reservedUntil) {
    WriterSlot& slot = slots.at(n);
    {
        MutexGuard guard(statusLock);
        holdings.at(n) = {connectionNo, holder, String()};
    }
    slot.reservedUntil = reservedUntil;
    slot.percentDone = 0;
    slot.fifo = 100;
    slot.state = kReserved;
}

void WriterStatus::release(int n) {
    slots.at(n).state = kFree;
    MutexGuard guard(statusLock);
    holdings.at(n) = Holding();
}

bool WriterStatus::anyWriterStarving(int count) const {
    for (int n = 0; n < std::min(count, kSlots); ++n)
        if (slots[n].state.load() == kWriting && slots[n].fifo.load() <= 99) return true;
    return false;
}

String WriterStatus::holder(int n) const {
    MutexGuard guard(statusLock);
    return holdings.at(n).holder;
}

std::vector<int> WriterStatus::slotsOf(int connectionNo) const {
    std::vector<int> held;
    MutexGuard guard(statusLock);
    for (int n = 0; n < kSlots; ++n)
        if (holdings[n].connectionNo == connectionNo && slots[n].state.load() != kFree) held.push_back(n);
    return held;
}

bool WriterStatus::passCommand(int n, int connectionNo, const String& command) {
    MutexGuard guard(statusLock);
    Holding& holding = holdings.at(n);
    if (slots.at(n).state.load() == kFree || holding.connectionNo != connectionNo) return false;
    holding.pendingCommand = command;
    return true;
}

std::optional<String> WriterStatus::takePendingCommand(int n) {
    MutexGuard guard(statusLock);
    String& pending = holdings.at(n).pendingCommand;
    if (pending.isEmpty()) return std::nullopt;
    return std::exchange(pending, String());
}

ShownIdentity ShownIdentity::from(const Settings& settings) {
    return {settings.web.showUsers, settings.web.showPeers};
}

String ShownIdentity::of(const String& userAtAddress) const {
    int at = userAtAddress.lastIndexOf("@");
    String user = at < 0 ? userAtAddress : userAtAddress.substring(0, at);
    String address = at < 0 ? String() : userAtAddress.substring(at + 1);
    if (!users) user = String();
    if (!peers) address = String();
    if (user.isEmpty() || address.isEmpty()) return user + address;
    return user + "@" + address;
}

String WriterStatus::statusLine(int n, const String& name, ShownIdentity shown, time_t now) const {
    const WriterSlot& slot = slots.at(n);
    int state = slot.state.load();
    String line = String::tmp + (n + 1) + " " + name + " ";
    if (state == kFree) return line + (slot.paused ? "paused" : "free");
    if (state == kReserved) {
        line.append("reserved");
        if (String who = shown.of(holder(n)); !who.isEmpty()) line.append(" by ").append(who);
        long left = std::max<long>(0, slot.reservedUntil.load() - now);
        char clock[32];
        snprintf(clock, sizeof clock, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
        return line + clock;
    }
    return line + writerStateText(state) + " " + slot.percentDone.load() + "%";
}

WriterStatus& theWriterStatus() {
    // Never destroyed: a job's thread may still give its writer back while exit() runs.
    static WriterStatus* table = new WriterStatus;
    return *table;
}
