// A bounded load and fault run against the real daemon on simulated
// writers: many clients at once make projects, upload files and audio
// tracks, close and reopen them (logged in and anonymous), save and load
// project descriptions under shared names, re-upload files on a full spool,
// burn, fetch images, cancel and vanish, while the drives fail and the spool
// runs full (and, with --kill, the daemon is killed and started again). At
// the end every acknowledged upload is compared with the spool or the
// written disc, the record files are parsed, and the daemon's threads,
// descriptors and memory must be back near their idle values.
#include "tools/soak/Checks.h"
#include "tools/soak/Server.h"
#include "tools/soak/SoakClient.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace soak;

namespace {

// Drive faults at random moments, each cleared again a little later.
void injectFaults(Server& server, const Options& options, Clock::time_point end, std::atomic<long>& faults,
                  std::mutex& lock, std::condition_variable& stop, bool& stopping) {
    // The offset gives the faults a random sequence apart from the kills, which use seed + 29; the
    // same seed repeats the draws, though not how they fall among the clients' threads.
    std::mt19937_64 random(options.seed + 17);
    const char* kinds[] = {"die 30", "die 80", "sense 3 0C 00 write error", "becoming-ready 3", "may-not-fit",
                           "sense 2 3A 00 medium not present"};
    std::unique_lock guard(lock);
    while (!stopping && Clock::now() < end) {
        int drive = static_cast<int>(random() % options.writers);
        std::string kind = kinds[random() % std::size(kinds)];
        // tryControl may try 20 times with 100 ms between, about two seconds on a busy drive, so
        // the lock is given up meanwhile for the other threads that need it.
        guard.unlock();
        if (tryControl(server, "fault " + std::to_string(drive) + " " + kind)) ++faults;
        guard.lock();
        // The fault stands for 2 to 6 seconds, unless a notification cuts the wait short. Either
        // way the clear below is sent, so that stopping does not skip it.
        stop.wait_for(guard, std::chrono::milliseconds(2000 + random() % 4000));
        guard.unlock();
        tryControl(server, "fault " + std::to_string(drive) + " clear");
        guard.lock();
        stop.wait_for(guard, std::chrono::milliseconds(500 + random() % 2000));
    }
}

// Waits 3 to 15 seconds, kills the daemon and starts it on the same tree, over and over until the
// end. Runs only with --kill.
void killAtRandom(Server& server, const Options& options, Clock::time_point end, std::atomic<long>& kills,
                  std::mutex& lock, std::condition_variable& stop, bool& stopping, Totals& totals) {
    std::mt19937_64 random(options.seed + 29);
    std::unique_lock guard(lock);
    while (!stopping) {
        stop.wait_for(guard, std::chrono::milliseconds(3000 + random() % 12000));
        // Tested after the wait, so a kill that falls due past the end is dropped. The guard stays
        // held through the restart below: runSoak can set stopping only when the daemon is up
        // again or the restart has failed.
        if (stopping || Clock::now() >= end) break;
        try {
            // Without warm-up: the clients are loading the new daemon, and figures taken now would
            // not be idle ones.
            server.killAndRestart(false);
        } catch (const std::exception& error) {
            totals.problem(std::string("after a kill: ") + error.what());
            break;
        }
        ++kills;
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Takes the next word and moves i past it: for --clients 50 at i = 1 it returns argv[2],
        // and the loop goes on at 3. An option at the end of the line throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(word + " wants a value");
            return argv[++i];
        };
        if (word == "--kill") options.kill = true;
        else if (word == "--keep") options.keep = true;
        else if (word == "--clients") options.clients = std::stoi(value());
        else if (word == "--writers") options.writers = std::stoi(value());
        else if (word == "--port") options.port = std::stoi(value());
        else if (word == "--seed") options.seed = static_cast<unsigned>(std::stoul(value()));
        else if (!word.starts_with("-")) options.minutes = std::stod(word);
        else throw std::invalid_argument("unknown option " + word);
    }
    if (options.minutes <= 0 || options.minutes > 24 * 60 || options.clients < 1 || options.writers < 1 ||
        options.writers > 8)
        throw std::invalid_argument("minutes, clients or writers out of range");
    // 0 stands for no seed given. The clock then picks one, and runSoak prints it so that the
    // draws can be repeated with --seed.
    if (!options.seed) options.seed = static_cast<unsigned>(time(nullptr));
    return options;
}

int runSoak(const Options& options);

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        fprintf(stderr, "soak: %s\nusage: soak [minutes] [--clients N] [--writers N] [--kill] [--port P] [--seed S] [--keep]\n",
                error.what());
        return 2;
    }
    // Writing to a connection whose daemon was killed would otherwise end the whole run by signal;
    // ignored, it becomes an error of that one write.
    signal(SIGPIPE, SIG_IGN);
    try {
        return runSoak(options);
    } catch (const std::exception& error) {
        fprintf(stderr, "soak: %s\n", error.what());
        return 1;
    }
}

namespace {

int runSoak(const Options& options) {
    // The constructor starts the daemon, warms it up and takes the idle figures, so they are ready
    // for the line printed below.
    Server server(options);
    server.keep = options.keep;
    printf("soak: daemon pid %d on port %d in %s, seed %u; idle: %ld threads, %ld descriptors, %ld KB\n", server.pid(),
           server.port(), server.root().c_str(), options.seed, server.idle.threads, server.idle.descriptors,
           server.idle.rssKB);
    fflush(stdout);

    Totals totals;
    auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(options.minutes * 60000));
    std::atomic<long> faults = 0, kills = 0;
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread faulter(injectFaults, std::ref(server), std::cref(options), end, std::ref(faults), std::ref(lock),
                        std::ref(stop), std::ref(stopping));
    std::thread killer;
    if (options.kill)
        killer = std::thread(killAtRandom, std::ref(server), std::cref(options), end, std::ref(kills), std::ref(lock),
                             std::ref(stop), std::ref(stopping), std::ref(totals));
    std::vector<std::thread> clients;
    for (int i = 0; i < options.clients; ++i)
        clients.emplace_back([&, i] { SoakClient(i, options, server, totals, end).run(); });
    long quarterRssKB = 0;
    // Sleeps a quarter of the remaining time, 30 seconds of a 2 minute run, and takes the memory
    // under load. With --kill it stays 0, since the process measured here would not be the one at
    // the end.
    if (!options.kill) {
        std::this_thread::sleep_until(Clock::now() + (end - Clock::now()) / 4);
        quarterRssKB = server.measure().rssKB;
    }
    for (std::thread& client : clients) client.join();
    {
        // The flag changes under the lock both threads read it with; the notification then ends
        // their waits early.
        std::lock_guard guard(lock);
        stopping = true;
    }
    stop.notify_all();
    faulter.join();
    if (killer.joinable()) killer.join();
    // Both threads are gone, so no new fault can come. One whose clear gave up is cleared here,
    // before the daemon is expected to come to rest.
    for (int i = 0; i < options.writers; ++i)
        if (!tryControl(server, "fault " + std::to_string(i) + " clear")) totals.problem("drive " + std::to_string(i) + " stays busy");
    // What a killed daemon left half done is cleaned up by the next start.
    if (options.kill) {
        // This time with warm-up: the idle figures must be those of the process that settles
        // measures, not of the one killed.
        server.killAndRestart(true);
        ++kills;
    }

    Server::Figures now;
    bool settled = settles(server, quarterRssKB, now);
    if (!settled)
        totals.problem("the daemon did not come back to idle: " + std::to_string(now.threads) + " threads (idle " +
                       std::to_string(server.idle.threads) + "), " + std::to_string(now.descriptors) +
                       " descriptors (idle " + std::to_string(server.idle.descriptors) + "), " +
                       std::to_string(now.rssKB) + " KB (idle " + std::to_string(server.idle.rssKB) + ", " +
                       std::to_string(quarterRssKB) + " a quarter in)");
    long evicted = 0, discs = 0;
    long losses = checkSpool(server, totals, evicted) + checkDiscs(server, totals, discs);
    checkRecords(server, totals);
    // A killed daemon cannot write the lines of connections it still held, so the count holds only
    // without --kill.
    if (!options.kill) {
        // Every connection, however it ended, leaves its line.
        // and the warm-up's.
        long lines = server.lines("connects") - 1;
        if (lines != totals.connections)
            totals.problem(std::to_string(totals.connections) + " connections but " + std::to_string(lines) +
                           " connects lines");
    }
    // Comes after the count of connects lines, so connections made here cannot upset it.
    reopenWhileQuiet(server, totals);

    printf("soak%s: clients %d, files %ld, tracks %ld, MB %.1f, burns %ld (failed %ld, cancelled %ld), discs %ld, "
           "images %ld, reopened %ld (evicted before %ld) and anonymous %ld (%ld), saves %ld, re-uploads %ld (refused %ld), faults %ld, kills %ld, vanished %ld, "
           "refused connections %ld, refused uploads %ld, evicted %ld, losses %ld; "
           "end: %ld threads, %ld descriptors, %ld KB (idle %ld, %ld, %ld KB; a quarter in %ld KB); problems %zu\n",
           options.kill ? " --kill" : "", options.clients, totals.files, totals.tracks, totals.bytes / 1048576.0,
           totals.burns, totals.burnFailures, totals.cancels, discs, totals.images, totals.reopened, totals.evictedBeforeReopening,
           totals.reopenedAnonymous, totals.evictedBeforeReopeningAnonymous, totals.saves,
           totals.reuploads, totals.failedReuploads, faults.load(), kills.load(),
           totals.vanishes, totals.refused, totals.refusals, evicted, losses, now.threads, now.descriptors, now.rssKB,
           server.idle.threads, server.idle.descriptors, server.idle.rssKB, quarterRssKB, totals.problems.size());
    // The destructor reads keep when runSoak returns, so after a problem the tree stays for a
    // look.
    if (!totals.problems.empty()) server.keep = true;
    return losses == 0 && totals.problems.empty() ? 0 : 1;
}

}  // namespace
