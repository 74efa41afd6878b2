// Writing the settings file — whole at first start, or updated line by line
// so that the administrator's comments and layout survive — the settings in
// use by section, and applying the web editor's form posts. The web layer
// applies a post under settingsLock() and builds the editor's pages.
#pragma once

#include "config/Config.h"
#include "foundation/Exception.h"

#include <string_view>
#include <vector>

// One of the seven sections of the settings in use.
struct SettingsSection {
    struct Line {
        String name;
        String value;
    };
    const char* title;  // "1. Features"
    std::vector<Line> lines;
};
// The settings file holds no root settings; the overview page shows them and
// leaves out the daemon's user and group.
enum class SettingsListing { File, Page };
// The sections that have a line, in the order of the settings file.
std::vector<SettingsSection> settingsInUse(const Config& config, SettingsListing listing);

// All settings of the file in their sections, as a first start writes them.
String writeSettings(const Config& config);

// The settings file of a first start, mode 0644, given to the daemon's user;
// throws "Cannot create configFile " + path.
void createSettingsFile(const Config& config);

// Rewrites the existing settings file from the loaded values, touching only
// the lines of items other than root settings; throws "Cannot open " + path
// or "Cannot write " + path.
void saveSettingsFile(const Config& config);

// A decoded form post's fields, one name "=" value per line. Names end at a
// line end, a blank or "="; a name without "=" is skipped.
struct FormEntry {
    String name;
    String value;
};
std::vector<FormEntry> parseForm(std::string_view text);

// Whether the text entered is the editor's password. One set through the
// editor is kept as a salted hash; the clear text of a first start, or one
// the administrator wrote by hand, is compared as it is until it is changed.
bool editorPasswordMatches(const Config& config, const String& entered);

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
// leaving the message as the note of the item concerned for the page; a root setting is
// refused with "set in " + root settings file + " only". Names that are no
// setting are passed over.
SavedSettings applySettingsForm(Config& config, const String& text) REQUIRES(config.settingsLock());
