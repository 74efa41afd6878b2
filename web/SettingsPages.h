// The settings editor's pages, built from the editor values and notes that
// config/ keeps: the controls, values and notes in place of a configuration
// page's markers, the drives' speed table, the read-only page of all settings
// in use and the report of a save. The page server fills every page under
// "/config/" with them.
#pragma once

#include "config/Config.h"
#include "config/Settings.h"
#include "config/SettingsEditor.h"
#include "foundation/String.h"
#include "web/Translations.h"

#include <string_view>

// What a settings form post saved, for the page that answers it.
struct SaveReport {
    SavedSettings settings;
    bool inForce;         // applied at once, no command client being connected
    int commandClients;   // connected when it was saved
    String log;           // the log's recent lines, kept out of sight until asked for
};

// The part of the answer to a save in place of the page's log marker: what
// changed from what to what, when it counts, and the log behind a disclosure.
String saveReportHtml(const SaveReport& saved);

// The read-only page of all settings in use, in the sections of the file.
String configOverviewPage(const Config& config);

// One table row per drive: its number, its name and a speed selection for
// each medium type, bound to the drive's speed settings.
String writerSpeedTable(const Config& config) REQUIRES(config.settingsLock());
// The selection for one of a drive's speed settings (device key + "." +
// type), showing its editor value; speeds a medium of that type can take.
String speedSelect(const Config& config, const Device& device, std::string_view type) REQUIRES(config.settingsLock());

// A configuration problem's help in place of the pages' "firstErrorHelp"
// marker, every text escaped: the steps as sentences, links and boxes of
// commands, a list of them below an intro; a help page of its own as its path.
String problemHintHtml(const ProblemHint& hint);

// Fills a configuration page: the first problem's help, the save report
// (when saved), the menu and writeBox includes of documentRoot's "config"
// folder, the speed table, the form token, the daemon's user and group of the
// request's settings, "@NAME@" with a setting's editor value and
// "<!-- NAME -->" with its control or, for NAME + "Error", its note.
void fillConfigPage(const Config& config, String& text, const SaveReport* saved, const Settings& settings,
                    const Translations& translations, const String& documentRoot) REQUIRES(config.settingsLock());
