/*
 * Holds the manual page's source against the table of settings that the program itself builds.
 * Both tests read the page from the source tree, build a Config on the fixture's system() without
 * calling load(), and walk its items by index. One looks for the root settings in their own
 * section, the other compares type and default of each item.
 */
#include "ConfigFixture.h"

#include <filesystem>

namespace {

std::string manPageSource() {
    // Three steps up from tests/config/ManPageTest.cpp reach the top of the tree, so moving this
    // test to another depth breaks the path.
    auto top = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return readFile((top / "share/man/Quillon-config.5.scd").string());
}

const char* typeWord(const ConfigValue& value) {
    if (std::holds_alternative<bool>(value)) return "flag";
    if (std::holds_alternative<int>(value)) return "number";
    return "text";
}

}  // namespace

using ManPageTest = ConfigFixture;

TEST_F(ManPageTest, TheRootSettingsFileListsEveryRootSetting) {
    std::string page = manPageSource();
    size_t begin = page.find("# THE ROOT SETTINGS FILE");
    ASSERT_NE(begin, std::string::npos);
    // When no heading follows, find() gives npos and the length is still huge, so substr() takes
    // the rest of the page.
    std::string section = page.substr(begin, page.find("\n# ", begin + 1) - begin);
    Config config(system());
    for (int i = 0; i < config.itemCount(); ++i) {
        std::string name = config.item(i).name.str();
        if (isRootSetting(name)) {
            EXPECT_NE(section.find("*" + name + "*"), std::string::npos) << name;
        }
    }
}

// An administrator reads the page, not the code: a key added or a default
// changed without the page is a fault of the page.
TEST_F(ManPageTest, EveryKeyIsDocumentedWithItsTypeAndDefault) {
    std::string page = manPageSource();
    ASSERT_FALSE(page.empty());
    Config config(system());
    for (int i = 0; i < config.itemCount(); ++i) {
        const ConfigItem& item = config.item(i);
        std::string name = item.name.str();
        size_t at = page.find("\n*" + name + "* (");
        if (at == std::string::npos) {
            ADD_FAILURE() << name << " is not documented";
            continue;
        }
        // The 5 counts the newline and star before the name and the star, blank and bracket after
        // it.
        size_t begin = at + name.size() + 5;
        std::string head = page.substr(begin, page.find('\n', begin) - begin);
        std::string type = typeWord(item.defaultValue);
        ASSERT_TRUE(head.starts_with(type + ", default ")) << name << ": " << head;
        // The 10 is the length of ", default ": a head of "number, default 10)" leaves "10)",
        // whose bracket is cut off below before comparing.
        std::string documented = head.substr(type.size() + 10);
        if (documented.find(" when ") != std::string::npos) continue;  // found at start-up
        std::string actual = valueText(item.defaultValue).str();
        if (type != "text") {
            EXPECT_EQ(documented.substr(0, documented.size() - 1), actual) << name;
        } else if (documented == "empty)") {
            EXPECT_EQ(actual, "") << name;
        } else if (documented.starts_with("\"")) {
            EXPECT_EQ(documented, "\"" + actual + "\")") << name;
        }
    }
}
