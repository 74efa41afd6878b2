/*
 * Keeps the state that the requests of one login share while burns run, and the table that finds
 * it again by id. A burn begins with startBurn, its events go in through addEvent, and streams
 * blocked in eventsAfter collect them; ask stores a question whose answer line takeAnswer hands
 * out once. Event state is under eventsLock and the table under tableLock, and the two are not
 * held together. Both find and remove take a session out of the table before they end it.
 */
#include "web/BurnSession.h"

#include "foundation/Log.h"
#include "web/FormGuard.h"

#include <map>

namespace {
// The oldest events of a session go once it holds this many; a burn's own
// events stay, as a stream may still replay them.
constexpr size_t kEventsKept = 4096;

Mutex tableLock;
// Never destroyed: a request's thread may still look a session up while exit() runs.
std::map<std::string, std::shared_ptr<BurnSession>>& table GUARDED_BY(tableLock) =
    *new std::map<std::string, std::shared_ptr<BurnSession>>;
}  // namespace

BurnSession::BurnSession(std::string user, std::unique_ptr<CommandChannel> channel)
    : id(randomToken().str()), token(randomToken().str()), user(std::move(user)), channel_(std::move(channel)),
      lastActive(std::chrono::steady_clock::now()) {}

void BurnSession::addEvent(std::string json, bool last) {
    {
        MutexGuard guard(eventsLock);
        events.push_back({nextId++, std::move(json), last});
        // Drops at most one event per call. With burnStart at 5000, event 4999 may go but 5000
        // stays, so one long burn can take the list past the limit.
        if (events.size() > kEventsKept && events.front().id < burnStart) events.erase(events.begin());
    }
    eventsChanged.notifyAll();
}

void BurnSession::startBurn() {
    MutexGuard guard(eventsLock);
    burnStart = nextId;
    questionId.clear();
    answerLine.clear();
}

std::vector<BurnSession::Event> BurnSession::eventsAfter(std::optional<long> afterId,
                                                         std::chrono::steady_clock::time_point deadline) {
    MutexGuard guard(eventsLock);
    // A stream that last saw event 7 gets 8 onward; one without an id begins with the latest burn.
    long from = afterId ? *afterId + 1 : burnStart;
    for (;;) {
        std::vector<Event> found;
        for (const Event& event : events)
            if (event.id >= from) found.push_back(event);
        if (!found.empty() || ended_) return found;
        if (!eventsChanged.waitUntil(eventsLock, deadline)) return {};
    }
}

void BurnSession::ask(std::string id, std::string line) {
    MutexGuard guard(eventsLock);
    questionId = std::move(id);
    answerLine = std::move(line);
}

std::optional<std::string> BurnSession::takeAnswer(const std::string& id) {
    MutexGuard guard(eventsLock);
    // The empty check keeps an empty id from matching while no question stands.
    if (questionId.empty() || questionId != id) return std::nullopt;
    questionId.clear();
    return std::move(answerLine);
}

bool BurnSession::idleFor(int seconds) const {
    if (burning || requestsUnderway > 0) return false;
    return std::chrono::steady_clock::now() - lastActive.load() > std::chrono::seconds(seconds);
}

void BurnSession::end() {
    {
        MutexGuard guard(eventsLock);
        // Set under eventsLock, so that a waiter cannot check ended_, miss the change and then
        // sleep through the wake-up.
        ended_ = true;
    }
    channel_->shutDown();
    eventsChanged.notifyAll();
}

namespace burnSessions {

void add(const std::shared_ptr<BurnSession>& session) {
    MutexGuard guard(tableLock);
    table[session->id] = session;
}

std::shared_ptr<BurnSession> find(const std::string& id, int idleSeconds) {
    std::vector<std::shared_ptr<BurnSession>> expired;
    std::shared_ptr<BurnSession> found;
    {
        MutexGuard guard(tableLock);
        for (auto at = table.begin(); at != table.end();) {
            if (idleSeconds > 0 && at->second->idleFor(idleSeconds)) {
                // Kept for ending after tableLock is let go, so that closing connections does not
                // hold up other lookups. The idle test comes before the id test, so the session
                // asked for can itself expire here.
                expired.push_back(std::move(at->second));
                at = table.erase(at);
                continue;
            }
            if (at->first == id) found = at->second;
            ++at;
        }
    }
    for (const std::shared_ptr<BurnSession>& session : expired) {
        theLog().log(2, String("burn page session of ") + (session->user.empty() ? "anonymous" : session->user.c_str()) +
                            " ended after " + idleSeconds + " seconds without a request");
        session->end();
    }
    if (found) found->touch();
    return found;
}

void remove(const std::shared_ptr<BurnSession>& session) {
    {
        MutexGuard guard(tableLock);
        table.erase(session->id);
    }
    session->end();
}

}  // namespace burnSessions
