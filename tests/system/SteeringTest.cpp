// The status page's steering form through the real daemon's web port: with
// the editor password a writer is paused and resumed; a post from another
// site's page, one without this run's token and a wrong password change
// nothing, and a wrong password waits as a failed login does.
#include "Browser.h"
#include "ProjectClient.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <regex>

using namespace qlntest;

namespace {

const std::string kPassword = "RIGHTPW";

// Every test gets a daemon of its own with two writers, so pauses, failed logins and form tokens
// do not carry over from one test to the next.
class Steering : public ::testing::Test {
protected:
    void SetUp() override {
        DaemonOptions options;
        // The delay starts at 1 ms, which keeps the tests quick and makes the delays in the log
        // predictable: 1 ms after the first failure, 2 ms after the second.
        options.settings = {{"loginFailureDelay", "1"}};
        options.drives = {"--writes CD-R:48", "--writes CD-R:48"};
        daemon = std::make_unique<Daemon>(std::move(options));
        copyWebPages(*daemon);
        // The password is stored after the daemon has started, so the tests also rely on it being
        // read when a form arrives and not only at startup.
        writeFile(daemon->dir("config") + "/password", kPassword, 0600);
    }
    int port() const { return daemon->port(); }
    // Looks the writer up in the JSON status. "[^}]*" cannot leave the writer's own object, so
    // paused(1) stays false when only writer 2 is paused, and the comma after the number keeps 1
    // from matching 10. A writer that is not listed also gives false.
    bool paused(int writer) const {
        std::string json = get(port(), "/status.json").body;
        return std::regex_search(json, std::regex("\"number\":" + std::to_string(writer) + ",[^}]*\"paused\":true"));
    }

    std::unique_ptr<Daemon> daemon;
};

}  // namespace

TEST_F(Steering, OnlyAPostFromThisServersPageWithThePasswordPausesAWriter) {
    const std::string token = "&formToken=" + formTokenOf(get(port(), "/status.html"));
    // If no token were found in the page, the string would be the bare prefix, and the cases below
    // would be refused for the wrong reason.
    ASSERT_NE(token, "&formToken=");
    // The cases run in this order on one daemon: the resume needs the pause before it, and the
    // single wrong password is what makes the logged delay 1 ms. Each refused case differs from
    // the accepted pause in one point, so the answer can be put down to that point.
    struct Case {
        std::string body;
        std::string headers;
        const char* status;
        const char* note;  // in the page that answers; "" for none
        bool paused;       // writer 2 afterwards
    } cases[] = {
        {"writer=2&action=pause&password=wrong" + token, "", "HTTP/1.0 200 OK", "Invalid password", false},
        {"writer=2&action=pause&password=" + kPassword, "", "HTTP/1.0 200 OK",
         "The form was out of date: enter the password and try again", false},
        {"writer=2&action=pause&password=" + kPassword + token, "Origin: http://evil.example\r\n", "HTTP/1.0 403 Forbidden", "",
         false},
        {"writer=3&action=pause&password=" + kPassword + token, "", "HTTP/1.0 200 OK", "No such writer", false},
        {"writer=2&action=explode&password=" + kPassword + token, "", "HTTP/1.0 200 OK", "Nothing to do", false},
        {"writer=2&action=pause&password=" + kPassword + token, "", "HTTP/1.0 200 OK", "Writer 2 paused", true},
        {"writer=2&action=resume&password=" + kPassword + token, "", "HTTP/1.0 200 OK", "Writer 2 resumed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " " + c.headers);
        Answer answer = post(port(), "/status.html", c.body, c.headers);
        EXPECT_EQ(answer.statusLine(), c.status);
        // The 403 answer has no note and is not the status page, so only its status line is
        // checked.
        if (*c.note) {
            EXPECT_TRUE(answer.has(std::string("id=\"steerNote\">") + c.note + "</p>")) << answer.body;
            EXPECT_TRUE(answer.has("<h1>Server status</h1>")) << answer.body;
        }
        EXPECT_EQ(paused(2), c.paused);
        // Writer 1 is named in no case, so it has to stay free throughout; this would catch a
        // pause applied to the wrong writer.
        EXPECT_FALSE(paused(1));
    }
    std::string log = daemon->output();
    EXPECT_NE(log.find("status page login failed from 127.0.0.1: Invalid password; answer delayed 1 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("status page post from 127.0.0.1 refused: sent from another site's page (http://evil.example)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("writer 2 paused on the status page from 127.0.0.1"), std::string::npos) << log;
}

// A wrong password here counts with the command clients' failed logins from the address.
TEST_F(Steering, AWrongPasswordWaitsLongerAfterAFailedCommandLogin) {
    addAccount(*daemon, "alice", "secret");
    ProjectClient client(*daemon);
    // This is the first failure from 127.0.0.1. The form's wrong password then is the second from
    // the same address, which raises the delay from 1 ms to 2 ms.
    EXPECT_EQ(client.reply("login alice wrong"), "ERR Invalid password.");
    const std::string token = "&formToken=" + formTokenOf(get(port(), "/status.html"));
    // The answer itself is not looked at; the delay shows in the log.
    post(port(), "/status.html", "writer=1&action=pause&password=wrong" + token);
    EXPECT_TRUE(daemon->waitForOutput("status page login failed from 127.0.0.1: Invalid password; answer delayed 2 ms"))
        << daemon->output();
}

TEST_F(Steering, ABrowserPausesAndResumesAWriterFromTheStatusPage) {
    Browser browser;
    browser.open("http://127.0.0.1:" + std::to_string(port()) + "/status.html");
    // The click posts the form and loads a new page, so the call waits for that load before the
    // results are read. The new document has fresh fields, and therefore each submit fills in the
    // writer and the password again.
    auto submit = [&](const char* action) {
        browser.evaluateAndWaitForLoad("document.querySelector('#steer select[name=writer]').value = '2';"
                                       "document.querySelector('#steer input[name=password]').value = '" + kPassword + "';"
                                       "document.querySelector('#steer button[value=" + action + "]').click();");
    };
    submit("pause");
    EXPECT_EQ(browser.evaluate("document.querySelector('#steerNote').innerText"), "Writer 2 paused");
    // Row 0 holds the headings, so index 2 is writer 2; the fourth cell shows its state.
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#writers tr')[2].cells[3].innerText"), "paused");
    EXPECT_TRUE(paused(2));
    submit("resume");
    EXPECT_EQ(browser.evaluate("document.querySelector('#steerNote').innerText"), "Writer 2 resumed");
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#writers tr')[2].cells[3].innerText"), "free");
    EXPECT_FALSE(paused(2));
}

// Anyone's job, waiting in line behind two paused writers, ends at the
// cancel button of its row; "no job" for one that has gone.
TEST_F(Steering, ABrowserCancelsAJobFromTheJobsTableWithThePassword) {
    const std::string token = "&formToken=" + formTokenOf(get(port(), "/status.html"));
    // With both writers paused the blank job below cannot start, so it stays in line long enough
    // to be cancelled.
    for (const char* writer : {"1", "2"})
        ASSERT_TRUE(post(port(), "/status.html", std::string("action=pause&writer=") + writer + "&password=" + kPassword + token)
                        .has("paused</p>"));
    addAccount(*daemon, "bob", "secret");
    ProjectClient bob(*daemon, "bob", "secret");
    bob.client.send("blank fast");
    std::optional<std::string> line = bob.client.readLine();
    ASSERT_TRUE(line && line->starts_with("HINT job ")) << line.value_or("none");
    // "HINT job " has nine characters, so "HINT job 12" would leave "12", the number the cancel
    // button carries as its value.
    std::string job = line->substr(9);
    while ((line = bob.client.readLine()) && *line != "HINT rank 1") ASSERT_FALSE(isFinal(*line)) << *line;

    Browser browser;
    browser.open("http://127.0.0.1:" + std::to_string(port()) + "/status.html");
    // The password comes from the steering form while the button stands in the jobs table, so both
    // have to be on the loaded page. The note in the page that answers tells how it went.
    auto cancel = [&](const std::string& password) {
        browser.evaluateAndWaitForLoad("document.querySelector('#steer input[name=password]').value = '" + password + "';"
                                       "document.querySelector('#jobs button[value=\"" + job + "\"]').click();");
        return browser.evaluate("document.querySelector('#steerNote').innerText").get<std::string>();
    };
    // For a look by eye: QLN_STEERING_SCREENSHOT names where to keep the page.
    if (const char* keep = std::getenv("QLN_STEERING_SCREENSHOT")) {
        browser.setScreen(1100, 1300, false);
        browser.open("http://127.0.0.1:" + std::to_string(port()) + "/status.html");
        browser.screenshot(keep);
    }
    EXPECT_EQ(cancel("wrong"), "Invalid password");
    // The job looks at its cancel with each status line: two more show it goes on waiting.
    for (int statusLines = 0; statusLines < 2 && (line = bob.client.readLine());)
        if (line->starts_with("199 ")) ++statusLines;
        else ASSERT_FALSE(isFinal(*line)) << *line;

    // The answer to the wrong password was again the status page with the job in its table, so the
    // button can be found without opening the page anew.
    EXPECT_EQ(cancel(kPassword), "Job " + job + " cancelled");
    // Status lines already on their way may come before the final reply and are skipped. A closed
    // connection ends the loop too, and then "none" is compared below.
    while ((line = bob.client.readLine()) && !isFinal(*line)) {
    }
    EXPECT_EQ(line.value_or("none"), "ERR waiting for writer cancelled");
    browser.open("http://127.0.0.1:" + std::to_string(port()) + "/status.html");
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#jobs button').length"), 0);
    // The row and its button are gone, so the form is posted directly. The token read at the start
    // still holds, as it belongs to the run of the daemon.
    EXPECT_TRUE(post(port(), "/status.html", "cancel=" + job + "&password=" + kPassword + token).has(">no job " + job + "</p>"));
    EXPECT_NE(daemon->output().find("job " + job + " cancelled on the status page from 127.0.0.1"), std::string::npos);
}

// The settings applied again, and the writer lines built anew with them,
// keep a pause; only a restart resumes the writers.
TEST_F(Steering, APauseOutlastsAReloadOfTheSettings) {
    const std::string token = "&formToken=" + formTokenOf(get(port(), "/status.html"));
    ASSERT_TRUE(post(port(), "/status.html", "action=pause&writer=1&password=" + kPassword + token).has("paused</p>"));
    // Searching from this point on keeps an earlier reload line from passing for the one the save
    // causes.
    size_t mark = daemon->output().size();
    Answer saved = editorPost(port(), "/config/options.html", "password=" + kPassword + "&organization=Burn+Lab");
    ASSERT_TRUE(saved.has("In force now.")) << saved.body;
    ASSERT_NE(daemon->output().find("reload started", mark), std::string::npos);
    EXPECT_TRUE(paused(1));
    ProjectClient client(*daemon);
    client.client.send("blank fast");
    // Both drives are alike, so getting writer 2 shows that the pause still counts when a job is
    // given a writer, not only in the status display.
    linesUntilMatch(client.client, "INFO Writer No\\. 2 .*");
    // The job has its writer and would go on with it, so it is cancelled to end the test without a
    // disc.
    client.client.send("cancel");
    EXPECT_EQ(linesUntilStart(client.client, "ERR").back(), "ERR reservation cancelled");
}
