// Writing the settings file — whole at first start, or updated line by line
// so that the administrator's comments and layout survive — and applying the
// web editor's form posts, which the web layer makes under settingsLock().
#pragma once

#include "config/Config.h"
#include "foundation/Exception.h"

#include <vector>

// All settings in seven sections: as a settings file, without the root
// settings, or as HTML for the configuration overview page.
String writeSettings(const Config& config, bool html);

// The read-only page of all settings in use.
String configOverviewPage(const Config& config);

// One table row per drive: its number, its name and a speed selection for
// each medium type, bound to the drive's speed settings.
String writerSpeedTable(const Config& config);
// The selection for one of a drive's speed settings (device key + "." +
// type), showing its editor value; speeds a medium of that type can take.
String speedSelect(const Config& config, const Device& device, std::string_view type);

// The settings file of a first start, mode 0644, given to the daemon's user;
// throws "Cannot create configFile " + path.
void createSettingsFile(const Config& config);

// Rewrites the existing settings file from the loaded values, touching only
// the lines of items other than root settings; throws "Cannot open " + path
// or "Cannot write " + path.
void saveSettingsFile(const Config& config);

// A post that did not carry the editor's password: a failed login.
class InvalidEditorPassword : public Exception {
public:
    InvalidEditorPassword() : Exception(ErrorCode::InvalidEditorPassword) {}
};

// One setting a form post changed, as the settings file had it and has it now.
struct SettingChange {
    String name;
    String before;
    String after;
};
// What a form post saved: the settings it changed, in table order, and
// whether it set a new editor password.
struct SavedSettings {
    std::vector<SettingChange> changes;
    bool newPassword = false;
};

// A decoded form post, one name "=" value per line. With the right editor
// password the values become loaded values, the file is saved and a reload is
// flagged as pending; a new password is stored as a salted hash. Throws
// InvalidEditorPassword, "Do not match" or a value error ("invalid text" for a
// control character, "text too long" for more than a settings line holds),
// leaving a note on the item concerned for the page; a root setting is
// refused with "set in " + root settings file + " only". Names that are no
// setting are passed over.
SavedSettings applySettingsForm(Config& config, const String& text);
