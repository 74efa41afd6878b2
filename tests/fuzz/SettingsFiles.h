// The settings of a fuzz target live in its scratch directory, and the check
// that a settings file read back gives the values that were saved.
#pragma once

#include "FuzzFiles.h"
#include "config/Config.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace qlnfuzz {

// Points the settings into the scratch directory before the first Config is
// made; returns the directory of the settings files.
inline const std::string& settingsDir() {
    static const std::string dir = [] {
        const std::string& root = scratchDir();
        for (const char* name : {"conf", "log", "bin", "tools", "home"}) mkdir((root + "/" + name).c_str(), 0700);
        unsetenv("QuillonConfig");
        setenv("CONFIGDIR", (root + "/conf").c_str(), 1);
        setenv("LOGDIR", (root + "/log").c_str(), 1);
        setenv("BINDIR", (root + "/bin").c_str(), 1);
        setenv("TOOLSDIR", (root + "/tools").c_str(), 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        return root + "/conf";
    }();
    return dir;
}

// The system files the defaults are computed from, in the scratch directory:
// tools installed on the machine meanwhile must not change them between reads.
inline Config::SystemPaths systemPaths() {
    Config::SystemPaths paths;
    paths.procVersion = (scratchDir() + "/proc-version").c_str();
    paths.binDir = (scratchDir() + "/usr-bin").c_str();
    paths.localBinDir = (scratchDir() + "/usr-local-bin").c_str();
    return paths;
}

// A fresh read of the settings files gives what was saved.
inline void expectReadBack(const Config& saved) {
    Config read(systemPaths());
    MutexGuard editor(read.settingsLock());
    read.readSettings();
    for (int i = 0; i < saved.itemCount(); ++i) {
        const ConfigItem& item = saved.item(i);
        // Neither is written to the file.
        if (item.name == "password" || item.name == "gracetime") continue;
        int index = read.findIndex(item.name.view());
        // A drive's zero speed is left out, except the one for reading CDs.
        bool leftOut = item.name.startsWith("device.") && !item.name.endsWith(".CD") && item.loadedValue == ConfigValue(0);
        if (index < 0 && leftOut) continue;
        if (index >= 0 && read.item(index).loadedValue == item.loadedValue) continue;
        std::fprintf(stderr, "%s: saved \"%s\", read back \"%s\"\n", item.name.cString(), valueText(item.loadedValue).cString(),
                     index < 0 ? "(none)" : valueText(read.item(index).loadedValue).cString());
        std::abort();
    }
}

}  // namespace qlnfuzz
