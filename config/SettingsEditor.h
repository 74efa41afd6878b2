// Writing the settings file — whole at first start, or updated line by line
// so that the administrator's comments and layout survive — and applying the
// web editor's form posts, which the web layer makes under settingsLock().
#pragma once

#include "config/Config.h"

// All settings in seven sections: as a settings file, or as HTML for the
// configuration overview page.
String writeSettings(const Config& config, bool html);

// The settings file of a first start, mode 0644, given to the daemon's user;
// throws "Cannot create configFile " + path.
void createSettingsFile(const Config& config);

// Rewrites the existing settings file from the loaded values, touching only
// the lines of items; throws "Cannot open " + path or "Cannot write " + path.
void saveSettingsFile(const Config& config);

// A decoded form post, one name "=" value per line. With the right editor
// password the values become loaded values, the file is saved and a reload is
// flagged as pending; throws "Invalid password", "Do not match" or a value
// error, leaving notes on the "password" item for the page.
void applySettingsForm(Config& config, const String& text);
