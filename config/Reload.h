// The reload of the settings: reads the settings files again, then checks in
// a fixed order that the server can work with them — its user and group, its
// directories, every tool it needs with its rights and version, and the
// drives. The first failure becomes the configuration problem that every page
// shows. Start-up runs it, and later the connection layer while no command
// client is connected.
#pragma once

#include "config/Config.h"
#include "config/WriterDetection.h"

// Never throws: a settings file that cannot be read is logged, a failed check
// is logged and becomes the problem status unless an error is already shown.
void reloadConfig(Config& config, const DetectionPaths& paths = {});
