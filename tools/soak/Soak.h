// What the parts of the soak run share: its options, the record of what the
// daemon acknowledged and reported written, and the helpers that check it.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;

struct Options {
    double minutes = 2;
    int clients = 200;
    int writers = 4;
    int port = 0;
    bool kill = false;
    unsigned seed = 0;
    bool keep = false;
};

constexpr int kUsers = 20;
constexpr const char* kPassword = "soak-pass";
// A reply slower than this means the daemon hangs.
constexpr int kReplyTimeoutMs = 300000;

// One acknowledged upload: where it lies in the spool and what it holds.
struct Stored {
    std::string sessionDir;  // the session's directory name in the spool
    std::string path;        // below the session directory
    std::string md5;
    size_t size = 0;
    bool pcm = false;        // an audio track: md5 and size are of its samples
};

// A burn the daemon reported as written: its volume ID and data files.
struct Burnt {
    std::string volumeId;
    std::vector<Stored> files;
};

struct Totals {
    std::mutex lock;
    std::vector<Stored> stored;
    // Projects the spool evicted between their closing and reopening, which
    // the reopening made anew and empty.
    std::set<std::string> remade;
    std::vector<Burnt> burnt;
    std::vector<std::string> problems;
    long files = 0, tracks = 0, bytes = 0, connections = 0, images = 0, burns = 0, burnFailures = 0,
         cancels = 0, vanishes = 0, refusals = 0, refused = 0, reopened = 0, evictedBeforeReopening = 0,
         reopenedAnonymous = 0, evictedBeforeReopeningAnonymous = 0, saves = 0, reuploads = 0, failedReuploads = 0;

    void count(long Totals::*counter, long by = 1) {
        std::lock_guard guard(lock);
        this->*counter += by;
    }

    void problem(const std::string& text) {
        std::lock_guard guard(lock);
        if (problems.size() < 50) fprintf(stderr, "soak: %s\n", text.c_str());
        problems.push_back(text);
    }
};

std::string md5Of(const std::string& bytes);
// Whether content is the acknowledged upload.
bool matches(const std::string& content, const Stored& stored);
// The samples of a stored WAV file: the bytes of its "data" chunk.
std::string samplesOf(const std::string& wav);
// The output of a shell command line; its wait status in status.
std::string runCommand(const std::string& command, int* status = nullptr);
// word quoted for a shell command line.
std::string shellWord(const std::string& word);

}  // namespace soak
