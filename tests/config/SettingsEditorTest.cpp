/*
 * Checks how settings files are produced and how the web form changes them. writeSettings() gives
 * the text of a new file from a Config, while saveSettingsFile() brings the existing file up to
 * date with the items' loaded values and keeps its other lines. applySettingsForm() checks a
 * posted form, saves the file and marks a reload as pending. Active values change at the next
 * load(), so several tests load the saved file again to see that the reader accepts it.
 */
#include "ConfigFixture.h"

#include "config/SettingsEditor.h"
#include "foundation/Log.h"

namespace {

ConfigItem& itemOf(Config& config, const char* name) { return config.item(config.getIndex(name)); }

// The text begins with the line break after the opening bracket, which is part of what is
// compared. Sections 3 and 6 are absent and the others keep their numbers. An address for error
// mail that is not set appears as a commented example.
const char* const kDefaultSettings = R"(
# 1. Features

audioCDSupport=on
cdrdao=off
copySupport=on
imageOnTheFly=on
laser=on
MP3decoding=off
simulation=off
useUTF8=off
verify=2

# 2. Server

group=quillond
user=quillond
portNo=12411
statusPortNo=0
maxOpenConnections=10

# 4. Cache

maxMBytesInSpoolDir=4000
maxMBytesPerSession=800
maxOpenSessions=3
reservedMBytes=100

# 5. CD-ROM(s) and CD-writer(s)

defaultSpeed=8
maxSpeed=8
useBurnFree=on

# 7. Options

anonymousUse=on
debug=
ejectOnDone=on
ejectOnReservation=on
#eMailOnError=admin@example.com
footerLink=
logLevel=1
logoURL=http://@SERVER@:@PORT@/penguin.png
maxCopies=10
organization=unknown
removeSessions=off
showUsers=on
waitForCD=10
)";

}  // namespace

using WriteSettingsTest = ConfigFixture;

// Directories and programs are the root settings file's.
TEST_F(WriteSettingsTest, WritesTheSectionsOfAFirstStartWithoutRootSettings) {
    Config config(system());
    EXPECT_EQ(writeSettings(config).str(), kDefaultSettings);
}

TEST_F(WriteSettingsTest, TakesDirectSettingsCopiesAndToolPathsRatherThanItems) {
    write(conf("config"), "eMailOnError=burner@example.org\nmaxCopies=3\nsimulation=on\nDVDSupport=off\nmaxMBytesInSpoolDir=900\n");
    Config config(system());
    config.load("");
    // The file does not set useUTF8: the "on" expected below comes from this call.
    config.setMkisofsWithUTF8(true);
    // Copies are taken at the end of a read: a later change of the item does not show.
    itemOf(config, "maxMBytesInSpoolDir").activeValue = 1;
    std::string text = writeSettings(config).str();
    for (const char* line : {"eMailOnError=burner@example.org\n", "maxCopies=3\n", "useUTF8=on\n", "maxMBytesInSpoolDir=900\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The commented example gives way to the address that was set.
    EXPECT_EQ(text.find("#eMailOnError"), std::string::npos);

}

using SaveSettingsTest = ConfigFixture;

TEST_F(SaveSettingsTest, RewritesOnlyTheLinesOfChangedItemsAndKeepsTheRest) {
    write(conf("config"),
          "# Burner room\n"
          "cdrdaoArgs=--keep-me\n"
          "cdrdao=off\n"
          "ejectOnDone = on\n"
          "#logoURL=http://old/logo.png\n"
          "user=burner\n"
          "device.Plextor-0.CD=32\n"
          "device.Plextor-0.DVD-R=4\n"
          "device.Plextor-0.CD-R=24\n"
          "gracetime=5\n"
          "portNo");
    Config config(system());
    config.load("");
    ASSERT_EQ(config.statusLevel(), 0) << config.statusText().str();
    itemOf(config, "device.Plextor-0.CD").loadedValue = 0;
    itemOf(config, "device.Plextor-0.DVD-R").loadedValue = 0;
    itemOf(config, "device.Plextor-0.CD-R").loadedValue = 16;
    itemOf(config, "cdrdao").loadedValue = true;
    itemOf(config, "ejectOnDone").loadedValue = false;
    itemOf(config, "logoURL").loadedValue = String("http://new/logo.png");
    itemOf(config, "CSSFile").loadedValue = String("/burners.css");
    // A root setting's line of an older file stays as the administrator wrote it.
    itemOf(config, "cdrdaoArgs").loadedValue = String("--changed");
    itemOf(config, "mkisofsArgs").loadedValue = String("-r");
    // Changed here but kept out of the file: gracetime stays at the 5 that was written there, and
    // the password is not added at all.
    itemOf(config, "gracetime").loadedValue = 2;
    itemOf(config, "password").loadedValue = String("NEVERSAVED");
    itemOf(config, "portNo").loadedValue = 2000;

    saveSettingsFile(config);
    // Changed lines are rewritten where they stand and without blanks, settings new to the file
    // follow after the last line, and drive lines are taken out of their places and put at the
    // end. Of the speeds set to 0, the CD one is written as 0 while the DVD-R one loses its line.
    EXPECT_EQ(readFile(conf("config")),
              "# Burner room\n"
              "cdrdaoArgs=--keep-me\n"
              "cdrdao=on\n"
              "ejectOnDone=off\n"
              "logoURL=http://new/logo.png\n"
              "user=burner\n"
              "gracetime=5\n"
              "portNo=2000\n"
              "CSSFile=/burners.css\n"
              "device.Plextor-0.CD=0\n"
              "device.Plextor-0.CD-R=16\n");
}

// The reader takes a key after blanks and in any case; a save that missed
// such a line would add a second one, which the next read refuses.
TEST_F(SaveSettingsTest, FindsTheLinesOfItemsAsTheReaderSeesThem) {
    // The first three lines use leading blanks, another case, a blank as separator and a comment
    // sign; the save finds them all and writes the names in their own spelling. The last line
    // merely mentions CSSFile, so it stays and the setting gets a line of its own.
    write(conf("config"), "  PORTNO = 2000\n\tejectondone off\n#LOGOURL=http://old/logo.png\n# CSSFile is left alone\n");
    Config config(system());
    config.load("");
    ASSERT_EQ(config.statusLevel(), 0) << config.statusText().str();
    itemOf(config, "portNo").loadedValue = 3000;
    itemOf(config, "ejectOnDone").loadedValue = true;
    itemOf(config, "logoURL").loadedValue = String("http://new/logo.png");
    itemOf(config, "CSSFile").loadedValue = String("/burners.css");

    saveSettingsFile(config);
    EXPECT_EQ(readFile(conf("config")),
              "portNo=3000\nejectOnDone=on\nlogoURL=http://new/logo.png\n# CSSFile is left alone\nCSSFile=/burners.css\n");
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.getActiveInt("portNo"), 3000);
}

// A repeated drive line is refused by the reader; left behind when the first
// one moves to the end, it would be read first next time.
TEST_F(SaveSettingsTest, KeepsOneLinePerDriveKey) {
    // The third line has no value and the last one spells the drive in lower case; both count as
    // repeats of the first, whose 24 is the value in force. No item is changed, yet the save still
    // moves the drive line to the end and writes the key once.
    write(conf("config"), "device.Plextor-0.CD-R=24\nportNo=2000\ndevice.Plextor-0.CD-R=\ndevice.plextor-0.CD-R=48\n");
    Config config(system());
    config.load("");
    ASSERT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
    saveSettingsFile(config);
    EXPECT_EQ(readFile(conf("config")), "portNo=2000\ndevice.Plextor-0.CD-R=24\n");
    config.load("");
    EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
    EXPECT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
}

// The reader takes a line only up to a NUL character, and a line longer
// than one read as several: a repeated drive key hidden there for the save
// would be read first after it.
TEST_F(SaveSettingsTest, CutsLinesAsTheReaderDoes) {
    struct Case {
        const char* name;
        std::string file;
        std::string saved;
    };
    const std::string comment(1023, '#');
    // The length 51 is given because a plain literal would be cut at the NUL: 25 characters for
    // the first line, 21 for the key, the NUL and 4 more. In the other case the reader takes 1023
    // characters as one line, so the key behind the 1023 signs starts a line of its own. The save
    // drops that repeat, and as no line end follows the signs, the kept drive line comes right
    // after them and is again read separately.
    const Case cases[] = {
        {"NUL", std::string("device.Plextor-0.CD-R=24\ndevice.Plextor-0.CD-R\0=48\n", 51), "device.Plextor-0.CD-R=24\n"},
        {"long line", "device.Plextor-0.CD-R=24\n" + comment + "device.Plextor-0.CD-R=48\n",
         comment + "device.Plextor-0.CD-R=24\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(conf("config"), c.file);
        Config config(system());
        config.load("");
        ASSERT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
        saveSettingsFile(config);
        EXPECT_EQ(readFile(conf("config")), c.saved);
        config.load("");
        EXPECT_EQ(config.statusLevel(), 0) << config.statusText().str();
        EXPECT_EQ(config.getActiveInt("device.Plextor-0.CD-R"), 24);
    }
}

TEST_F(SaveSettingsTest, FailsWhenTheFileCannotBeRead) {
    // This test writes no config file, so the save has nothing to rewrite and has to fail rather
    // than start a new one.
    Config config(system());
    EXPECT_EQ(messageOf([&] { saveSettingsFile(config); }), "Cannot open " + conf("config"));
}

// Gives each test a loaded Config with two settings in its file and a known password. The helpers
// take the settings lock themselves and release it on return, also when a form is refused with an
// exception, so a test can ask for the note right after a refusal.
class SettingsFormTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        write(conf("password"), "RIGHTPW");
        write(conf("config"), "ejectOnDone=on\nportNo=2000\n");
        config = std::make_unique<Config>(system());
        config->load("");
        ASSERT_EQ(config->statusLevel(), 0);
        // As the reload leaves it: the editor starts from the values read.
        MutexGuard editor(config->settingsLock());
        config->discardEdits();
    }

    // The editor's values and notes, under the lock as the web pages take them.
    SavedSettings apply(const std::string& form) {
        Config& edited = *config;
        MutexGuard editor(edited.settingsLock());
        return applySettingsForm(edited, form);
    }
    ConfigValue editorValueOf(const char* name) {
        Config& edited = *config;
        MutexGuard editor(edited.settingsLock());
        return edited.editorValue(edited.getIndex(name));
    }
    std::string editorNoteOf(const char* name) {
        Config& edited = *config;
        MutexGuard editor(edited.settingsLock());
        return edited.editorNote(edited.getIndex(name)).str();
    }

    std::unique_ptr<Config> config;
};

TEST_F(SettingsFormTest, RightPasswordSavesTheFileButLeavesActiveValuesForTheReload) {
    // Sends a changed flag, a number with blanks around "=", a value equal to the default, an
    // unknown name and an empty pair for a new password. The first two reach the file and the rest
    // are passed over without an error.
    SavedSettings saved = apply(
        "password=RIGHTPW\nejectOnDone=off\nportNo = 3000\nmaxCopies=10\nnoSuchSetting=1\nnewPassword=\nnewPassword2=\n");
    // What changed, as the file had it and has it now; a value sent unchanged is no change.
    std::vector<std::string> changes;
    for (const SettingChange& change : saved.changes)
        changes.push_back(change.name.str() + ": " + change.before.str() + " -> " + change.after.str());
    EXPECT_EQ(changes, (std::vector<std::string>{"ejectOnDone: on -> off", "portNo: 2000 -> 3000"}));
    EXPECT_FALSE(saved.newPassword);
    EXPECT_EQ(readFile(conf("config")), "ejectOnDone=off\nportNo=3000\n");
    // The post changes the file, but the values in force wait for load(), which is what the status
    // of 95 announces.
    EXPECT_EQ(config->getActiveInt("portNo"), 2000);
    EXPECT_TRUE(config->getActiveBoolean("ejectOnDone"));
    EXPECT_EQ(config->statusLevel(), 95);
    EXPECT_EQ(config->statusText(), String("Reload config pending"));
    EXPECT_EQ(config->statusHint(), ProblemHint({.steps = {{.text = "Close all connections to Quillon!"}}}));
    EXPECT_EQ(readFile(conf("password")), "RIGHTPW");
    config->load("");
    EXPECT_EQ(config->getActiveInt("portNo"), 3000);
}

TEST_F(SettingsFormTest, RefusedPostsSaveNothing) {
    struct Case {
        std::string form;
        std::string failure;
        std::string note;
    };
    // The last two cases fail on another setting, so the password's own note has to stay empty.
    // Forms with a valid ejectOnDone=off beside the fault show that nothing of a refused post is
    // kept.
    const Case cases[] = {
        {"password=wrong\nejectOnDone=off\n", "Invalid password", "Invalid password"},
        {"ejectOnDone=off\n", "Invalid password", "Invalid password"},
        {"password=RIGHTPW\nejectOnDone=off\nnewPassword=one\nnewPassword2=two\n", "Do not match", "Do not match"},
        {"password=RIGHTPW\nnewPassword=one\n", "Do not match", "Do not match"},
        {"password=RIGHTPW\nejectOnDone=sometimes\n", "invalid boolean", ""},
        {"password=RIGHTPW\nportNo=12x\n", "invalid integer <12x>", ""},
    };
    for (const Case& c : cases) {
        {
            // The note of the case before would otherwise still be there, and the cases that
            // expect none would fail.
            MutexGuard editor(config->settingsLock());
            config->editorNote(config->getIndex("password")) = String();
        }
        EXPECT_EQ(messageOf([&] { apply(c.form); }), c.failure) << c.form;
        EXPECT_EQ(editorNoteOf("password"), c.note) << c.form;
        EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=2000\n");
        EXPECT_EQ(readFile(conf("password")), "RIGHTPW");
        EXPECT_EQ(itemOf(*config, "ejectOnDone").loadedValue, ConfigValue(true));
        EXPECT_EQ(config->statusLevel(), 0);
    }
}

// With the editor password, httpDir=/ once served the whole disk and a tool
// path ran an uploaded script.
TEST_F(SettingsFormTest, RootSettingsAreRefusedEvenWithThePassword) {
    // Names are matched in any case here too, and the portNo=3000 before the tool path must not be
    // saved on its own.
    for (const char* form : {"password=RIGHTPW\nhttpDir=/\n", "password=RIGHTPW\nportNo=3000\nmpg123Path=/srv/spool/run.sh\n",
                             "password=RIGHTPW\nMKISOFSARGS=-o /etc/passwd\n", "password=RIGHTPW\nPAM=on\n"}) {
        EXPECT_EQ(messageOf([&] { apply(form); }), "set in " + conf("config-root") + " only") << form;
        EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=2000\n") << form;
        EXPECT_EQ(config->statusLevel(), 0);
    }
    // Left by the last form of the loop: the note lies on the setting that was refused, not on the
    // password.
    EXPECT_EQ(editorNoteOf("PAM"), "set in " + conf("config-root") + " only");
}

TEST_F(SettingsFormTest, EveryPostMustCarryThePasswordItself) {
    apply("password=RIGHTPW\nportNo=3000\n");
    // The password entered for the post before is no pass for this one.
    EXPECT_EQ(messageOf([&] { apply("portNo=4000\n"); }), "Invalid password");
    EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=3000\n");
}

TEST_F(SettingsFormTest, NoEnteredTextMatchesAMissingPassword) {
    // The file goes after SetUp() has loaded the settings. An empty entry must not match the
    // password that is no longer there.
    std::filesystem::remove(conf("password"));
    EXPECT_EQ(messageOf([&] { apply("password=\nejectOnDone=off\n"); }), "Invalid password");
}

TEST_F(SettingsFormTest, NewPasswordIsStoredAsASaltedHashThatOpensTheNextPost) {
    EXPECT_TRUE(apply("password=RIGHTPW\nnewPassword=Better one\nnewPassword2=Better one\n").newPassword);
    std::string stored = readFile(conf("password"));
    EXPECT_TRUE(stored.starts_with("$")) << stored;
    EXPECT_EQ(stored.find("Better"), std::string::npos);
    EXPECT_EQ(mode(conf("password")), 0600);
    EXPECT_EQ(editorValueOf("password"), ConfigValue(String("Better one")));
    EXPECT_EQ(readFile(conf("config")).find("Better"), std::string::npos);

    // The stored hash is tried as a password too: the text of the file must not be accepted as the
    // entry.
    for (const std::string& old : {std::string("RIGHTPW"), stored})
        EXPECT_EQ(messageOf([&] { apply("password=" + old + "\nportNo=3000\n"); }), "Invalid password")
            << old;
    apply("password=Better one\nportNo=3000\n");
    EXPECT_EQ(config->getIndex("portNo") >= 0 && readFile(conf("config")).find("portNo=3000") != std::string::npos, true);
}

TEST_F(SettingsFormTest, ValuesThatWouldBreakTheFileAreRefusedWithANoteOnTheirSetting) {
    struct Case {
        std::string form;
        const char* item;
        std::string failure;
    };
    // A case without an item is one that is accepted: the carriage return ends organization, and
    // portNo=1 is read as the next field. The length limit counts the name: "logoURL=" has 8
    // characters, so 1015 more make 1023 and are refused, while 1014 make 1022, which with the
    // line end fills the 1023 that the reader takes at once.
    const Case cases[] = {
        {"password=RIGHTPW\norganization=Burners\rportNo=1\n", nullptr, ""},  // a line end ends the value
        {"password=RIGHTPW\norganization=Bur\x01ners\n", "organization", "invalid text"},
        {"password=RIGHTPW\nlogoURL=" + std::string(1015, 'r') + "\n", "logoURL", "text too long"},
        {"password=RIGHTPW\nportNo=12x\n", "portNo", "invalid integer <12x>"},
    };
    for (const Case& c : cases) {
        if (!c.item) {
            apply(c.form);
            EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=1\norganization=Burners\n");
            // The accepted post has changed the file, and the cases after it expect the starting
            // text.
            write(conf("config"), "ejectOnDone=on\nportNo=2000\n");
            continue;
        }
        EXPECT_EQ(messageOf([&] { apply(c.form); }), c.failure);
        EXPECT_EQ(editorNoteOf(c.item), c.failure);
        EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=2000\n");
    }
    // The longest value a settings line holds still goes in.
    apply("password=RIGHTPW\nlogoURL=" + std::string(1014, 'r') + "\n");
    config->load("");
    EXPECT_EQ(config->statusLevel(), 0) << config->statusText().str();
    EXPECT_EQ(config->getActiveValue("logoURL").length(), 1014);
}

// The reader takes blanks and "=" around a value for the separator and the
// line's end: the editor keeps a value as the file will give it back.
TEST_F(SettingsFormTest, ValuesAreTakenAsTheFileReadsThemBack) {
    // The blanks and the second "=" before Burners go with the separator, the tab and blank after
    // it with the line's end. A logoURL of one blank becomes an empty value, which is still saved
    // as a line of its own.
    apply("password=RIGHTPW\norganization=  = Burners\t \nlogoURL= \nportNo= 3000 \n");
    EXPECT_EQ(valueText(editorValueOf("organization")), "Burners");
    // New lines do not follow the order of the form, where organization came first.
    EXPECT_EQ(readFile(conf("config")), "ejectOnDone=on\nportNo=3000\nlogoURL=\norganization=Burners\n");
    config->load("");
    EXPECT_EQ(config->statusLevel(), 0) << config->statusText().str();
    EXPECT_EQ(config->getActiveValue("organization"), "Burners");
    EXPECT_EQ(config->getActiveValue("logoURL"), "");
}

TEST_F(SettingsFormTest, ThePostIsLoggedWithoutItsPasswords) {
    theLog().openLog(true);
    theLog().setSettings({1, false, "POST password"});
    testing::internal::CaptureStdout();
    apply("password=RIGHTPW\nnewPassword=NEWSECRET\nnewPassword2=NEWSECRET\nejectOnDone=off\n");
    std::string logged = testing::internal::GetCapturedStdout();
    theLog().setSettings({0, false, ""});
    // Without this the two checks below would pass on an empty log as well.
    EXPECT_NE(logged.find("ejectOnDone=off"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("RIGHTPW"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("NEWSECRET"), std::string::npos) << logged;
}
