// The settings editor's pages as the web layer builds them from the editor
// values: the overview of all settings in use and the drives' speed table.
#include "tests/config/ConfigFixture.h"

#include "config/Config.h"
#include "web/SettingsPages.h"

#include <regex>

using OverviewPage = ConfigFixture;

// The config is never loaded here, so apart from the one line applied the page shows the built-in
// values.
TEST_F(OverviewPage, ShowsTheSectionsWithoutUserAndGroupAndEscapesValues) {
    Config config(system());
    config.applyLine(1, "organization", "Tom & Jerry <burners>");
    std::string page = configOverviewPage(config).str();
    EXPECT_TRUE(page.starts_with("<html>\n<head><title>Quillon - <i18n>All settings in use</i18n></title></head><body>\n\n"
                                 "<h1><i18n>All settings in use</i18n></h1>\n\n"
                                 "<section>\n<h2>1. Features</h2>\n<table class=\"grid overview\">\n"
                                 "<tr><td><code>audioCDSupport</code></td><td>on</td></tr>\n"))
        << page;
    EXPECT_NE(page.find("</table>\n</section>\n<section>\n<h2>2. Server</h2>\n<table class=\"grid overview\">\n"
                        "<tr><td><code>portNo</code></td><td>12411</td></tr>\n"),
              std::string::npos);
    EXPECT_TRUE(page.ends_with("<tr><td><code>waitForCD</code></td><td>10</td></tr>\n</table>\n</section>\n</body>\n</html>\n"))
        << page;
    // The closing tag is left out of the search on purpose: any setting whose name begins with
    // user or group would be caught as well.
    EXPECT_EQ(page.find("<code>user"), std::string::npos);
    EXPECT_EQ(page.find("<code>group"), std::string::npos);
    EXPECT_NE(page.find("<td><code>organization</code></td><td>Tom &amp; Jerry &lt;burners&gt;</td>"), std::string::npos);
    // The page's markers fill those a setting carries, as where it is used.
    EXPECT_NE(page.find("<td><code>logoURL</code></td><td>http://@SERVER@:@PORT@/penguin.png</td>"), std::string::npos);
}

TEST_F(OverviewPage, ShowsTheRootSettingsAndOnlyTheToolsInUse) {
    // With simulation on, the page is expected to show the dummy writers from bin, while mkisofs
    // keeps its real path. With DVD support off, the DVD tools have no row at all. The file has to
    // be written before load() reads it.
    write(conf("config"), "simulation=on\nDVDSupport=off\n");
    Config config(system());
    config.load("");
    std::string page = configOverviewPage(config).str();
    // The value goes in unescaped, so this helper suits only values without markup characters,
    // such as these paths.
    auto row = [](const std::string& name, const std::string& value) {
        return "<tr><td><code>" + name + "</code></td><td>" + value + "</td></tr>\n";
    };
    for (const std::string& line : {row("cdrecordPath", path("bin/cdrecord-dummy")), row("cdrdaoPath", path("bin/cdrdao-dummy")),
                                    row("mkisofsPath", path("tools/mkisofs"))})
        EXPECT_NE(page.find(line), std::string::npos) << line;
    for (const char* absent : {"growisofsPath", "dvd+rw-formatPath", "dvd+rw-mediainfoPath"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
}

// Sets up two drives and three chosen speeds without any hardware. A speed belongs to a drive
// through its name: the drive's key, a dot and the medium type. The second drive has markup
// characters in both key and name, to show that the two are escaped.
class SpeedControls : public ConfigFixture {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, as system() is used right below.
        ConfigFixture::SetUp();
        config = std::make_unique<Config>(system());
        config->applyLine(1, "device.PLEXTOR_PX-W4824A-0.CD-R", "24");
        config->applyLine(2, "device.PLEXTOR_PX-W4824A-0.DVD-R", "8");
        config->applyLine(3, "device.<Odd>-1.CD", "40");
        // The drives are put in the list by hand, and their order decides the row numbers of the
        // table.
        config->devices().push_back(Device{.key = "device.PLEXTOR_PX-W4824A-0", .name = "PLEXTOR PX-W4824A 1.07"});
        config->devices().push_back(Device{.key = "device.<Odd>-1", .name = "Odd & <Drive>"});
    }

    // The speeds a selection offers and the one it shows as chosen (0: none).
    static std::pair<std::vector<int>, int> offered(const std::string& select) {
        std::vector<int> speeds;
        int chosen = 0;
        // The leading "-" option with value 0 does not match, as the pattern wants digits followed
        // by x. It therefore does not appear among the speeds, and a selection without a chosen
        // speed gives 0.
        std::regex option("<option( selected)? value=\"(\\d+)\">(\\d+)x</option>");
        for (auto it = std::sregex_iterator(select.begin(), select.end(), option); it != std::sregex_iterator(); ++it) {
            speeds.push_back(std::stoi((*it)[2]));
            // Group 1 takes part in the match only if the option is marked as selected.
            if ((*it)[1].matched) chosen = speeds.back();
        }
        return {speeds, chosen};
    }

    std::unique_ptr<Config> config;
};

TEST_F(SpeedControls, EachMediumTypeOffersTheSpeedsItCanTake) {
    // Held to the end of the test, because the selections are built from the editor's values, and
    // one of these is changed below.
    MutexGuard editor(config->settingsLock());
    const std::vector<int> upTo16 = {1, 2, 4, 6, 8, 10, 12, 16};
    std::vector<int> upTo32 = upTo16, upTo64;
    // Adds 20, 24, 28 and 32 to the eight speeds up to 16. The next loop goes on from 36 to 64,
    // which makes 20 speeds for the CD types.
    for (int s = 20; s <= 32; s += 4) upTo32.push_back(s);
    upTo64 = upTo32;
    for (int s = 36; s <= 64; s += 4) upTo64.push_back(s);
    struct Case {
        const char* type;
        std::vector<int> speeds;
        int chosen;
    } cases[] = {
        {"CD", upTo64, 0},       {"CD-R", upTo64, 24},    {"CD-RW", upTo64, 0}, {"DVD", upTo32, 0},
        {"DVD-R", upTo16, 8},    {"DVD-RW", upTo16, 0},   {"DVD+R", upTo16, 0}, {"DVD+RW", upTo16, 0},
        {"DVD-R-DL", upTo16, 0}, {"DVD+R-DL", upTo16, 0}, {"BD-R", upTo16, 0},  {"BD-RE", upTo16, 0},
    };
    // This refers to an element of the config's own list, so the list must not change while the
    // test uses it.
    const Device& drive = config->devices()[0];
    for (const Case& c : cases) {
        std::string select = speedSelect(*config, drive, c.type).str();
        EXPECT_TRUE(select.starts_with(std::string("<select name=\"device.PLEXTOR_PX-W4824A-0.") + c.type +
                                       "\" size=\"1\"><option value=\"0\">-</option>"))
            << select;
        EXPECT_TRUE(select.ends_with("</select>\n"));
        // Comparing the pair checks both the offered speeds and the chosen one. Only CD-R and
        // DVD-R were given a speed for this drive, so the other types show 0.
        EXPECT_EQ(offered(select), std::pair(c.speeds, c.chosen)) << c.type;
    }
    // The editor's value is shown, not the one in use.
    config->editorValue(config->getIndex("device.PLEXTOR_PX-W4824A-0.CD-R")) = 40;
    EXPECT_EQ(offered(speedSelect(*config, drive, "CD-R").str()).second, 40);
}

TEST_F(SpeedControls, TableHasARowPerDriveWithASelectionPerMediumType) {
    MutexGuard editor(config->settingsLock());
    std::string table = writerSpeedTable(*config).str();
    // The colour is still an i18n marker at this point: the table is built before translation,
    // which fills it in later.
    const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    EXPECT_TRUE(table.starts_with("<tr>" + cell + "1</td>" + cell + "PLEXTOR PX-W4824A 1.07</td>" + cell +
                                  "<select name=\"device.PLEXTOR_PX-W4824A-0.CD\""))
        << table;
    // The border between the two rows. Adding 5, the length of "</tr>", makes row2 begin at its
    // own "<tr>".
    size_t second = table.find("</tr><tr>");
    // Has to stop the test, as substr would throw on a position of npos plus 5 or cut the rows
    // wrongly.
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(table.ends_with("</select>\n</td></tr>"));
    std::string row2 = table.substr(second + 5);
    EXPECT_TRUE(row2.starts_with("<tr>" + cell + "2</td>" + cell + "Odd &amp; &lt;Drive&gt;</td>")) << row2;
    EXPECT_NE(row2.find("<select name=\"device.&lt;Odd&gt;-1.CD\""), std::string::npos);
    // Cut after the first selection, which is the one for CD, so that the speeds of the other
    // types are not mixed in. The 40 was set under the key with the angle brackets, so the lookup
    // uses the raw key and only the output is escaped.
    EXPECT_EQ(offered(row2.substr(0, row2.find("</select>"))).second, 40);
    for (const std::string& row : {table.substr(0, second), row2}) {
        int selects = 0;
        // Counts opening tags only, since "</select" does not contain "<select". Each row needs
        // one per medium type, and the test above lists twelve.
        for (size_t at = row.find("<select"); at != std::string::npos; at = row.find("<select", at + 1)) ++selects;
        EXPECT_EQ(selects, 12);
    }
}

// The shape of the result depends on the hint. A page alone comes back as its path, an empty hint
// as empty text, a step without an intro as a plain sentence, and an intro turns the steps into a
// list, even if there is just one.
TEST(ProblemHelp, EachHintBecomesItsSentencesLinksAndCommandBoxesEscaped) {
    // The box stands after a blank in a plain sentence but after <br> in a list item. Several
    // commands share one box, separated by <br> and a line break.
    const std::string box = "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n";
    const std::string boxEnd = "\n</td></tr></table>\n";
    struct Case {
        ProblemHint hint;
        std::string html;
    };
    const Case cases[] = {
        {{}, ""},
        {{.page = "/config/error/cdrecord.html"}, "/config/error/cdrecord.html"},
        {{.steps = {{.text = "Close all connections to Quillon!"}}}, "Close all connections to Quillon!"},
        {{.steps = {{.text = "Restart Quillon as root by", .commands = {"systemctl restart quillon.service"}}}},
         "Restart Quillon as root by " + box + "systemctl restart quillon.service" + boxEnd},
        {{.steps = {{.text = "Install a CD- or DVD-writer or try the",
                     .linkText = "simulation mode",
                     .linkTarget = "/config/general.html",
                     .afterLink = "!"}}},
         "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</a>!"},
        {{.intro = "Try one of",
          .steps = {{.text = "change", .linkText = "spoolDir", .linkTarget = "/config/directories.html"},
                    {.text = "run", .commands = {"chown quillon /var/spool/Quillon -R"}}}},
         "Try one of\n<ul>\n<li>change <a href=\"/config/directories.html\">spoolDir</a></li>\n<li>run<br>" + box +
             "chown quillon /var/spool/Quillon -R" + boxEnd + "</li></ul>"},
        {{.intro = "Try", .steps = {{.text = "run", .commands = {"chown root:cdwriters /usr/bin/x", "chmod 4750 /usr/bin/x"}}}},
         "Try\n<ul>\n<li>run<br>" + box + "chown root:cdwriters /usr/bin/x<br>\nchmod 4750 /usr/bin/x" + boxEnd + "</li></ul>"},
        // Paths and names come from the settings: nothing in them is markup.
        {{.intro = "Try", .steps = {{.text = "run", .commands = {"chown <b>me</b> /tmp/a&b"}}}},
         "Try\n<ul>\n<li>run<br>" + box + "chown &lt;b&gt;me&lt;/b&gt; /tmp/a&amp;b" + boxEnd + "</li></ul>"},
        {{.steps = {{.text = "Add \"hdc=ide-scsi\" to your kernel boot parameters!"}}},
         "Add &quot;hdc=ide-scsi&quot; to your kernel boot parameters!"},
        {{.steps = {{.text = "try", .linkText = "<x>", .linkTarget = "/a\"b"}}}, "try <a href=\"/a&quot;b\">&lt;x&gt;</a>"},
    };
    // The whole text is compared, so blanks count too: one stands between text and link, none
    // before afterLink, as in "simulation mode</a>!".
    for (const Case& c : cases) EXPECT_EQ(problemHintHtml(c.hint).str(), c.html);
}
