// A session of the browser burn page: who logged in, the command connection
// it owns, the project it fills and the events of its latest burn. The
// sessions live in a table by their cookie id and end at logout or after
// idleTimeout seconds without a request. Used by the burn page's routes.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/UniqueFd.h"
#include "web/CommandChannel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BurnSession {
public:
    BurnSession(std::string user, std::unique_ptr<CommandChannel> channel);

    const std::string id;     // the cookie's: 128 random bits in hex
    const std::string token;  // what every state-changing request carries
    const std::string user;   // empty for anonymous use

    // One request at a time speaks commands: most hold it for the whole
    // request, an upload only while it passes a piece on and reads its reply,
    // so that the pieces of several uploads take turns.
    Mutex turn;
    CommandChannel& channel() { return *channel_; }

    // What the session knows of its project (the command port lists no spool
    // contents): kept under turn.
    struct Entry {
        std::string path;
        std::string type;  // "file", "dir" or "track"
        int64_t size = 0;
    };
    struct Upload {
        int64_t size = 0;
        int64_t received = 0;
        bool track = false;
        // The request that goes on with it now, 0 for none; a request that
        // resumes it takes it over.
        long uploader = 0;
    };
    // An ISO image made of the project: a file without a name in the spool,
    // which goes with the last download of it.
    struct Image {
        UniqueFd file;
        int64_t size = 0;
        std::string fileName;
    };
    struct Project {
        bool open = false;
        std::string kind = "data";
        std::string name;
        std::vector<Entry> entries;
        // The files not yet complete by path, and the track not yet complete.
        std::map<std::string, Upload> uploads;
        // The image made last, for a download that the browser begins again.
        std::shared_ptr<const Image> image;
    };
    Project project GUARDED_BY(turn);
    long lastUploader GUARDED_BY(turn) = 0;

    // A burn runs: its reply lines are read by its follower thread, and only
    // answers and a cancel may be sent.
    std::atomic<bool> burning{false};
    std::atomic<int> job{0};

    // Events of the burns, each with its running number from 1.
    struct Event {
        long id;
        std::string json;
        bool last;  // the burn's final event
    };
    void addEvent(std::string json, bool last = false);
    // Marks where the next burn's events begin.
    void startBurn();
    // The events after afterId (from the latest burn's first when none), waiting up to
    // the deadline when there is none yet; empty after the deadline or the session's end.
    std::vector<Event> eventsAfter(std::optional<long> afterId, std::chrono::steady_clock::time_point deadline);

    // The question asked last and the command line that answers yes.
    void ask(std::string id, std::string answerLine);
    std::optional<std::string> takeAnswer(const std::string& id);

    void touch() { lastActive = std::chrono::steady_clock::now(); }
    // Whether nothing held the session for the seconds given.
    bool idleFor(int seconds) const;
    // Ends the command connection and wakes every stream waiting for events.
    void end();
    bool ended() const { return ended_; }
    // Requests being served, event streams among them, count as activity:
    // a long upload or image is not a session left alone.
    std::atomic<int> requestsUnderway{0};

private:
    std::unique_ptr<CommandChannel> channel_;
    std::atomic<std::chrono::steady_clock::time_point> lastActive;
    std::atomic<bool> ended_{false};

    Mutex eventsLock;
    Condition eventsChanged;
    std::vector<Event> events GUARDED_BY(eventsLock);
    long nextId GUARDED_BY(eventsLock) = 1;
    long burnStart GUARDED_BY(eventsLock) = 1;
    std::string questionId GUARDED_BY(eventsLock), answerLine GUARDED_BY(eventsLock);
};

// The table of open sessions.
namespace burnSessions {
void add(const std::shared_ptr<BurnSession>& session);
// The session of the cookie id, when it has not expired after idleSeconds;
// an expired one (and every other) is ended on the way.
std::shared_ptr<BurnSession> find(const std::string& id, int idleSeconds);
void remove(const std::shared_ptr<BurnSession>& session);
}  // namespace burnSessions
