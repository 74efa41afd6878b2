/*
 * Compares the typed settings snapshot with the table of configuration items. Apart from the
 * editor's password, each item has to fill a field of its own, and a load has to publish a new
 * snapshot, including values derived from what was read, while one held from before stays as it
 * was. The helpers turn the pointer variant of a binding into an address or a ConfigValue, so that
 * fields of different types can be compared. A last test covers the splitting of the administrator
 * list.
 */
#include "ConfigFixture.h"

#include <set>

namespace {

const void* addressOf(const SettingField& field) {
    // The return type is spelled out because std::visit needs the same type for each kind of
    // pointer in the variant.
    return std::visit([](auto* pointer) -> const void* { return pointer; }, field);
}

// The field's value as the item's kind of value, for comparing.
ConfigValue valueOf(const SettingField& field) {
    return std::visit([](auto* pointer) -> ConfigValue { return *pointer; }, field);
}

// A value of the item's type that no other item of the table gets.
ConfigValue distinctValue(const ConfigItem& item, int index) {
    // A flag has only two values, so it gets the opposite of its present one. Numbers count up
    // from 1000, so item 12 gets 1012, and texts carry the item's name.
    if (const bool* flag = std::get_if<bool>(&item.activeValue)) return !*flag;
    if (std::holds_alternative<int>(item.activeValue)) return 1000 + index;
    return "value of " + item.name;
}

}  // namespace

using SettingsSnapshot = ConfigFixture;

TEST_F(SettingsSnapshot, EveryKeyFillsAFieldOfItsOwnWithItsDefault) {
    Config config(system());
    // A copy, because the published snapshot is const. All bindings are applied to this one
    // object, so equal addresses mean that two keys share a field.
    Settings settings = *config.settings();
    std::set<std::string> bound;
    std::set<const void*> fields;
    for (const SettingBinding& binding : settingBindings()) {
        SCOPED_TRACE(binding.key);
        int index = config.findIndex(binding.key);
        // The index is used to reach the item below, so a missing key has to end the test here.
        ASSERT_GE(index, 0) << "no such key";
        EXPECT_TRUE(bound.insert(binding.key).second) << "bound twice";
        SettingField field = binding.field(settings);
        EXPECT_TRUE(fields.insert(addressOf(field)).second) << "shares its field";
        EXPECT_EQ(valueOf(field), config.item(index).defaultValue);
    }
    // The other direction: an item added to the table without a binding is found here.
    for (int i = 0; i < config.itemCount(); ++i) {
        const String& name = config.item(i).name;
        // The editor's password field is a form field, never a setting anyone reads.
        if (name == "password") continue;
        EXPECT_TRUE(bound.contains(name.str())) << name.str() << " lands in no field";
    }

    // Each field follows its own key.
    for (int i = 0; i < config.itemCount(); ++i) config.item(i).activeValue = distinctValue(config.item(i), i);
    // The active values were changed directly and not by a read, so a new snapshot has to be
    // published before the fields can show them.
    config.publishSettings();
    Settings changed = *config.settings();
    for (const SettingBinding& binding : settingBindings())
        EXPECT_EQ(valueOf(binding.field(changed)), config.item(config.getIndex(binding.key)).activeValue) << binding.key;
}

TEST_F(SettingsSnapshot, TakesTheReadValuesAndWhatTheyImplyAtTheEndOfALoad) {
    write(conf("config"),
          "portNo = 2000\n"
          "simulation = on\n"
          "gracetime = 9\n"
          "waitForCD = 7\n");
    Config config(system());
    std::shared_ptr<const Settings> before = config.settings();
    config.load("");
    std::shared_ptr<const Settings> after = config.settings();

    EXPECT_EQ(before->server.portNo, 12411) << "a held snapshot keeps its values";
    EXPECT_EQ(after->server.portNo, 2000);
    EXPECT_EQ(after->burn.waitForCD, 7);
    EXPECT_TRUE(after->burn.simulation);
    // The flag compares values: a line that repeats the built-in number does not count as a
    // change.
    EXPECT_FALSE(after->burn.gracetimeChanged) << "9 is the built-in gracetime";
    // Simulation runs the dummy programs where there are some, and always the image tool copy.
    EXPECT_EQ(after->tools.run.cdrecord, after->tools.cdrecordSimulationPath);
    EXPECT_EQ(after->tools.run.growisofs, after->tools.growisofsSimulationPath);
    EXPECT_EQ(after->tools.run.mkisofs, after->tools.mkisofsInternalPath);
    EXPECT_EQ(after->tools.run.rootGate, after->tools.rootGatePath);
    EXPECT_FALSE(after->tools.dvdRwMediainfoConfigured);
    EXPECT_EQ(after->dirs.configFile.str(), conf("config"));
    EXPECT_EQ(after->dirs.builtInExportDir, config.getDefaultValue("exportDir"));

    // The simulation line is gone, so the real programs have to come back. The program path stands
    // in the main file and still counts, because load reads as at start-up.
    write(conf("config"), "gracetime = 2\ndvd+rw-mediainfoPath = /opt/mediainfo\n");
    config.load("");
    EXPECT_TRUE(config.settings()->burn.gracetimeChanged);
    EXPECT_TRUE(config.settings()->tools.dvdRwMediainfoConfigured);
    EXPECT_EQ(config.settings()->tools.run.cdrecord, config.settings()->tools.cdrecordInternalPath);
    // This snapshot outlives a load whose file no longer sets portNo.
    EXPECT_EQ(after->server.portNo, 2000);
}

// The list is split and each name compared whole, so a part of a name or two names joined by a
// comma do not match. An empty name is refused even where a lone comma leaves nothing but empty
// pieces.
TEST(AdministratorNames, AreWholeNamesOfTheListSplitAtCommasAndBlanks) {
    struct Case {
        const char* adminUsers;
        const char* name;
        bool administrator;
    } cases[] = {
        {"alice", "alice", true},
        {"alice, bob", "bob", true},
        {"alice,bob\tcarol", "carol", true},
        {" alice ", "alice", true},
        {"alice", "Alice", false},  // login names are exact
        {"alice", "ali", false},
        {"alice", "alice,bob", false},
        {"alicebob", "alice", false},
        {"", "", false},
        {",", "", false},
    };
    for (const Case& c : cases) {
        AccountSettings accounts;
        accounts.adminUsers = c.adminUsers;
        EXPECT_EQ(accounts.isAdministrator(c.name), c.administrator) << '"' << c.adminUsers << "\" " << c.name;
    }
}
