// The settings editor through the real daemon's web port: form posts with
// the editor password, the file they write, the reload that makes them count
// once the last command client has gone, the drives' speed table, and a
// settings file mended by hand that the status page takes up.
#include "Browser.h"
#include "ProjectClient.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

using namespace qlntest;

namespace {

// Written into the daemon's password file by start() and sent in the forms' password field. It is
// letters only, so it goes unencoded into a form body and unescaped into the quoted script strings
// of the browser tests.
const std::string kPassword = "RIGHTPW";

// gtest builds a new fixture for each test, so no settings carry over from one to the next. The
// daemon pointer stays empty until start(); port(), settingsFile() and reloadedSince() dereference
// it and must come after.
class SettingsPost : public ::testing::Test {
protected:
    // The Daemon comes first because its directories are asked of it. The password is written
    // without a line end, and RefusedPostsSaveNothingAndSayWhy compares the file with kPassword
    // byte for byte.
    void start(DaemonOptions options = {}) {
        daemon = std::make_unique<Daemon>(std::move(options));
        copyWebPages(*daemon);
        writeFile(daemon->dir("config") + "/password", kPassword, 0600);
    }
    int port() const { return daemon->port(); }
    std::string settingsFile() const { return daemon->dir("config") + "/config"; }
    // Whether the daemon reads its settings again after the mark in its output.
    bool reloadedSince(size_t mark) const {
        // The search begins at the mark, so an earlier reload does not count. Take the mark before
        // the step that sets off the reload: taken after it, the line may already lie behind the
        // mark and the wait fails.
        return eventually([&] { return daemon->output().find("reload started", mark) != std::string::npos; });
    }

    // Clients and browsers that a test holds as locals are destroyed before this member, so they
    // are gone when the daemon goes.
    std::unique_ptr<Daemon> daemon;
};

TEST_F(SettingsPost, ChangeKeepsTheRestOfTheFileAndCountsOnceTheLastClientHasGone) {
    // ejectOnDone is named by neither post below, so finding it in the saved file shows that a
    // save keeps the settings it was not given.
    start(DaemonOptions{.settings = {{"ejectOnDone", "on"}}});
    // A comment, an empty line and a setting, put ahead of the daemon's own text so that
    // starts_with can check that all of it survives unchanged.
    const std::string administrators = "# Burner room, second floor\n\nCDROMs=/dev/sr9\n";
    writeFile(settingsFile(), administrators + readFile(settingsFile()));
    // This connection is what keeps the reload pending, so it has to exist before the first post.
    // The pointer lets the test close it at a chosen moment.
    auto client = std::make_unique<Client>(port());
    client->greeting();

    // The plus sign is a form's encoding of a space, so the file must hold "Burn Lab". The two
    // empty newPassword fields leave the password as it was: the next post still gets in with
    // kPassword.
    Answer answer = editorPost(port(), "/config/options.html",
                         "password=" + kPassword + "&organization=Burn+Lab&newPassword=&newPassword2=");
    EXPECT_EQ(answer.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_TRUE(answer.has("Reload config pending")) << answer.body;
    // A second save while the first is still pending; the file must end up with both values.
    editorPost(port(), "/config/server.html", "password=" + kPassword + "&anonymousUse=off");
    std::string saved = readFile(settingsFile());
    EXPECT_TRUE(saved.starts_with(administrators)) << saved;
    // The line ends on both sides make each text match a whole line, not a part of a longer one.
    for (const char* line : {"\norganization=Burn Lab\n", "\nanonymousUse=off\n", "\nejectOnDone=on\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;

    {
        // The block closes this client while the first is still connected, so its going is not the
        // last. If it lived on, client.reset() below would set off no reload.
        Client second(port());
        EXPECT_TRUE(contains(hintsOf(second.greeting()), "anonymousUse")) << "in use before the clients have gone";
    }
    size_t mark = daemon->output().size();
    client.reset();
    // Waiting here keeps the next client from connecting ahead of the reload and being greeted
    // under the old settings.
    ASSERT_TRUE(reloadedSince(mark)) << daemon->output().substr(mark);
    Client later(port());
    EXPECT_FALSE(contains(hintsOf(later.greeting()), "anonymousUse"));
    Answer overview = get(port(), "/config.html");
    EXPECT_TRUE(overview.has("<td><code>organization</code></td><td>Burn Lab</td>")) << overview.body;
    EXPECT_FALSE(overview.has("Reload config pending"));
}

TEST_F(SettingsPost, RefusedPostsSaveNothingAndSayWhy) {
    start();
    // Taken once and compared after each case, so one wrongly saved value also shows in the cases
    // that follow it.
    const std::string settings = readFile(settingsFile());
    // The note is the text as it stands in the page's HTML, which is why 12x is expected between
    // &lt; and &gt;.
    struct Case {
        const char* uri;
        std::string form;
        const char* note;
    } cases[] = {
        {"/config/server.html", "password=wrong&portNo=4000", "Invalid password"},
        {"/config/server.html", "portNo=4000", "Invalid password"},
        {"/config/password.html", "password=" + kPassword + "&newPassword=one&newPassword2=two", "Do not match"},
        {"/config/server.html", "password=" + kPassword + "&maxOpenConnections=12x", "invalid integer &lt;12x&gt;"},
        {"/config/options.html", "password=" + kPassword + "&organization=Burn%01Lab", "invalid text"},
        // A decoded line end once started a line of its own: one field set another.
        {"/config/options.html", "password=" + kPassword + "&organization=ACME%0DhttpDir=/", "invalid text"},
        {"/config/options.html", "password=" + kPassword + "&organization=ACME%0AhttpDir=/", "invalid text"},
    };
    for (const Case& c : cases) {
        Answer answer = editorPost(port(), c.uri, c.form);
        // A refusal is answered with status 200 like a save, so only the red note and the absent
        // pending message tell the two apart.
        EXPECT_EQ(answer.statusLine(), "HTTP/1.0 200 OK") << c.form;
        EXPECT_TRUE(answer.has(std::string("<font color=\"#FF0000\">") + c.note + "</font>")) << c.form << answer.body;
        EXPECT_FALSE(answer.has("Reload config pending")) << c.form;
        EXPECT_EQ(readFile(settingsFile()), settings) << c.form;
        // This counts most for the form whose two new passwords differ: neither "one" nor "two"
        // may replace the old one.
        EXPECT_EQ(readFile(daemon->dir("config") + "/password"), kPassword) << c.form;
    }
    // The refused value is forgotten: the next page shows the one in use.
    Answer next = get(port(), "/config/server.html");
    EXPECT_TRUE(next.has("name=\"maxOpenConnections\" value=\"10\"")) << next.body;
    EXPECT_FALSE(next.has("#FF0000"));
}

// Guessing once ran at 3,000 posts a second, with no wait at all.
TEST_F(SettingsPost, WrongPasswordsWaitLikeFailedCommandLoginsOfTheSameAddress) {
    // 100 is the first wait in milliseconds. The waits expected below double from there, 100, 200,
    // 400, 800, and the fifth stays at 800.
    start(DaemonOptions{.settings = {{"anonymousUse", "off"}, {"loginFailureDelay", "100"}}});
    addAccount(*daemon, "alice", "right");
    // Stays connected to the end of the test, so the save with the right password is reported as
    // pending and not as in force.
    ProjectClient commands(*daemon, 4);
    auto begin = std::chrono::steady_clock::now();
    for (const char* guess : {"guess1", "guess2"}) {
        Answer answer = editorPost(port(), "/config/server.html", std::string("password=") + guess + "&portNo=4000");
        EXPECT_TRUE(answer.has("Invalid password")) << answer.body;
    }
    // The command login fails third, between the editor's failures. Its wait of 400 ms, and the
    // 800 ms of the post after it, show that both kinds of login are counted together.
    EXPECT_EQ(commands.reply("login alice wrong"), "ERR Invalid password.");
    editorPost(port(), "/config/server.html", "password=guess3&portNo=4000");
    editorPost(port(), "/config/server.html", "password=guess4&portNo=4000");
    // The sum is 2300 ms. Only a lower bound is checked, since a busy machine may take longer but
    // can't shorten the waits.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100 + 200 + 400 + 800 + 800));
    // Five failures do not lock the address out: the right password is still accepted.
    EXPECT_TRUE(editorPost(port(), "/config/server.html", "password=" + kPassword + "&portNo=4000").has("Reload config pending"));

    std::string log = daemon->output();
    // The account part is a group without a number, so the wait is group 2 whether the line names
    // an account, as the command login's may, or not.
    std::regex failure("(settings editor login|login) failed (?:for \\w+ )?from 127\\.0\\.0\\.1: [^;]+; answer delayed ([0-9]+) ms");
    std::vector<std::string> seen;
    // The iterator refers to the text and the expression without copying them, so both have to be
    // named variables that outlive the loop.
    for (std::sregex_iterator it(log.begin(), log.end(), failure), end; it != end; ++it)
        seen.push_back((*it)[1].str() + " " + (*it)[2].str());
    // Comparing the whole list checks order and number too: the post with the right password must
    // add no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"settings editor login 100", "settings editor login 200", "login 400",
                                              "settings editor login 800", "settings editor login 800"}));
    // All four editor passwords tried begin with "guess", so this one search shows that none of
    // them was written to the log.
    EXPECT_EQ(log.find("guess"), std::string::npos);
}

// Guesses sent at once were each answered after its own wait only: forty of
// them took as long as one. The web port has no connection limit to bound them.
TEST_F(SettingsPost, GuessesSentAtOnceWaitOneAfterAnother) {
    // With 100 ms to begin with, four failures in line take 100 + 200 + 400 + 800 = 1500 ms. Waits
    // running side by side could be over after the longest, 800 ms, and the check below would
    // fail.
    start(DaemonOptions{.settings = {{"loginFailureDelay", "100"}}});
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> guessers;
    for (int guess = 0; guess < 4; ++guess)
        guessers.emplace_back([&, guess] {
            // The number is captured by value because the loop changes it while the threads run;
            // everything else outlives them and is taken by reference.
            Answer answer = editorPost(port(), "/config/server.html", "password=guess" + std::to_string(guess) + "&portNo=4000");
            EXPECT_TRUE(answer.has("Invalid password")) << answer.body;
        });
    // All four must have been answered before the clock is read, and a thread destroyed without a
    // join would end the whole program.
    for (std::thread& guesser : guessers) guesser.join();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100 + 200 + 400 + 800));
    editorPost(port(), "/config/server.html", "password=" + kPassword + "&portNo=4000");
    EXPECT_NE(readFile(settingsFile()).find("\nportNo=4000\n"), std::string::npos);
}

// Without a check, any page a logged-in administrator's browser showed could post the form.
TEST_F(SettingsPost, PostsFromAnotherSitesPageOrWithoutThisRunsTokenAreNotApplied) {
    start();
    const std::string settings = readFile(settingsFile());
    // The password is right in each post of this test, so a refusal can only come from the headers
    // or the token.
    const std::string form = "password=" + kPassword + "&organization=Other";
    // The header text brings its own line end, because it is passed on as a finished header line.
    struct Case {
        const char* headers;
        const char* status;
    } foreign[] = {
        {"Origin: http://evil.example\r\n", "HTTP/1.0 403 Forbidden"},
        {"Origin: null\r\n", "HTTP/1.0 403 Forbidden"},
        {"Referer: http://evil.example/form.html\r\n", "HTTP/1.0 403 Forbidden"},
    };
    for (const Case& c : foreign) {
        EXPECT_EQ(editorPost(port(), "/config/options.html", form, c.headers).statusLine(), c.status) << c.headers;
        EXPECT_EQ(readFile(settingsFile()), settings) << c.headers;
    }
    EXPECT_TRUE(daemon->output().find("settings post from 127.0.0.1 refused: sent from another site's page (http://evil.example)") !=
                std::string::npos);

    for (const std::string& token : {std::string(), std::string(32, '0')}) {
        // Uses post() and not editorPost(), since the test chooses the formToken itself.
        Answer stale = post(port(), "/config/options.html", form + "&formToken=" + token);
        EXPECT_TRUE(stale.has("The form was out of date")) << stale.body;
        EXPECT_FALSE(stale.has("Reload config pending"));
        EXPECT_EQ(readFile(settingsFile()), settings);
        // Its new copy carries the token that saves.
        post(port(), "/config/options.html", form + "&formToken=" + formTokenOf(stale));
        EXPECT_NE(readFile(settingsFile()).find("\norganization=Other\n"), std::string::npos);
        // Puts the old file back, so that the next round, and the post after the loop, must write
        // organization=Other themselves and can't find it left over.
        writeFile(settingsFile(), settings);
    }
    // The daemon's own address and port as origin: the check must let its own pages through, not
    // refuse every post that has the header.
    std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n";
    editorPost(port(), "/config/options.html", form, origin);
    EXPECT_NE(readFile(settingsFile()).find("\norganization=Other\n"), std::string::npos);
}

// Rows made while showUsers was on once kept the name after it was turned off.
TEST_F(SettingsPost, TurningShowUsersOffHidesTheNamesOfEveryJobShown) {
    TempDir logDir;
    // One finished job with a user and an address, written before the daemon starts so that it is
    // there as history and no burn is needed.
    writeFile(logDir.path() + "/sessions", "20240501 12:30:05 anna@10.0.0.7 00:00:10 00:00:05 1048576 CD-R OK - - - -\n");
    start(DaemonOptions{.environment = {{"LOGDIR", logDir.path()}}});
    // The name must be seen first; otherwise its absence after the change would prove nothing.
    EXPECT_TRUE(get(port(), "/status.html").has(">anna</td>"));
    // Addresses are shown only when asked for.
    for (const char* uri : {"/status.html", "/status.json"}) EXPECT_FALSE(get(port(), uri).has("10.0.0.7")) << uri;
    // No command client is connected here, so the post itself sets off the reload and the mark has
    // to come before it.
    size_t mark = daemon->output().size();
    editorPost(port(), "/config/server.html", "password=" + kPassword + "&showUsers=off");
    ASSERT_TRUE(reloadedSince(mark));
    for (const char* uri : {"/status.html", "/status.json"}) {
        Answer page = get(port(), uri);
        EXPECT_FALSE(page.has("anna")) << uri << page.body;
        EXPECT_FALSE(page.has("10.0.0.7")) << uri;
    }
    // The field stays in the JSON with the value null, so a reader of it finds the same keys with
    // showUsers on or off.
    EXPECT_TRUE(get(port(), "/status.json").has("\"user\":null"));
}

// With the editor password, httpDir=/ once made /etc/passwd readable by anyone.
TEST_F(SettingsPost, ProgramsAndDirectoriesAreShownButNotChangedOverTheWeb) {
    start();
    const std::string settings = readFile(settingsFile());
    // The file the pages name as the place for these settings; the refusals and the start-up
    // message below must name the same path.
    const std::string rootFile = daemon->dir("config") + "/config-root";
    Answer page = get(port(), "/config/directories.html");
    // The page has no input for httpDir, only its value as text and the file it is set in. The
    // posts below send the field all the same, as a form made by hand would.
    EXPECT_FALSE(page.has("name=\"httpDir\"")) << page.body;
    EXPECT_TRUE(page.has("<code>" + daemon->dir("http") + "</code><br><small>Set in <code>" + rootFile + "</code></small>"))
        << page.body;
    EXPECT_FALSE(get(port(), "/config/tools.html").has("name=\"mpg123Path\""));

    // A directory, a program, a program's arguments and the PAM switch, each sent to an editor
    // page with the right password, so the refusal is about the setting alone.
    const std::pair<const char*, const char*> forms[] = {{"/config/directories.html", "&httpDir=/"},
                                                         {"/config/tools.html", "&mpg123Path=/bin/sh"},
                                                         {"/config/tools.html", "&mkisofsArgs=-o%20/tmp/x"},
                                                         {"/config/server.html", "&PAM=on"}};
    for (const auto& [uri, form] : forms) {
        Answer answer = editorPost(port(), uri, "password=" + kPassword + form);
        EXPECT_TRUE(answer.has("set in " + rootFile + " only")) << form << answer.body;
        EXPECT_EQ(readFile(settingsFile()), settings) << form;
    }
    // With httpDir at / this path would name a file that exists, so 404 shows the web directory
    // has not moved.
    EXPECT_EQ(get(port(), "/etc/passwd").statusLine(), "HTTP/1.0 404 Not Found");

    // A line of the settings file, which the daemon's user may write, counts at start-up only.
    writeFile(settingsFile(), settings + "httpDir=/\n");
    size_t mark = daemon->output().size();
    // An ordinary, permitted save makes the daemon read the file again, now with the httpDir line
    // that was added by hand.
    editorPost(port(), "/config/server.html", "password=" + kPassword + "&showUsers=off");
    ASSERT_TRUE(reloadedSince(mark));
    EXPECT_TRUE(daemon->waitForOutput("httpDir in " + settingsFile() + " is read at start-up only; its place is " + rootFile));
    EXPECT_EQ(get(port(), "/etc/passwd").statusLine(), "HTTP/1.0 404 Not Found");
}

TEST_F(SettingsPost, PagesShowValuesAsText) {
    // The quote and the bracket would end the input's value attribute and open a script element if
    // the page wrote them out as they are.
    start(DaemonOptions{.settings = {{"organization", "\"><script>alert(1)</script>"}}});
    Answer page = get(port(), "/config/options.html");
    EXPECT_TRUE(page.has("name=\"organization\" value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"")) << page.body;
    EXPECT_FALSE(page.has("<script>"));
    // The overview prints the same value in a table cell, a second place that has to escape it.
    EXPECT_FALSE(get(port(), "/config.html").has("<script>"));
}

TEST_F(SettingsPost, SpeedTableHasEachDrivesSpeedsAndTakesANewOne) {
    start(DaemonOptions{.drives = {"--reads CD:48 --writes CD-R:48,CD-RW:24",
                                   "--reads CD:40,DVD:16 --writes CD-R:24,DVD-R:8"}});
    std::string page = get(port(), "/config/writers.html").body;
    // [\s\S] also matches line ends, which a dot does not, so a row may span several lines. The
    // lazy repeat stops at the first closing tr and keeps two rows from becoming one match.
    std::regex row("<tr><td[^>]*>([12])</td>([\\s\\S]*?)</tr>");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[2]);
    // Ends the test here if the count is wrong, since rows[0] and rows[1] are used without a check
    // below.
    ASSERT_EQ(rows.size(), 2u) << page;
    // Returns the field name without its medium type, and the selected speed. A select named
    // device.X.CD-R with 16 selected gives "device.X" and "16"; one with no selected number gives
    // "0"; no select at all gives "missing".
    auto chosen = [](const std::string& cells, const std::string& type) {
        std::smatch found;
        // The plus in DVD+R is escaped, or it would mean a repeated D. The quote right after the
        // type keeps CD from matching the CD-R field.
        std::regex select("name=\"(device\\.[^\"]+)\\." + std::regex_replace(type, std::regex("\\+"), "\\+") +
                          "\" size=\"1\">(.*?)</select>");
        if (!std::regex_search(cells, found, select)) return std::pair<std::string, std::string>{"", "missing"};
        std::smatch speed;
        // A named copy, because the match keeps iterators into the string it searched.
        std::string options = found[2];
        bool any = std::regex_search(options, speed, std::regex("<option selected value=\"(\\d+)\">"));
        return std::pair<std::string, std::string>{found[1], any ? std::string(speed[1]) : "0"};
    };
    // What each drive takes, as detection found it: the first writes no DVD-R, the second does.
    EXPECT_NE(chosen(rows[0], "CD-R").second, "0");
    EXPECT_NE(chosen(rows[0], "CD-RW").second, "0");
    EXPECT_EQ(chosen(rows[0], "DVD-R").second, "0");
    EXPECT_NE(chosen(rows[1], "DVD-R").second, "0");
    // A type the drive can't write still has its select, with "0" as the answer; "missing" would
    // mean the table lacks the cell.
    for (const std::string& cells : rows)
        for (const char* type : {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"})
            EXPECT_NE(chosen(cells, type).second, "missing") << type;

    // The drive's part of the field name is read from the page, so the test depends on no
    // particular spelling of it.
    std::string first = chosen(rows[0], "CD-R").first;
    size_t mark = daemon->output().size();
    // Only one field is sent, so the save must manage without the table's other cells.
    Answer answer = editorPost(port(), "/config/writers.html", "password=" + kPassword + "&" + first + ".CD-R=16");
    EXPECT_EQ(answer.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_NE(readFile(settingsFile()).find("\n" + first + ".CD-R=16\n"), std::string::npos) << readFile(settingsFile());
    ASSERT_TRUE(reloadedSince(mark));
    std::string after = get(port(), "/config/writers.html").body;
    std::smatch firstRow;
    // A search without an iterator finds the first row only, which is the drive that was changed.
    // The match points into the page text, so that is kept in a variable.
    ASSERT_TRUE(std::regex_search(after, firstRow, row));
    EXPECT_EQ(chosen(firstRow[2], "CD-R"), std::pair(first, std::string("16")));
}

TEST_F(SettingsPost, FileMendedByHandIsTakenUpByTheNextStatusPage) {
    // The daemon starts in spite of a value it can't take, and the status page reports the error.
    start(DaemonOptions{.settings = {{"ejectOnDone", "sometimes"}}});
    Answer broken = get(port(), "/status.html");
    EXPECT_TRUE(broken.has("Server Configuration Error")) << broken.body;
    std::string text = readFile(settingsFile());
    // 21 is the length of "ejectOnDone=sometimes". If the text were absent, find would return npos
    // and replace would throw, failing the test.
    text.replace(text.find("ejectOnDone=sometimes"), 21, "ejectOnDone=off");
    writeFile(settingsFile(), text);
    // Nothing is posted and no reload is awaited: this request itself has to notice the mended
    // file.
    Answer mended = get(port(), "/status.html");
    EXPECT_FALSE(mended.has("Server Configuration")) << mended.body;
    EXPECT_TRUE(get(port(), "/config.html").has("<td><code>ejectOnDone</code></td><td>off</td>"));
}

TEST_F(SettingsPost, BrowserFillsInAPageAndTheOverviewShowsTheNewValue) {
    start();
    Browser browser;
    const std::string site = "http://127.0.0.1:" + std::to_string(port());
    browser.open(site + "/config/options.html");
    // The click loads a new page, and the wait for it matters: read too early, the field would
    // still show the text just typed and the check would pass without a save. The brackets in the
    // value test the escaping both ways.
    browser.evaluateAndWaitForLoad("document.querySelector('input[name=organization]').value = 'Burn Lab <2>';"
                                   "document.querySelector('input[name=password]').value = '" + kPassword + "';"
                                   "document.querySelector('.write-box button').click();");
    EXPECT_EQ(browser.evaluate("document.querySelector('input[name=organization]').value"), "Burn Lab <2>");
    browser.open(site + "/config.html");
    // innerText puts a tab between the cells of a table row, hence the tab in the text looked for.
    std::string shown = browser.evaluate("document.body.innerText");
    EXPECT_NE(shown.find("organization\tBurn Lab <2>"), std::string::npos) << shown;
    browser.open(site + "/config/options.html");
    // For a look by eye: QLN_SETTINGS_SCREENSHOT names where to keep the page.
    if (const char* keep = std::getenv("QLN_SETTINGS_SCREENSHOT")) browser.screenshot(keep);
}

// A save once answered with some 200 lines of the daemon's log (uid, uname,
// every setting) and never said "saved".
TEST_F(SettingsPost, TheAnswerToASaveSaysWhatChangedAndWhenItCountsOnEveryScreenInBothLanguages) {
    start();
    const std::string site = "http://127.0.0.1:" + std::to_string(port());
    // clientConnected decides which of the two sentences is due: with a command client connected
    // the save waits for it to leave, otherwise it counts at once.
    struct Case {
        const char* language;
        int width, height;
        bool phone;
        bool clientConnected;
        const char* saved;
        const char* when;
        const char* picture;
    } cases[] = {
        {"en", 1000, 800, false, false, "Saved", "In force now.", "save-en-desktop.png"},
        {"en", 390, 844, true, true, "Saved", "In force once the last client has left (connected now: 1).", "save-en-phone.png"},
        {"de", 1000, 800, false, true, "Gespeichert", "Gilt, sobald der letzte Client gegangen ist (jetzt verbunden: 1).",
         "save-de-desktop.png"},
        {"de", 390, 844, true, false, "Gespeichert", "Gilt ab sofort.", "save-de-phone.png"},
    };
    // The report names the old value beside the new one; for an organization never set, the old
    // one reads "unknown".
    std::string before = "unknown";
    int saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        std::unique_ptr<Client> client;
        if (c.clientConnected) {
            client = std::make_unique<Client>(port());
            // Reading the greeting makes sure the daemon has taken the connection, so that the
            // answer counts one client.
            client->greeting();
        }
        Browser browser;
        // Language and screen are set before the page is opened, so that the first load already
        // has them.
        browser.setLanguages(c.language);
        browser.setScreen(c.width, c.height, c.phone);
        browser.open(site + "/config/options.html");
        // The counter gives each round a value of its own, "Burn Lab 1", "Burn Lab 2" and so on,
        // so each save is a real change.
        std::string after = "Burn Lab " + std::to_string(++saves);
        browser.evaluateAndWaitForLoad("document.querySelector('input[name=organization]').value = '" + after + "';"
                                       "document.querySelector('input[name=password]').value = '" + kPassword + "';"
                                       "document.querySelector('.write-box button').click();");
        std::string report = browser.evaluate("document.querySelector('section.saved').innerText");
        for (const std::string& text : {std::string(c.saved), std::string(c.when), std::string("organization"), before, after})
            EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
        // The log is there for whoever asks for it, out of sight until then.
        EXPECT_EQ(browser.evaluate("document.querySelector('section.saved details').open"), false);
        // textContent also returns text that is not displayed, while the innerText used below
        // leaves it out. Together they show that the log is in the page but hidden.
        EXPECT_NE(browser.evaluate("document.querySelector('section.saved pre.log').textContent").get<std::string>().find(
                      "reload started"),
                  std::string::npos);
        EXPECT_EQ(browser.evaluate("document.body.innerText.includes('reload started')"), false);
        // The page must not be wider than its window, which is hardest to keep at the phone's 390
        // pixels.
        EXPECT_EQ(browser.evaluate("document.documentElement.scrollWidth <= window.innerWidth"), true);
        // For a look by eye: QLN_SAVE_SCREENSHOTS names a directory to keep the pages in.
        if (const char* keep = std::getenv("QLN_SAVE_SCREENSHOTS")) {
            browser.screenshot(std::string(keep) + "/" + c.picture);
            // Compares pointers, not text: c refers to the array's own element, so this holds in
            // the first round only.
            if (c.picture == cases[0].picture) {
                browser.evaluate("document.querySelector('section.saved details').open = true");
                browser.screenshot(std::string(keep) + "/save-en-desktop-log-open.png");
            }
        }
        before = after;
        // The reload has to be over before the next round, which expects the value just saved as
        // the old one and counts the connected clients anew.
        if (client) {
            size_t mark = daemon->output().size();
            client.reset();
            ASSERT_TRUE(reloadedSince(mark));
        }
    }
}

}  // namespace
