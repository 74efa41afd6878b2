// Active settings values and the device table as one test wants them, in
// the snapshot that the settings hand out from then on; the destructor puts
// back what was there before.
#pragma once

#include "config/Config.h"

#include <utility>
#include <vector>

namespace qlntest {

class ConfigChanges {
public:
    ConfigChanges() : savedDevices(theConfig().devices()) {}
    ~ConfigChanges() {
        theConfig().devices() = savedDevices;
        // Backwards, so that a key set twice gets its first value back.
        for (auto change = saved.rbegin(); change != saved.rend(); ++change)
            theConfig().item(change->first).activeValue = change->second;
        theConfig().publishSettings();
    }
    ConfigChanges(const ConfigChanges&) = delete;
    ConfigChanges& operator=(const ConfigChanges&) = delete;

    void set(const char* key, ConfigValue value) {
        int index = theConfig().getIndex(key);
        saved.emplace_back(index, theConfig().item(index).activeValue);
        theConfig().item(index).activeValue = std::move(value);
        theConfig().publishSettings();
    }

    void setDevices(std::vector<Device> devices) {
        theConfig().devices() = std::move(devices);
        theConfig().publishSettings();
    }

private:
    std::vector<Device> savedDevices;
    std::vector<std::pair<int, ConfigValue>> saved;
};

}  // namespace qlntest
