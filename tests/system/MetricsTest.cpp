// The metrics page of the real daemon: what it counts of burns, uploads,
// logins and refused connections, checked by promtool, and a real
// Prometheus that scrapes two daemons while one of them burns and qlnburn
// sends a burn to the other.
#include "ProjectClient.h"
#include "WebClient.h"
#include "tools/fixture/ChildProgram.h"
#include "tools/fixture/SimulatedDrives.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qlntest;

namespace {

Answer metrics(const Daemon& daemon) { return get(daemon.port(), "/metrics"); }

// The value of the sample written exactly so, labels and all; -1 when the
// page has no such sample.
double sampleValue(const Answer& page, const std::string& series) {
    // The newline in front ties the match to the start of a line, so a longer name that ends in
    // the same text does not match. The space behind demands the whole label set.
    size_t at = page.body.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    // The 2 skips the newline and the space around the series: for quillon_connections_open, 24
    // characters long, the number starts at at + 26. stod stops by itself at the end of the line.
    return std::stod(page.body.substr(at + series.size() + 2));
}

// promtool's findings on the page; empty when it is clean.
std::string promtoolFindings(const Answer& page, const std::string& dir) {
    std::string file = dir + "/metrics.txt";
    writeFile(file, page.body);
    // The echo puts promtool's exit status at the end of the captured text, so one comparison
    // covers both a finding and a failing status.
    std::string output = commandOutput("promtool check metrics < '" + file + "'; echo \"exit $?\"");
    return output == "exit 0\n" ? "" : output;
}

// Each test first sets up its simulated drives with drives.control, then calls start, which
// launches the daemon with the options for those drives.
class Metrics : public ::testing::Test {
protected:
    void start(std::map<std::string, std::string> settings = {}) {
        // emplace keeps an entry that is already there, so a test can pass its own anonymousUse
        // and override this default.
        settings.emplace("anonymousUse", "on");
        daemon = std::make_unique<Daemon>(drives.daemonOptions(settings));
    }
    // A small data project in a new session.
    void project(ProjectClient& client, const std::string& name) {
        // A failing ASSERT here leaves only this helper; the calling test goes on and fails at its
        // next check.
        ASSERT_EQ(client.reply("newSession " + name), "OK ");
        ASSERT_EQ(client.putFile("readme.txt", "read me\n"), "OK file stored");
        // 8 bytes of readme.txt and these 5000 make the 5008 uploaded bytes that the counter test
        // expects for each project.
        ASSERT_EQ(client.putFile("docs/notes.txt", std::string(5000, 'n')), "OK file stored");
    }

    // Declared before the daemon, so it is destroyed after it and the drives outlast the daemon
    // that uses them.
    SimulatedDrives drives;
    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(Metrics, ThePageDescribesEveryFamilyAndShowsTheServerAtRest) {
    drives.control("create --writes CD-R:48,CD-RW:24,DVD+R:16");
    drives.control("create --writes CD-R:24");
    // The limit of 7 must come back in quillon_connections_limit, and alice must be an
    // administrator for the pauseWriter command further down.
    start({{"maxOpenConnections", "7"}, {"adminUsers", "alice"}});
    Answer page = metrics(*daemon);
    ASSERT_EQ(page.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_TRUE(page.has("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n")) << page.head;
    EXPECT_EQ(promtoolFindings(page, daemon->root()), "");

    // An expected 0 demands that the sample is on the page with that value, while -1 demands that
    // it is absent. So a state nobody is in is still shown for a medium some writer takes, but a
    // medium no writer takes has no line at all.
    struct Case {
        std::string series;
        double value;
    } cases[] = {
        {"quillon_build_info{version=\"" QLN_VERSION "\"}", 1},
        // Both writers take CD-R, one DVD+R as well; no writer takes BD-R.
        {"quillon_writers{state=\"free\",medium=\"CD-R\"}", 2},
        {"quillon_writers{state=\"free\",medium=\"DVD+R\"}", 1},
        {"quillon_writers{state=\"writing\",medium=\"CD-R\"}", 0},
        {"quillon_writers{state=\"free\",medium=\"BD-R\"}", -1},
        {"quillon_jobs{state=\"waiting\"}", 0},
        {"quillon_jobs{state=\"running\"}", 0},
        {"quillon_connections_open", 0},
        {"quillon_connections_limit", 7},
        {"quillon_config_problem{kind=\"settings_file\"}", 0},
        {"quillon_config_problem{kind=\"environment\"}", 0},
        {"quillon_config_problem{kind=\"reload_pending\"}", 0},
        {"quillon_spool_used_bytes", 0},
        {"quillon_discs_finished_total{result=\"written\"}", 0},
        {"quillon_discs_finished_total{result=\"failed\"}", 0},
        {"quillon_jobs_finished_total{result=\"succeeded\"}", 0},
        {"quillon_written_bytes_total", 0},
        {"quillon_uploaded_bytes_total", 0},
        {"quillon_login_failures_total", 0},
        {"quillon_connections_refused_total{reason=\"connection_limit\"}", 0},
        {"quillon_disc_write_seconds_count", 0},
        {"quillon_image_creation_seconds_bucket{le=\"+Inf\"}", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sampleValue(page, c.series), c.value) << c.series << "\n" << page.body;
    EXPECT_GT(sampleValue(page, "quillon_spool_limit_bytes"), 0);

    // A paused writer without a job takes no new one: it is not free.
    addAccount(*daemon, "alice", "secret");
    ProjectClient admin(*daemon, "alice", "secret");
    // Both writers take CD-R, so whichever of them is paused, the free count for CD-R must fall
    // from 2 to 1 and the paused count rise to 1.
    ASSERT_EQ(admin.reply("pauseWriter 2"), "OK writer 2 paused");
    Answer paused = metrics(*daemon);
    EXPECT_EQ(sampleValue(paused, "quillon_writers{state=\"free\",medium=\"CD-R\"}"), 1) << paused.body;
    EXPECT_EQ(sampleValue(paused, "quillon_writers{state=\"paused\",medium=\"CD-R\"}"), 1);
}

// Counted are what really happened: a failed write is a failed disc and
// adds no bytes, a refused client and a wrong password count once each.
TEST_F(Metrics, CountersFollowGoodAndFailedBurnsUploadsLoginsAndRefusals) {
    drives.control("create");
    drives.control("insert 0 CD-R");
    // One allowed connection lets the second client below be refused while the first stays
    // connected. With imageOnTheFly off the image is made in a step of its own, which the image
    // creation count shows. Users and peers are switched on so that the check at the end, that the
    // metrics name neither, means something.
    start({{"maxOpenConnections", "1"}, {"loginFailureDelay", "1"}, {"imageOnTheFly", "off"}, {"showUsers", "on"},
           {"showPeers", "on"}});
    addAccount(*daemon, "alice", "wonder");
    ProjectClient client(*daemon, "alice", "wonder");
    project(client, "first");
    ASSERT_EQ(client.reply("burnSession"), "OK cdrecord success") << daemon->output();

    Answer afterGood = metrics(*daemon);
    // Kept to compare with the page after the failed burn, which must show the same number.
    double written = sampleValue(afterGood, "quillon_written_bytes_total");
    EXPECT_EQ(sampleValue(afterGood, "quillon_discs_finished_total{result=\"written\"}"), 1);
    EXPECT_EQ(sampleValue(afterGood, "quillon_jobs_finished_total{result=\"succeeded\"}"), 1);
    EXPECT_EQ(sampleValue(afterGood, "quillon_uploaded_bytes_total"), 5008);
    EXPECT_EQ(sampleValue(afterGood, "quillon_disc_write_seconds_count"), 1);
    EXPECT_EQ(sampleValue(afterGood, "quillon_image_creation_seconds_count"), 1);
    // The image of two small files and the file system around them.
    EXPECT_GE(written, 5008);
    // The exact size depends on the file system built around the files, so the test only sets a
    // range, from the uploaded bytes up to 1 MiB.
    EXPECT_LE(written, 1 << 20);
    // The one allowed connection is taken by the client, yet the metrics page is still served, and
    // the request for it is not counted as open.
    EXPECT_EQ(sampleValue(afterGood, "quillon_connections_open"), 1);

    // The disc in the drive has been written by the first burn, so a new one goes in before the
    // next.
    drives.control("remove 0");
    drives.control("insert 0 CD-R");
    // Set before the burn is ordered, so that the second disc fails while it is written and not
    // earlier.
    drives.control("fault 0 sense 3 0C 00 write error");
    project(client, "second");
    ASSERT_TRUE(client.reply("burnSession").starts_with("ERR "));
    EXPECT_EQ(client.reply("login alice wrong"), "ERR Invalid password.");
    // The first client is still connected, so this one is over the limit of 1 and gets the refusal
    // as its greeting.
    Client refused(daemon->port());
    ASSERT_EQ(refused.greeting().back(), "ERR 1 users (the maximum) are already connected");

    Answer afterFailed = metrics(*daemon);
    EXPECT_EQ(promtoolFindings(afterFailed, daemon->root()), "");
    // The failed burn got as far as its image: the image count goes from 1 to 2, while the write
    // time count stays at 1 because only good writes are timed. The uploads count in full, burnt
    // or not, and the writer is free again afterwards.
    struct Case {
        std::string series;
        double value;
    } cases[] = {
        {"quillon_discs_finished_total{result=\"written\"}", 1},
        {"quillon_discs_finished_total{result=\"failed\"}", 1},
        {"quillon_jobs_finished_total{result=\"succeeded\"}", 1},
        {"quillon_jobs_finished_total{result=\"failed\"}", 1},
        {"quillon_jobs_finished_total{result=\"cancelled\"}", 0},
        {"quillon_written_bytes_total", written},
        {"quillon_uploaded_bytes_total", 2 * 5008},
        {"quillon_disc_write_seconds_count", 1},
        {"quillon_image_creation_seconds_count", 2},
        {"quillon_login_failures_total", 1},
        {"quillon_connections_refused_total{reason=\"connection_limit\"}", 1},
        {"quillon_connections_refused_total{reason=\"configuration_error\"}", 0},
        {"quillon_writers{state=\"free\",medium=\"CD-R\"}", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(sampleValue(afterFailed, c.series), c.value) << c.series << "\n" << afterFailed.body;
    // Whatever the status pages may show, the metrics name nobody.
    EXPECT_FALSE(afterFailed.has("alice"));
    // The clients of this test connect over loopback, so this is the address a leaked peer would
    // show.
    EXPECT_FALSE(afterFailed.has("127.0.0.1"));
}

// The first order holds the one writer in its verify, the second waits in line.
TEST_F(Metrics, JobsWaitAndRunAsTheWriterLinesSay) {
    drives.control("create");
    drives.control("insert 0 CD-R");
    start();
    ProjectClient first(*daemon), second(*daemon);
    project(first, "first");
    project(second, "second");
    // The drive will stop in its verify until "release 0". This and setVerify must come before
    // burnSession, as without a verify there is nothing to hold.
    drives.control("fault 0 hold-verify");
    ASSERT_EQ(first.reply("setVerify"), "OK ");
    // Sent without waiting for the reply: the final line comes only after the release further
    // down, so reply() would wait here for good.
    first.client.send("burnSession");
    // Once the drive is in its verify, the writer is surely taken, and the second order has to
    // queue behind it.
    drives.control("await-verify 0");
    second.client.send("burnSession");
    // The page may be fetched only when the second job is known to be in the queue, which its rank
    // hint tells. A final reply before that hint means the job did not wait, and fails the test.
    std::optional<std::string> line;
    while ((line = second.client.readLine()) && *line != "HINT rank 1") ASSERT_FALSE(isFinal(*line)) << *line;

    Answer busy = metrics(*daemon);
    EXPECT_EQ(sampleValue(busy, "quillon_jobs{state=\"running\"}"), 1) << busy.body;
    EXPECT_EQ(sampleValue(busy, "quillon_jobs{state=\"waiting\"}"), 1);
    // A writer in its verify has a state of its own, while its job still counts as running.
    EXPECT_EQ(sampleValue(busy, "quillon_writers{state=\"verifying\",medium=\"CD-R\"}"), 1);
    EXPECT_EQ(sampleValue(busy, "quillon_connections_open"), 2);

    // The cancel goes out before the release; the other way round the second job could get the
    // writer and would no longer be waiting.
    second.client.send("cancel");
    // greeting() reads on to a final line, so here it collects the answer still due for
    // burnSession.
    ASSERT_EQ(second.client.greeting().back(), "ERR waiting for writer cancelled");
    drives.control("release 0");
    ASSERT_EQ(first.client.greeting().back(), "OK cdrecord success");
    Answer idle = metrics(*daemon);
    EXPECT_EQ(sampleValue(idle, "quillon_jobs{state=\"running\"}"), 0) << idle.body;
    EXPECT_EQ(sampleValue(idle, "quillon_jobs{state=\"waiting\"}"), 0);
    EXPECT_EQ(sampleValue(idle, "quillon_jobs_finished_total{result=\"succeeded\"}"), 1);
    // A job cancelled in the queue counts as cancelled and not as failed.
    EXPECT_EQ(sampleValue(idle, "quillon_jobs_finished_total{result=\"cancelled\"}"), 1);
    EXPECT_EQ(sampleValue(idle, "quillon_jobs_finished_total{result=\"failed\"}"), 0);
}

// The daemon starts in spite of the unknown setting and serves its metrics, so the problem can be
// seen there while each client is turned away.
TEST_F(Metrics, ABadSettingsLineIsAConfigurationProblemAndRefusesClients) {
    drives.control("create");
    start({{"noSuchSetting", "1"}});
    Client client(daemon->port());
    // Only the start is compared, as more text may follow it.
    ASSERT_TRUE(client.greeting().back().starts_with("ERR Server Configuration Error"));
    Answer page = metrics(*daemon);
    EXPECT_EQ(sampleValue(page, "quillon_config_problem{kind=\"settings_file\"}"), 1);
    EXPECT_EQ(sampleValue(page, "quillon_config_problem{kind=\"environment\"}"), 0);
    // The refusal of the client above is counted under its own reason, apart from
    // connection_limit.
    EXPECT_EQ(sampleValue(page, "quillon_connections_refused_total{reason=\"configuration_error\"}"), 1);
}

namespace {

// Makes a query fit for a URL: letters, digits and "_", "-", "." stay, other bytes become "%" and
// two hex digits, so a space turns into %20 and "{" into %7B.
std::string urlEncoded(const std::string& text) {
    std::string encoded;
    // Unsigned, because isalnum is undefined for negative values and a negative char would print
    // as more than two hex digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            // Room for "%", two digits and the closing null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

// A real Prometheus on a loopback port of its own, with its configuration,
// data and log in a temporary directory, scraping the daemons' metrics
// pages ten times a second.
class Prometheus {
public:
    // Writes the configuration and prepares the command line before the fork, so the child has
    // only its output to redirect before it becomes Prometheus. The constructor does not wait for
    // the server; awaitReady does.
    explicit Prometheus(const std::vector<int>& daemonPorts) : port_(freePort()) {
        std::string targets;
        for (int port : daemonPorts) targets += (targets.empty() ? "'127.0.0.1:" : ", '127.0.0.1:") + std::to_string(port) + "'";
        // Prometheus refuses a scrape time-out longer than the interval, so both are set to 100
        // ms. The spaces in these strings are YAML nesting and must stay.
        writeFile(dir.path() + "/prometheus.yml", "global:\n  scrape_interval: 100ms\n  scrape_timeout: 100ms\n"
                                                  "scrape_configs:\n  - job_name: quillon\n    static_configs:\n"
                                                  "      - targets: [" + targets + "]\n");
        ChildProgram program({"prometheus", "--config.file=" + dir.path() + "/prometheus.yml",
                              "--storage.tsdb.path=" + dir.path() + "/data",
                              "--web.listen-address=127.0.0.1:" + std::to_string(port_)});
        std::string log = dir.path() + "/log";
        pid = fork();
        if (pid == 0) {
            // Standard output and standard error both go to this file, since awaitReady looks
            // there for the start message.
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            program.exec();
        }
    }
    // Waits for the process to end, so that it no longer uses its directory when the members are
    // destroyed after this body.
    ~Prometheus() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    // Waits until it serves its API; false after the time-out.
    bool awaitReady() const {
        return eventually([&] { return readFile(dir.path() + "/log").find("Server is ready to receive web requests.") != std::string::npos; },
                          20000);
    }
    // The expression's value per instance ("127.0.0.1:PORT") now, summed over
    // the other labels.
    std::map<std::string, double> query(const std::string& expression) const {
        // Summing by instance drops the other labels, which leaves "instance" as the only one in
        // each result. The pattern below relies on that.
        Answer answer = get(port_, "/api/v1/query?query=" + urlEncoded("sum by (instance) (" + expression + ")"));
        std::map<std::string, double> values;
        static const std::regex sample(R"re(\{"metric":\{"instance":"([^"]+)"\},"value":\[[^,]+,"([^"]+)"\]\})re");
        for (std::sregex_iterator at(answer.body.begin(), answer.body.end(), sample), end; at != end; ++at)
            values[(*at)[1]] = std::stod((*at)[2]);
        return values;
    }
    std::string log() const { return readFile(dir.path() + "/log"); }

private:
    TempDir dir{"qln-prometheus"};
    int port_;
    pid_t pid = -1;
};

}  // namespace

// While one daemon's writer is held in the verify of a burn, qlnburn sends
// the next burn to the other; the scrapes show both moments, then both discs.
TEST(PrometheusScrape, SeesTwoDaemonsThroughABurnAndAnswersTheirWrittenDiscs) {
    SimulatedDrives drivesA, drivesB;
    for (SimulatedDrives* drives : {&drivesA, &drivesB}) {
        drives->control("create");
        drives->control("insert 0 CD-R");
    }
    // Declared after the drives and before Prometheus, so at the end Prometheus stops first, then
    // the daemons, then the drives.
    Daemon a(drivesA.daemonOptions({{"anonymousUse", "on"}})), b(drivesB.daemonOptions({{"anonymousUse", "on"}}));
    const std::string instanceA = "127.0.0.1:" + std::to_string(a.port()), instanceB = "127.0.0.1:" + std::to_string(b.port());
    Prometheus prometheus({a.port(), b.port()});
    ASSERT_TRUE(prometheus.awaitReady()) << prometheus.log();

    ProjectClient clientB(b);
    ASSERT_EQ(clientB.reply("newSession disc"), "OK ");
    ASSERT_EQ(clientB.putFile("readme.txt", "read me\n"), "OK file stored");
    // From here to await-verify, B's only writer gets held in a running burn, so that qlnburn
    // finds just A's writer free.
    drivesB.control("fault 0 hold-verify");
    ASSERT_EQ(clientB.reply("setVerify"), "OK ");
    clientB.client.send("burnSession");
    drivesB.control("await-verify 0");

    TempDir tree("qln-tree");
    writeFile(tree.path() + "/notes.txt", "Day one.\n");
    // B comes first in the server list, so the choice of A shows that qlnburn goes by the free
    // writer and not by the order given.
    std::string chosen = commandOutput("'" + binDir() + "/qlnburn' --server " + instanceB + "," + instanceA + " --plain burn '" +
                                       tree.path() + "'; echo \"exit $?\"");
    EXPECT_TRUE(chosen.starts_with("using " + instanceA + ": a writer for CD-R is free\n")) << chosen;
    EXPECT_TRUE(chosen.ends_with("\nexit 0\n")) << chosen;

    auto valueAt = [](const std::map<std::string, double>& values, const std::string& instance) {
        auto found = values.find(instance);
        // A missing instance gives -1 and not 0, so a daemon that has not been scraped yet cannot
        // pass for one that reports 0.
        return found == values.end() ? -1.0 : found->second;
    };
    const std::string written = "quillon_discs_finished_total{result=\"written\"}";
    auto shows = [&](const std::string& expression, double atA, double atB) {
        // Asks again until both values fit or the time is up, as a change shows only after the
        // next scrape. Both come from one answer, so they are compared as of the same moment.
        return eventually([&] {
            std::map<std::string, double> values = prometheus.query(expression);
            return valueAt(values, instanceA) == atA && valueAt(values, instanceB) == atB;
        }, 20000);
    };
    EXPECT_TRUE(shows("quillon_writers{state=\"verifying\",medium=\"CD-R\"}", 0, 1)) << prometheus.log();
    // qlnburn has finished its disc on A, while B's disc counts only once its verify is over.
    EXPECT_TRUE(shows(written, 1, 0)) << prometheus.log();

    drivesB.control("release 0");
    ASSERT_EQ(clientB.client.greeting().back(), "OK cdrecord success") << b.output();
    EXPECT_TRUE(shows(written, 1, 1)) << prometheus.log();
}
