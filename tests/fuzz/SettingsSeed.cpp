// Writes the settings file of a first start into the directory CONFIGDIR
// names, as the daemon does: a seed of the settings targets.
#include "config/Config.h"
#include "config/SettingsEditor.h"

int main() {
    Config config;
    createSettingsFile(config);
    return 0;
}
