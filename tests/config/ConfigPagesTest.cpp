// The shipped configuration pages against the settings table: every setting
// the settings file can hold has a control on some page, and every control
// names a setting (a misspelt one would stay in the page as a comment).
#include "ConfigFixture.h"

#include "tools/fixture/Files.h"

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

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

// Keys of a message file: the text before "=" of each line, blanks cut.
std::set<std::string> messageKeys(const std::string& path) {
    std::set<std::string> keys;
    std::istringstream lines(qlntest::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        keys.insert(key);
    }
    return keys;
}

TEST_F(ConfigPages, EveryTextOfThePagesIsInEnglishAndGerman) {
    const std::string web = std::string(QLN_SOURCE_DIR) + "/share/http";
    const std::set<std::string> english = messageKeys(web + "/messages");
    const std::set<std::string> german = messageKeys(web + "/messages_de");
    std::regex text("<i18n>([^<]*)</i18n>");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
        std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with("messages") || name.ends_with(".css") || name.ends_with(".svg"))
            continue;
        std::string page = qlntest::readFile(entry.path());
        for (auto it = std::sregex_iterator(page.begin(), page.end(), text); it != std::sregex_iterator(); ++it) {
            EXPECT_TRUE(english.contains((*it)[1])) << entry.path() << ": " << (*it)[1];
            EXPECT_TRUE(german.contains((*it)[1])) << entry.path() << ": " << (*it)[1];
        }
    }
}

}  // namespace
