/*
 * Feeds a server's reply lines, parsed by parseReplyLine, to a JobTracker and checks the events
 * that come out, along with the disc results and the refusal that the tracker holds. Tests that
 * need the events go mainly through Feed, which keeps one tracker for all its lines, so that
 * earlier lines shape what later ones yield. The refusal tests drive a tracker directly, and the
 * last test gives it status page rows through writerRow instead of lines.
 */
#include "client/JobTracker.h"

#include <gtest/gtest.h>

#include <map>

using namespace qlnburn;

namespace {
// Feeds server lines and keeps every event, in a readable "type:text" form.
struct Feed {
    explicit Feed(JobKind kind) : tracker(kind) {}
    // Returns only what this call produced, while the events member gathers across calls. One line
    // may yield no event or several.
    std::vector<std::string> lines(std::initializer_list<std::string> input) {
        std::vector<std::string> shown;
        for (const std::string& line : input)
            for (const Event& event : tracker.consume(parseReplyLine(line))) {
                shown.push_back(event.type + ":" + event.text);
                events.push_back(event);
            }
        return shown;
    }
    JobTracker tracker;
    std::vector<Event> events;
};
}  // namespace

TEST(JobTracker, NamesEachDiscWithItsWriterAndCountsWhatBecameOfIt) {
    Feed feed(JobKind::Burn);
    std::vector<std::string> expected = {
        "disc:writer 1: waiting for disc 1",
        "phase:writer reserved, waiting for a disc",
        "disc:writer 2: waiting for disc 2",
        "disc:writer 2: disc 2 written, verified",
        "disc:writer 1: disc 1 failed: write error",
        "disc:writer 1: disc 3 written",
        "disc:writer 2: disc 4 written, verify cancelled",
        "message:writer 3: disc 9 lost in the post",
    };
    // Each line gives one event here. The last names a writer and a disc but no known outcome, so
    // it passes through as a plain message.
    EXPECT_EQ(feed.lines({"HINT writer 1: waiting for disc 1", "HINT writer reserved", "HINT writer 2: waiting for disc 2",
                          "HINT writer 2: disc 2 written, verified", "HINT writer 1: disc 1 failed: write error",
                          "HINT writer 1: disc 3 written", "HINT writer 2: disc 4 written, verify cancelled",
                          "HINT writer 3: disc 9 lost in the post"}),
              expected);
    // The writer was named already: people see the reservation once, scripts get both.
    EXPECT_TRUE(feed.events[1].scriptsOnly);
    EXPECT_FALSE(feed.events[0].scriptsOnly);
    // Discs 2, 3 and 4 count: a cancelled verification does not undo the writing.
    EXPECT_EQ(feed.tracker.discResults().written, 3);
    // Only a comparison that ran to its end makes a verified disc.
    std::vector<bool> verified;
    for (const Event& event : feed.events)
        for (const Field& field : event.fields)
            if (field.name == "verified") verified.push_back(std::get<bool>(field.value));
    // The entries belong to discs 2, 3 and 4 in turn; the failed disc 1 carries no such field.
    EXPECT_EQ(verified, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(feed.tracker.discResults().failures, std::vector<std::string>{"writer 1: disc 1 failed: write error"});
}

// Fifteen lines give thirteen events: 10.9 is still 10 percent after 10.5, and the KByte line
// shows nothing. percentDone takes its label from the phase under way, here creating the image and
// later fixating. Track lines yield their own ratio, 5 of 10 being 50%.
TEST(JobTracker, FollowsADataBurnThroughItsPhasesWithOneProgressEventPerWholePercent) {
    Feed feed(JobKind::Burn);
    std::vector<std::string> expected = {
        "phase:writer reserved, waiting for a disc",
        "phase:disc detected",
        "phase:creating the image",
        "progress:creating image 10%",
        "progress:creating image 55%",
        "message:image ready",
        "phase:writing the disc",
        "progress:writing 50%",
        "progress:writing 100%",
        "phase:fixating the disc",
        "progress:fixating 0%",
        "progress:fixating 100%",
        "message:disc closed",
    };
    EXPECT_EQ(feed.lines({"HINT writer reserved", "HINT CD detected", "HINT making image", "HINT percentDone 10.500000",
                          "HINT percentDone 10.900000", "HINT KByte 2048", "HINT percentDone 55.000000", "HINT image ready",
                          "HINT cdrecord started", "HINT Track 01: 5 of 10", "HINT Track 01: 10 of 10", "HINT fixating",
                          "HINT percentDone 0", "HINT percentDone 100", "HINT CD was closed"}),
              expected);
    // A new phase starts its percentages afresh, and the written megabytes travel as detail.
    const Event& writing = feed.events[7];
    ASSERT_TRUE(writing.progress);
    EXPECT_EQ(writing.progress->label, "writing");
    EXPECT_DOUBLE_EQ(writing.progress->fraction, 0.5);
    EXPECT_EQ(writing.progress->detail, "5 of 10 MB");
}

// The line that opens writing in a burn opens blanking here, because the job kind differs.
// Fractions are cut, 12.5 to 12, and 150 is held at 100.
TEST(JobTracker, CallsTheWriterRunOfABlankJobBlanking) {
    Feed feed(JobKind::Blank);
    EXPECT_EQ(feed.lines({"HINT cdrecord started", "HINT percentDone 12.5", "HINT percentDone 150"}),
              (std::vector<std::string>{"phase:blanking the disc", "progress:blanking 12%", "progress:blanking 100%"}));
}

// Each writer's last state is remembered separately, so writer 1, still free, stays silent
// although writer 2 spoke in between. A new countdown or writing percentage is no change, and a
// bare percentage reads as busy. Writer numbers that are not numeric, or are too large, give no
// event.
TEST(JobTracker, ReportsAWritersStateOnlyWhenItChanges) {
    Feed feed(JobKind::Burn);
    EXPECT_EQ(feed.lines({"HINT rank 2", "199 1 SIM DRIVE 1.0 free", "199 2 SIM DRIVE 1.0 reserved 00:09:59",
                          "199 1 SIM DRIVE 1.0 free", "199 2 SIM DRIVE 1.0 reserved 00:09:58", "199 2 SIM DRIVE 1.0 writing 45%",
                          "199 2 SIM DRIVE 1.0 writing 46%", "199 1 SIM DRIVE 1.0 reserved by joe@10.0.0.2 00:01:30",
                          "199 1 SIM DRIVE 1.0  3%", "199 1 SIM DRIVE 1.0 dancing", "199 x SIM free",
                          "199 99999999999 SIM free", "199 1 SIM DRIVE 1.0 paused"}),
              (std::vector<std::string>{"queue:waiting in line, 2 ahead", "writer:writer 1 (SIM DRIVE 1.0) free",
                                        "writer:writer 2 (SIM DRIVE 1.0) reserved", "writer:writer 2 (SIM DRIVE 1.0) writing",
                                        "writer:writer 1 (SIM DRIVE 1.0) reserved", "writer:writer 1 (SIM DRIVE 1.0) busy",
                                        "writer:writer 1 (SIM DRIVE 1.0) paused"}));
}

// Once the job number is known, the queue text names the job instead of saying "waiting in line".
// A job line with more words after the number is no announcement and stays a message.
TEST(JobTracker, NamesTheJobByTheServersNumberWhileItWaitsInLine) {
    Feed feed(JobKind::Burn);
    EXPECT_EQ(feed.lines({"HINT job 42", "HINT rank 1", "HINT job 7 of them"}),
              (std::vector<std::string>{"job:job 42", "queue:job 42 queued, 1 ahead", "message:job 7 of them"}));
}

// Each case gets a fresh tracker, since a refusal stays until taken. In the foreign key's answer
// the space of the key is written as %20.
TEST(JobTracker, KnowsTheAnswerToEachMediumRefusal) {
    struct Case {
        std::vector<std::string> lines;
        Refusal::Reason reason;
        std::string answer;
    } cases[] = {
        {{"901 CD-R expected, CD-RW found -> eject"}, Refusal::Reason::Medium, "setAcceptMedium"},
        {{"902 medium is blank -> eject"}, Refusal::Reason::Blank, "setAcceptEmptyCD"},
        {{"904 no user ID -> eject"}, Refusal::Reason::Unmarked, "setAcceptWithoutUserID"},
        // The answer to a foreign key names the key that the disc carries.
        {{"903 team blue", "905 invalid user ID \"team blue\" -> eject"}, Refusal::Reason::ForeignKey, "setAcceptKey2 team%20blue"},
    };
    for (const Case& c : cases) {
        JobTracker tracker(JobKind::Burn);
        for (const std::string& line : c.lines) tracker.consume(parseReplyLine(line));
        auto refusal = tracker.takeRefusal();
        ASSERT_TRUE(refusal) << c.lines.back();
        EXPECT_EQ(refusal->reason, c.reason);
        EXPECT_EQ(refusal->answer, c.answer);
        EXPECT_FALSE(tracker.takeRefusal()) << "a refusal is answered once";
    }
}

// The code alone does not make a refusal: this line lacks the expectation and the "-> eject" that
// the 901 line of the refusal cases carries.
TEST(JobTracker, TheFirst901LineOnlyNamesTheMediumFound) {
    JobTracker tracker(JobKind::Burn);
    EXPECT_TRUE(tracker.consume(parseReplyLine("901 CD-RW")).empty());
    EXPECT_FALSE(tracker.takeRefusal());
}

TEST(JobTracker, TheCapacityEventCountsWhatEarlierSessionsUse) {
    struct Case {
        std::string line;
        long long used, free;
    } cases[] = {
        {"HINT capacity 719694 719694 697194", 0, 697194},  // a blank disc
        {"HINT capacity 719694 500000 486500", 219694, 486500},
    };
    // Used space is the first number less the second, 719694 - 500000 = 219694, and free space is
    // the third as it stands. std::get throws on another type, so every field of this event must
    // be a long long.
    for (const Case& c : cases) {
        Feed feed(JobKind::Burn);
        feed.lines({c.line});
        ASSERT_EQ(feed.events.size(), 1u) << c.line;
        std::map<std::string, long long> numbers;
        for (const Field& field : feed.events[0].fields) numbers[field.name] = std::get<long long>(field.value);
        EXPECT_EQ(numbers["totalKB"], 719694) << c.line;
        EXPECT_EQ(numbers["usedKB"], c.used) << c.line;
        EXPECT_EQ(numbers["freeKB"], c.free) << c.line;
    }
}

// Seven rows give five texts. The second reservation differs only in its countdown, and 9% lies in
// the same tenth as 3%, while 10% begins the next. A new state is shown at once, even at 0%.
TEST(JobTracker, ReportsAWritersRowOfTheStatusPageWhenItsStateOrTenthChanges) {
    JobTracker tracker(JobKind::Burn);
    std::vector<std::string> shown;
    for (auto [state, detail] : std::vector<std::pair<std::string, std::string>>{
             {"reserved", "00:09:59"}, {"reserved", "00:09:58"}, {"writing (cdrecord)", "3%"}, {"writing (cdrecord)", "9%"},
             {"writing (cdrecord)", "10%"}, {"fixating", "0%"}, {"fixating", "100%"}})
        for (const Event& event : tracker.writerRow(2, "SIM", state, detail)) shown.push_back(event.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"writer 2 (SIM) reserved", "writer 2 (SIM) writing (cdrecord) 3%",
                                               "writer 2 (SIM) writing (cdrecord) 10%", "writer 2 (SIM) fixating 0%",
                                               "writer 2 (SIM) fixating 100%"}));
}
