// The settings file as an administrator's editor or an older server may
// leave it: reading it never crashes, and the values it gave are read back
// the same once the settings editor has saved them into it.
#include "SettingsFiles.h"
#include "config/SettingsEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlnfuzz::settingsDir();
    qlnfuzz::inputFile("conf/config", data, size);
    Config config(qlnfuzz::systemPaths());
    MutexGuard editor(config.settingsLock());
    config.readSettings();
    saveSettingsFile(config);
    qlnfuzz::expectReadBack(config);
    return 0;
}
