// What the client may offer its user: the feature HINT lines of the
// greeting, and the DVD and BD media the server's writers write.
#pragma once

#include "config/Settings.h"
#include "daemon/CommandContext.h"
#include "foundation/String.h"

void sendFeatureHints(CommandContext& c);

// "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD-R-DL", "DVD+R-DL", "BD-R",
// "BD-RE" for every type each writer can write, blank-separated; empty
// without DVD or BD writers.
String supportedMedia(const Settings& settings);
