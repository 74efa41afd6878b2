// Reading servers' status documents and announcements, and choosing the
// server where a job starts soonest.
#include "client/Discovery.h"
#include "client/ServerChoice.h"

#include <gtest/gtest.h>

using namespace qlnburn;

namespace {

// A status document as the daemon writes it, with writers "media:state" and jobs in the line.
std::string statusJson(const std::vector<std::pair<std::string, std::string>>& writers, int waiting = 0) {
    // Builds the text by hand and not with the parser's own types, so the tests read it as a
    // client would. Writers are numbered from 1 in the order given.
    std::string json = "{\"server\":{\"version\":\"2.6.91b\"},\"writers\":[";
    for (size_t i = 0; i < writers.size(); ++i)
        json += (i ? "," : "") + std::string("{\"number\":") + std::to_string(i + 1) + ",\"name\":\"SIM\",\"media\":\"" +
                writers[i].first + "\",\"state\":\"" + writers[i].second + "\"}";
    json += "],\"jobs\":[";
    // One job more than waiting is written, and the first is in state "writing". With waiting = 2
    // the list holds job 7 writing and jobs 8 and 9 waiting, so a parser that counted all entries
    // would report 3.
    for (int i = 0; i < waiting + 1; ++i)
        json += std::string(i ? "," : "") + "{\"number\":" + std::to_string(i + 7) + ",\"state\":\"" + (i ? "waiting" : "writing") + "\"}";
    return json + "]}";
}

// The position of a document stands for the server's index; chosen and the number in front of each
// skipped reason refer to it. An empty chosen means that no server can take the job.
struct ChoiceCase {
    const char* what;
    std::vector<std::optional<std::string>> documents;  // none: no answer
    std::string medium;
    std::optional<size_t> chosen;
    std::string reason;
    std::vector<std::string> skipped;  // "index: reason"
};

// Media lists in the form the daemon uses, one string separated by commas. Both contain CD-R, and
// only kDVD has DVD+R.
const std::string kCD = "CD-R, CD-RW";
const std::string kDVD = "CD-R, CD-RW, DVD+R";

}  // namespace

// The cases fix the order of the rules: servers without an answer or without a writer for the
// medium drop out, a free writer then beats any line, the shortest line comes next, and the first
// named wins a tie.
TEST(ServerChoice, TakesTheServerWhereTheJobStartsSoonest) {
    const ChoiceCase cases[] = {
        {"a free writer beats a busy one", {statusJson({{kCD, "writing"}}), statusJson({{kCD, "free"}})}, "CD-R", 1,
         "a writer for CD-R is free", {}},
        {"ties go to the first named", {statusJson({{kCD, "free"}}), statusJson({{kCD, "free"}})}, "CD-R", 0,
         "a writer for CD-R is free", {}},
        {"a free writer beats an empty line", {statusJson({{kCD, "reserved"}}, 0), statusJson({{kCD, "writing"}, {kCD, "free"}}, 3)},
         "CD-R", 1, "a writer for CD-R is free", {}},
        {"all busy: the shortest line", {statusJson({{kCD, "writing"}}, 2), statusJson({{kCD, "verifying"}}, 1), statusJson({{kCD, "writing"}}, 1)},
         "CD-R", 1, "no writer for CD-R is free, and its line is the shortest: 1 job waits", {}},
        {"a free writer of another medium does not count",
         {statusJson({{kCD, "free"}, {kDVD, "writing"}}, 1), statusJson({{kDVD, "writing"}}, 0)}, "DVD+R", 1,
         "no writer for DVD+R is free, and its line is the shortest: no job waits", {}},
        {"silent servers and servers without the medium are skipped",
         {std::nullopt, statusJson({{kCD, "free"}}), statusJson({{kDVD, "writing"}}, 4)}, "DVD+R", 2,
         "no writer for DVD+R is free, and its line is the shortest: 4 jobs wait",
         {"0: no answer within a second", "1: no writer for DVD+R"}},
        {"a document without writers is no answer", {std::string("{\"server\":{}}"), std::string("<html>")}, "CD-R", std::nullopt, "",
         {"0: no answer within a second", "1: no answer within a second"}},
        {"a writer that writes nothing", {statusJson({{"-", "free"}})}, "CD-R", std::nullopt, "", {"0: no writer for CD-R"}},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<std::optional<ServerStatus>> answers;
        // A server that gave no document and one whose document cannot be parsed both become
        // nullopt here, which is why they share the reason "no answer within a second".
        for (const auto& document : c.documents) answers.push_back(document ? parseServerStatus(*document) : std::nullopt);
        ServerChoice choice = chooseServer(answers, c.medium);
        EXPECT_EQ(choice.chosen, c.chosen) << c.what;
        EXPECT_EQ(choice.reason, c.reason) << c.what;
        std::vector<std::string> skipped;
        // Joins index and reason into one string, so that a single comparison covers which servers
        // were skipped, why and in what order.
        for (const SkippedServer& s : choice.skipped) skipped.push_back(std::to_string(s.index) + ": " + s.reason);
        EXPECT_EQ(skipped, c.skipped) << c.what;
    }
}

// Mixes the fields the client needs with others it has no use for, such as totals with a negative
// number and an exponent. These must be read over without spoiling the result.
TEST(ServerChoice, ReadsTheWritersOfTheDaemonsStatusDocument) {
    // Cut from a daemon's /status.json: one writer busy, one free, the line with one waiting job.
    std::optional<ServerStatus> status = parseServerStatus(
        "{\"server\":{\"version\":\"2.6.91b\",\"statusLevel\":0,\"problem\":\"\"},\"connections\":{\"open\":2,\"max\":12},"
        "\"writers\":[{\"number\":1,\"name\":\"QLNSIM CDRW SIM-1 1.00\",\"media\":\"CD-R, CD-RW\",\"state\":\"writing\",\"percent\":40},"
        "{\"number\":2,\"name\":\"QLNSIM \\\"DVD\\\" \\u00e9\",\"media\":\"CD-R, CD-RW, DVD+R\",\"state\":\"free\"}],"
        "\"jobs\":[{\"number\":3,\"state\":\"writing\"},{\"number\":4,\"state\":\"waiting\",\"rank\":1}],"
        "\"history\":[{\"number\":2,\"result\":\"cdrecord success\"}],\"totals\":{\"okJobs\":1,\"mbWritten\":-1.5e2}}\n");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->writers.size(), 2u);
    EXPECT_EQ(status->writers[1].number, 2);
    EXPECT_EQ(status->writers[1].name, "QLNSIM \"DVD\" \xC3\xA9");
    EXPECT_EQ(status->writers[1].media, (std::vector<std::string>{"CD-R", "CD-RW", "DVD+R"}));
    EXPECT_EQ(status->writers[0].state, "writing");
    // Two jobs are listed, but the one being written does not wait.
    EXPECT_EQ(status->waiting, 1);
    // Both writers take CD-R and only the second is free, hence 1.
    EXPECT_EQ(status->freeWritersFor("CD-R"), 1);
    EXPECT_EQ(status->writersFor("DVD+R"), 1);
    EXPECT_EQ(status->freeWritersFor("BD-R"), 0);
}

// An answer that is not a whole status document is no answer, whatever it
// holds; a hostile depth is refused rather than built.
TEST(ServerChoice, AMalformedOrHostileAnswerIsNoAnswer) {
    auto withWriters = [](const std::string& writers) { return "{\"writers\":" + writers + "}"; };
    // Each entry breaks one rule: among them a comma before a closing bracket, a missing colon,
    // text after the document, a raw control character in a string, an unknown escape, an exponent
    // without digits and a string left open. The "{}" and "[]" entries are valid JSON but have the
    // wrong type for the writers or for the document.
    for (const std::string& bad :
         {std::string(""), std::string("{"), withWriters("[1,]"), std::string("{\"writers\" []}"), withWriters("[]") + " x",
          withWriters("[{\"name\":\"\x01\"}]"), withWriters("nul"), withWriters("[{\"name\":\"\\x\"}]"), withWriters("[1e]"),
          withWriters("[{\"name\":\"open"), withWriters("{}"), std::string("[]"),
          withWriters(std::string(64, '[') + std::string(64, ']'))})
        EXPECT_FALSE(parseServerStatus(bad)) << bad;
    // Marks the limit from the other side. The outer object counts as a level, so 63 arrays make
    // 64 levels and pass, while the 64 arrays above make 65 and are refused.
    EXPECT_TRUE(parseServerStatus(withWriters(std::string(63, '[') + std::string(63, ']'))));
}

// Well-formed JSON with unexpected types does not reject the document. A field that cannot be used
// keeps its default, and the entry stays in the list: even the bare 17 counts, which gives four
// writers.
TEST(ServerChoice, OddValuesInAWritersEntryGiveItsDefaults) {
    std::optional<ServerStatus> status = parseServerStatus(
        "{\"writers\":[{\"number\":1e300,\"name\":\"\\ud83d\\ude00\",\"media\":7,\"state\":null},"
        "{\"number\":\"2\",\"name\":[],\"media\":\"CD-R\",\"state\":\"free\"},17,{\"number\":3.9}],"
        "\"jobs\":{\"state\":\"waiting\"}}");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->writers.size(), 4u);
    EXPECT_EQ(status->writers[0].number, 0) << "no number beyond what the client counts";
    EXPECT_EQ(status->writers[0].name, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(status->writers[0].media.empty());
    EXPECT_EQ(status->writers[0].state, "");
    EXPECT_EQ(status->writers[1].number, 0);
    EXPECT_EQ(status->writers[1].name, "");
    EXPECT_EQ(status->writers[2].number, 0);
    // A fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(status->writers[3].number, 3);
    EXPECT_EQ(status->freeWritersFor("CD-R"), 1);
    // The jobs are an object here instead of an array, so its "waiting" is not counted.
    EXPECT_EQ(status->waiting, 0);
}

TEST(Discovery, ReadsTheResolvedServicesOfAvahiBrowse) {
    // avahi-browse -rpt _quillon._tcp on a machine with two interfaces: every
    // service is seen on both, over IPv4 and IPv6, first found (+), then resolved (=).
    const std::string recorded =
        "+;eth1;IPv6;Quillon\\032on\\032burner1;_quillon._tcp;local\n"
        "+;eth1;IPv4;Quillon\\032on\\032burner1;_quillon._tcp;local\n"
        "+;eth0;IPv4;Quillon\\032on\\032burner1;_quillon._tcp;local\n"
        "+;eth0;IPv4;Lab\\059\\032room\\.2;_quillon._tcp;local\n"
        "=;eth1;IPv6;Quillon\\032on\\032burner1;_quillon._tcp;local;burner1.local;fe80::5054:ff:fe12:3456;12411;\"media=CD-R,CD-RW\"\n"
        "=;eth1;IPv4;Quillon\\032on\\032burner1;_quillon._tcp;local;burner1.local;10.1.0.5;12411;\"media=CD-R,CD-RW\"\n"
        "=;eth0;IPv4;Quillon\\032on\\032burner1;_quillon._tcp;local;burner1.local;10.1.0.5;12411;\"media=CD-R,CD-RW\"\n"
        "=;eth0;IPv4;Lab\\059\\032room\\.2;_quillon._tcp;local;burner2.local;10.1.0.6;4000;\"txtvers=1\" \"media=CD-R,CD-RW,DVD+R,BD-R\"\n"
        "=;eth0;IPv4;Odd\\027\\091;_quillon._tcp;local;burner4.local;10.1.0.8;12411;\"media=CD-R\"\n"
        "=;eth0;IPv4;Broken;_quillon._tcp;local;burner3.local;10.1.0.7;0;\"media=CD-R\"\n"
        "=;eth0;IPv4;Short;_quillon._tcp\n";
    std::vector<FoundServer> found = parseBrowseOutput(recorded);
    // Eleven lines shrink to three servers. The four "+" lines carry no address, the three
    // resolved lines of burner1 are one server, and the entries with port 0 or too few fields are
    // dropped.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Quillon on burner1");
    EXPECT_EQ(found[0].hostName, "burner1.local");
    // The IPv6 line of burner1 comes first in the output, yet the IPv4 address is the one kept.
    EXPECT_EQ(found[0].address, "10.1.0.5");
    EXPECT_EQ(found[0].port, 12411);
    EXPECT_EQ(found[0].media, "CD-R,CD-RW");
    // avahi-browse writes special characters as a backslash and three decimal digits: \032 is a
    // space and \059 a semicolon. The fields must be split before this is undone, or the name's
    // own semicolon would start a new field.
    EXPECT_EQ(found[1].name, "Lab; room.2");
    EXPECT_EQ(found[1].port, 4000);
    // This service has two TXT strings, and the media are found although they are not in the
    // first.
    EXPECT_EQ(found[1].media, "CD-R,CD-RW,DVD+R,BD-R");
    // \027 is the escape character in decimal and is replaced by "?", while the harmless \091
    // becomes "[".
    EXPECT_EQ(found[2].name, "Odd?[") << "no terminal escapes from the network";
    EXPECT_TRUE(parseBrowseOutput("").empty());
}
