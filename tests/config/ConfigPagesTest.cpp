// The shipped configuration pages against the settings table: every setting
// the settings file can hold has a control on some page, and every control
// names a setting (a misspelt one would stay in the page as a comment).
#include "ConfigFixture.h"

#include "tests/common/Files.h"

#include <filesystem>
#include <regex>
#include <set>

namespace {

const std::string kPages = std::string(QLN_SOURCE_DIR) + "/share/http/config";

// The markers of all pages and includes: "<!-- NAME -->" without the blanks.
std::set<std::string> markers() {
    std::set<std::string> found;
    std::regex marker("<!-- ([^ ]+) -->");
    for (const auto& entry : std::filesystem::directory_iterator(kPages)) {
        std::string text = qlntest::readFile(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it)
            found.insert((*it)[1]);
    }
    return found;
}

using ConfigPages = ConfigFixture;

TEST_F(ConfigPages, EverySettingOfTheFileHasAControl) {
    Config config(system());
    std::set<std::string> found = markers();
    for (int i = 0; i < config.itemCount(); ++i) {
        std::string name = config.item(i).name.str();
        // The password has its own field; gracetime is found out, never kept in the file.
        if (name == "password" || name == "gracetime") continue;
        EXPECT_TRUE(found.contains(name) || found.contains("SELECT" + name)) << name;
    }
    // The drives' speeds are the table's selections.
    EXPECT_TRUE(found.contains("writers"));
}

TEST_F(ConfigPages, EveryMarkerNamesASettingOrAnInclude) {
    Config config(system());
    const std::set<std::string> includes = {"menu", "writeBox", "firstErrorHelp", "log", "writers"};
    for (std::string name : markers()) {
        // Longer markers are not looked at.
        EXPECT_LT(name.size(), 35u) << name;
        if (includes.contains(name) || config.findIndex(name) >= 0) continue;
        // Notes: eMailOnError is a setting of its own, its note eMailOnErrorError.
        if (name.starts_with("SELECT")) name = name.substr(6);
        else if (name.ends_with("Error")) name = name.substr(0, name.size() - 5);
        EXPECT_GE(config.findIndex(name), 0) << name;
    }
}

}  // namespace
