/*
 * Carries one job over the server's connection: sends the ordering line, then handles replies
 * until the final one, which becomes the returned text or a Failure. A single poll waits for the
 * socket, the signal pipe and, while a question is open, the terminal. The handlers record what
 * happened in question, userCancelled and giveUp, and finish reads these to choose the outcome.
 * Sector lines bring raw bytes for a callback; other replies pass through the JobTracker, which
 * yields events to show and refusals to answer.
 */
#include "client/Job.h"

#include "client/Interrupt.h"
#include "client/Limits.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace qlnburn {
namespace {

// Each refusal has an option of its own, so accepting one kind of disc does not accept another.
bool acceptedByOption(Refusal::Reason reason, const DiscOptions& disc) {
    switch (reason) {
    case Refusal::Reason::Medium: return disc.acceptMedium;
    case Refusal::Reason::Blank: return disc.acceptBlank;
    case Refusal::Reason::Unmarked: return disc.acceptUnmarked;
    case Refusal::Reason::ForeignKey: return disc.acceptForeign;
    }
    return false;
}

constexpr auto kWritersInterval = std::chrono::seconds(1);
// The server's reply when the image is larger than the disc.
constexpr const char* kMayNotFit = "may not fit";

class JobRun {
public:
    JobRun(Server& server, const JobSettings& settings, Output& out)
        : connection(server.connection()), greeting(server.greeting()), settings(settings), out(out), tracker(settings.kind) {}

    std::string run(const std::string& line) {
        connection.sendLine(line);
        for (;;) {
            if (settings.writers && std::chrono::steady_clock::now() >= nextWriters) showWriters();
            // poll sees the socket but not the Connection's buffer: without the first test, a line
            // already read could lie there while poll waits for more. Signals and answers are
            // therefore looked at once the buffered lines are used up.
            if (!connection.lineBuffered() && !waitForServer()) continue;
            ReplyLine reply = connection.readReply();
            if (reply.final()) return finish(reply);
            // The sector's bytes follow this line directly and must be taken before the next
            // readReply, which would read them as text.
            if (reply.kind == ReplyLine::Kind::Numbered && reply.code == 701) {
                takeSector(reply.text);
                continue;
            }
            for (const Event& event : tracker.consume(reply)) out.event(event);
            // Taken after the events are out, so that what the server said about the disc comes
            // before the question or answer.
            if (auto refusal = tracker.takeRefusal()) refused(*refusal);
        }
    }

private:
    // Waits for the server, Ctrl-C or the user's answer; true when the server has something.
    bool waitForServer() {
        // poll ignores a negative descriptor, so standard input is watched only while a question
        // is open; an input at its end would otherwise wake every wait.
        pollfd watched[3] = {{connection.fd(), POLLIN, 0}, {interrupt::fd(), POLLIN, 0}, {question.empty() ? -1 : 0, POLLIN, 0}};
        int timeout = -1;
        if (settings.writers) {
            // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the time is
            // reached. A moment already past gives 0, not a negative time-out, which would wait
            // for ever.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(nextWriters - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        if (poll(watched, 3, timeout) < 0) {
            // A signal interrupts poll; the caller's loop comes back here and then finds the
            // signal pipe readable.
            if (errno == EINTR) return false;
            throw Failure("poll failed");
        }
        if (watched[1].revents) interrupted();
        if (watched[2].revents) answered();
        return watched[0].revents != 0;
    }

    void showWriters() {
        for (const WriterRow& row : settings.writers())
            if (row.state != "free")
                for (const Event& event : tracker.writerRow(row.number, row.name, row.state, row.detail)) out.event(event);
        // Counted from the end of the query, so a slow one still leaves a full interval for the
        // job's own replies.
        nextWriters = std::chrono::steady_clock::now() + kWritersInterval;
    }

    void interrupted() {
        // The pipe stays readable until the signal is taken, and the next poll would return at
        // once.
        interrupt::take();
        // Nothing stops a streamed image but closing the connection; a second Ctrl-C does not wait either.
        if (settings.kind == JobKind::Image || userCancelled) throw Failure("cancelled", kExitCancelled);
        userCancelled = true;
        question.clear();
        // The job is not over yet: the loop goes on reading until the server's final reply, which
        // finish judges.
        connection.sendLine("cancel");
        out.event(Event("cancel", "cancelling: the server stops the job when it can; a write that has begun runs to its end"));
    }

    void answered() {
        char text[256];
        ssize_t count = read(0, text, sizeof text);
        // End of input and a read error count as an empty answer, and like anything not starting
        // with "y" or "Y" that means no. Nothing is sent for a no; the server goes on waiting for
        // a disc.
        std::string answer = count > 0 ? std::string(text, count) : "";
        if (answer.starts_with("y") || answer.starts_with("Y")) {
            connection.sendLine(question);
            out.event(Event("answer", "taking the disc"));
        } else {
            out.event(Event("answer", "waiting for another disc (Ctrl-C cancels)"));
        }
        question.clear();
    }

    void refused(const Refusal& refusal) {
        // A refusal that crossed the user's cancel needs no answer: the job ends anyway.
        if (userCancelled) return;
        // The order sets the precedence: an accepting option comes before the question, the
        // question before waiting, and giving up is left for when none of them applies.
        if (acceptedByOption(refusal.reason, settings.disc)) {
            connection.sendLine(refusal.answer);
            out.event(Event("answer", std::string("taking the disc (") + answerOption(refusal.reason) + ")"));
        } else if (settings.interactive) {
            out.settle();
            fprintf(stderr, "Take this disc anyway? [y/N] ");
            fflush(stderr);
            // Setting this makes waitForServer watch the terminal; the job's replies are still
            // handled meanwhile.
            question = refusal.answer;
        } else if (settings.disc.waitForMedium) {
            out.event(Event("answer", "waiting for another disc"));
        } else if (giveUp.empty()) {
            // Kept from the first refusal: later ones that arrive before the job ends neither
            // replace the reason nor send a second "cancel".
            giveUp = "disc refused: " + refusal.text + " (" + answerOption(refusal.reason) + " takes it)";
            connection.sendLine("cancel");
        }
    }

    void takeSector(const std::string& text) {
        long number = 0;
        if (std::sscanf(text.c_str(), "sector %ld", &number) != 1) throw Failure("a sector line that cannot be read: " + text);
        char data[kSectorSize];
        // Read even when no callback is set, because the next reply line starts right after these
        // bytes.
        connection.readBytes(data, sizeof data);
        if (settings.sector) settings.sector(number, data);
    }

    std::string finish(const ReplyLine& reply) {
        // The cursor still stands behind the unanswered question, so the next message needs a new
        // line.
        if (!question.empty()) fputc('\n', stderr);
        const JobTracker::Discs& discs = tracker.discResults();
        size_t discCount = discs.written + discs.failures.size();
        // Success is tested first: a job that finished before a cancel took effect still counts as
        // done. The client's own reason then comes before the user's cancel, and both before the
        // server's text. With two discs written and one failed, the message starts "2 of 3 discs
        // written; " and goes on with the first failure.
        if (reply.kind == ReplyLine::Kind::Ok && discs.failures.empty()) return reply.text;
        if (!giveUp.empty()) throw Failure(giveUp);
        if (userCancelled) throw Failure("cancelled: " + reply.text, kExitCancelled);
        // The order's one reply is its own writer's: a disc of another one may have failed, or the others made theirs.
        if (!discs.failures.empty() && (reply.kind == ReplyLine::Kind::Ok || discCount > 1))
            throw Failure(std::to_string(discs.written) + " of " + std::to_string(discCount) + " discs written; " +
                          discs.failures.front());
        if (reply.text == kMayNotFit) throw notFitting();
        throw Failure(reply.text);
    }

    // The writing tool's own words name its own options.
    Failure notFitting() const {
        std::string text = "the image does not fit on the disc";
        unsigned long long more = 1;  // than the disc, of whatever size, holds
        if (const auto& space = tracker.discSpace()) {
            text += " (" + space->text() + ")";
            // The image needs at least one byte more than the whole disc: 700000 KB gives 700000 *
            // 1024 + 1 = 716800001. A negative size is raised to 0, as it would turn into a huge
            // unsigned number.
            more += static_cast<unsigned long long>(std::max(0LL, space->totalKB)) * 1024;
        }
        std::string hint = roomHint(greeting, more, true);
        Failure failure(hint.empty() ? text : text + "; " + hint);
        failure.showToolLines = false;
        return failure;
    }

    Connection& connection;
    const Greeting& greeting;
    const JobSettings& settings;
    Output& out;
    JobTracker tracker;
    std::string question;  // the answer line while the user is asked
    std::string giveUp;    // why the client cancelled by itself
    // Set by the first Ctrl-C; from then on refusals go unanswered and another Ctrl-C ends the
    // client at once.
    bool userCancelled = false;
    std::chrono::steady_clock::time_point nextWriters = std::chrono::steady_clock::now() + kWritersInterval;
};

}  // namespace

std::string runJob(Server& server, const std::string& line, const JobSettings& settings, Output& out) {
    return JobRun(server, settings, out).run(line);
}

}  // namespace qlnburn
