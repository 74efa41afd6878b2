// The settings editor's form posts as any browser may send them: decoding a
// body and applying it never crashes, and the values of a post that was
// applied are read back the same from the settings file it saved.
#include "SettingsFiles.h"
#include "config/SettingsEditor.h"
#include "web/SettingsForm.h"

#include <fstream>

namespace {

constexpr const char* kPassword = "secret";

// The settings file of a first start, written once.
const std::string& firstStartFile() {
    static const std::string text = [] {
        qlnfuzz::settingsDir();
        Config config(qlnfuzz::systemPaths());
        createSettingsFile(config);
        std::ifstream in(config.configFile().str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& text = firstStartFile();
    const std::string& dir = qlnfuzz::settingsDir();
    std::ofstream(dir + "/config", std::ios::binary | std::ios::trunc) << text;
    // A post may change the password; every input starts from the same one.
    std::ofstream(dir + "/password", std::ios::binary | std::ios::trunc) << kPassword;
    Config config(qlnfuzz::systemPaths());
    MutexGuard editor(config.settingsLock());
    config.readSettings();

    try {
        applySettingsForm(config, decodeForm(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const Exception&) {
        return 0;
    }
    qlnfuzz::expectReadBack(config);
    return 0;
}
