// The reload of the settings: reads the settings files again, then checks in
// a fixed order that the server can work with them; the first failure becomes
// the configuration problem. Start-up and the idle connection layer run it.
#pragma once

#include "config/Config.h"
#include "config/WriterDetection.h"

// Never throws: a settings file that cannot be read is logged, a failed check
// is logged and becomes the problem status unless an error is already shown.
// It rewrites the items and the editor's values that the settings pages show.
void reloadConfig(Config& config, const DetectionPaths& paths = {}) REQUIRES(config.settingsLock());
