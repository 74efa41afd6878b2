/*
 * Builds the HTML of the settings pages as text and puts it in place of a page's markers. The
 * smaller functions return fragments; fillConfigPage alone changes a page, first replacing the
 * fixed markers, then making one pass over "@NAME@" and one over "<!-- NAME -->". What a step puts
 * in is seen by the steps after it, so their order matters. Editor values and notes are read from
 * the Config passed in, whose settings lock the caller holds for the whole fill. Markers that
 * nothing answers stay in the text.
 */
#include "web/SettingsPages.h"

#include "foundation/Log.h"
#include "web/Escape.h"
#include "web/FormGuard.h"
#include "web/PageTemplate.h"

#include <optional>
#include <string>
#include <variant>

namespace {

// The value is compared as text with the digits 0 to 3, so "2" marks the third option. With a
// value outside that range no option is marked, and browsers then show the first.
String selectControl(const String& name, const String& value) {
    static constexpr const char* kLabels[] = {"<i18n>Never</i18n>", "<i18n>Option</i18n> (<i18n>off</i18n>)",
                                              "<i18n>Option</i18n> (<i18n>on</i18n>)", "<i18n>Always</i18n>"};
    String text = "<select name=\"" + name + "\" size=\"1\">\n";
    for (int n = 0; n < 4; ++n)
        text.append(String("\t<option ") + (value == String() + n ? "selected " : "") + "value=\"" + n + "\">" +
                    kLabels[n] + "</option>\n");
    return text + "</select>";
}

// An editor control for the marker's name, or none when the marker is no control.
std::optional<String> editorControl(const Config& config, const String& name) REQUIRES(config.settingsLock()) {
    // The prefix asks for the four-way selection: "SELECTx" offers the setting x, and the control
    // posts under the name x, without the prefix.
    if (name.startsWith("SELECT")) {
        int index = config.findIndex(name.substring(6).view());
        if (index < 0) return std::nullopt;
        return selectControl(name.substring(6), valueText(config.editorValue(index)));
    }
    int index = config.findIndex(name.view());
    // What the editor may not change it shows, with where it is changed.
    if (index >= 0 && isRootSetting(name.view()))
        return "<code>" + htmlEscape(valueText(config.item(index).activeValue).view()) +
               "</code><br><small><i18n>Set in</i18n> <code>" + htmlEscape(config.rootConfigFile().view()) + "</code></small>";
    // Comes after the root settings' case, so a yes-or-no setting of that kind is shown as text
    // and gets no checkbox.
    if (index >= 0 && std::holds_alternative<bool>(config.editorValue(index))) {
        bool on = config.getEditorBoolean(name.view());
        // This box shows what mkisofsWithUTF8() answers, not the editor value the other boxes
        // show; the log line tells which state was drawn.
        if (name == "useUTF8") {
            on = config.mkisofsWithUTF8();
            theLog().log(5, String("mkisofsWithUTF8=") + (on ? 1 : 0));
        }
        // Browsers send nothing for an unticked box, so the hidden field before it posts "off". A
        // ticked box posts "off" and then "on" under the same name, so the two fields must keep
        // this order and the later one has to count.
        return "<input type=\"hidden\" name=\"" + name + "\" value=\"off\"><input type=\"checkbox\" name=\"" + name +
               "\" value=\"on\"" + (on ? " checked=\"checked\"" : "") + "> " + name;
    }
    // "portError" without its last five characters asks for the note of "port". A setting whose
    // own name ends in "Error" has an index and so gets its field instead. An empty note returns
    // an empty text, which removes the marker, while nullopt would leave it in the page.
    if (index < 0 && name.endsWith("Error")) {
        int of = config.findIndex(name.substring(0, name.length() - 5).view());
        if (of < 0) return std::nullopt;
        const String& note = config.editorNote(of);
        return note.isEmpty() ? String() : "<font color=\"#FF0000\">" + htmlEscape(note.view()) + "</font>";
    }
    // Texts and numbers get a field; the editor's password is never shown back.
    if (index >= 0 && !config.item(index).name.equalsIgnoreCase("password"))
        return "<input type=\"text\" name=\"" + name + "\" value=\"" +
               htmlEscape(valueText(config.editorValue(index)).view()) + "\">";
    // Reached by the password and by names that are neither a setting nor a setting's note; the
    // caller leaves their marker as it stands.
    return std::nullopt;
}

// A step's sentence and link, then its commands in a box after separator.
String hintStepHtml(const HintStep& step, const char* separator) {
    String html = htmlEscape(step.text.view());
    if (!step.linkTarget.isEmpty())
        html.append(" <a href=\"" + htmlEscape(step.linkTarget.view()) + "\">" + htmlEscape(step.linkText.view()) + "</a>");
    // Added with or without a link, since a sentence may go on after the place where the link
    // stands.
    html.append(htmlEscape(step.afterLink.view()));
    if (step.commands.empty()) return html;
    html.append(String(separator) + "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
    for (size_t i = 0; i < step.commands.size(); ++i)
        html.append((i ? "<br>\n" : "") + htmlEscape(step.commands[i].view()));
    return html + "\n</td></tr></table>\n";
}

}  // namespace

// The first filled part decides the form: a page's path wins over everything, a hint without intro
// shows its first step alone as running text, and one with an intro lists all its steps below it.
String problemHintHtml(const ProblemHint& hint) {
    if (!hint.page.isEmpty()) return htmlEscape(hint.page.view());
    if (hint.intro.isEmpty()) return hint.steps.empty() ? String() : hintStepHtml(hint.steps.front(), " ");
    String html = htmlEscape(hint.intro.view()) + "\n<ul>\n";
    for (size_t i = 0; i < hint.steps.size(); ++i) html.append((i ? "\n<li>" : "<li>") + hintStepHtml(hint.steps[i], "<br>") + "</li>");
    return html + "</ul>";
}

String saveReportHtml(const SaveReport& saved) {
    String html = "<section class=\"saved\">\n<h2><i18n>Saved</i18n></h2>\n<p>";
    // Without a reload in force the reader learns how many clients were connected at the save, the
    // ones the change still waits for.
    if (saved.inForce)
        html.append("<i18n>In force now.</i18n>");
    else
        html.append(String("<i18n>In force once the last client has left</i18n> (<i18n>connected now</i18n>: ") +
                    saved.commandClients + ").");
    html.append("</p>\n");
    if (saved.settings.newPassword) html.append("<p><i18n>The editor password is changed.</i18n></p>\n");
    if (saved.settings.changes.empty()) {
        // A new password is reported by its own line above and not in the table, so a save that
        // changed only the password must not claim that nothing changed.
        if (!saved.settings.newPassword) html.append("<p><i18n>No setting changed.</i18n></p>\n");
    } else {
        html.append("<table class=\"grid\">\n<tr><th><i18n>Setting</i18n></th><th><i18n>Before</i18n></th><th><i18n>Now</i18n></th></tr>\n");
        for (const SettingChange& change : saved.settings.changes)
            html.append("<tr><td><code>" + htmlEscape(change.name.view()) + "</code></td><td><code>" +
                        htmlEscape(change.before.view()) + "</code></td><td><code>" + htmlEscape(change.after.view()) +
                        "</code></td></tr>\n");
        html.append("</table>\n");
    }
    return html + "<details><summary><i18n>The server's log of this save</i18n></summary>\n<pre class=\"log\">" +
           htmlEscape(saved.log.view()) + "</pre></details>\n</section>\n";
}

String configOverviewPage(const Config& config) {
    String sections;
    // Everything shown comes from settingsInUse; the function is declared without the settings
    // lock, unlike the ones that show editor values.
    for (const SettingsSection& section : settingsInUse(config, SettingsListing::Page)) {
        sections.append(String("<section>\n<h2>") + section.title + "</h2>\n<table class=\"grid overview\">\n");
        for (const SettingsSection::Line& line : section.lines)
            sections.append("<tr><td><code>" + line.name + "</code></td><td>" + htmlEscapeKeepingMarkers(line.value.view()) +
                            "</td></tr>\n");
        sections.append("</table>\n</section>\n");
    }
    return String("<html>\n") + "<head><title>Quillon - <i18n>All settings in use</i18n></title></head>" + "<body>\n\n" +
           "<h1><i18n>All settings in use</i18n></h1>\n\n" + sections + "</body>\n" + "</html>\n";
}

String speedSelect(const Config& config, const Device& device, std::string_view type) {
    String name = device.key + "." + type;
    int index = config.findIndex(name.view());
    // A setting that does not exist, or whose value is no int, gives a null pointer here and
    // counts as 0, the "-" option.
    const int* current = index >= 0 ? std::get_if<int>(&config.editorValue(index)) : nullptr;
    int selected = current ? *current : 0;
    // The highest speed offered follows from the medium type in the name: a type "DVD-R" gives
    // ".DVD-R" and 16, a bare "DVD" gives 32, and a name that matches neither test gives 64.
    int top = name.indexOf(".DVD-") >= 0 || name.indexOf(".DVD+") >= 0 || name.indexOf(".BD-") >= 0 ? 16
              : name.endsWith(".DVD")                                                        ? 32
                                                                                             : 64;
    String text = "<select name=\"" + htmlEscapeKeepingMarkers(name.view()) + "\" size=\"1\">" + "<option value=\"0\">-</option>";
    for (int speed : {1, 2, 4, 6, 8, 10, 12}) {
        if (speed > top) break;
        text.append(String("<option") + (speed == selected ? " selected" : "") + " value=\"" + speed + "\">" + speed + "x</option>");
    }
    // From 16 on the speeds go up in fours to the top, both ends included: a top of 32 offers 16,
    // 20, 24, 28 and 32, a top of 16 only 16.
    for (int speed = 16; speed <= top; speed += 4)
        text.append(String("<option") + (speed == selected ? " selected" : "") + " value=\"" + speed + "\">" + speed + "x</option>");
    return text + "</select>\n";
}

String writerSpeedTable(const Config& config) {
    auto cell = [](const String& content) {
        return "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">" + content + "</td>";
    };
    String rows;
    for (size_t i = 0; i < config.devices().size(); ++i) {
        const Device& device = config.devices()[i];
        rows.append("<tr>" + cell(String() + static_cast<int>(i + 1)) + cell(htmlEscapeKeepingMarkers(device.name.view())));
        // One cell per entry of kMediumNames, in its order; a heading row over this table has to
        // follow the same order.
        for (const char* type : kMediumNames) rows.append(cell(speedSelect(config, device, type)));
        rows.append("</tr>");
    }
    return rows;
}

void fillConfigPage(const Config& config, String& text, const SaveReport* saved, const Settings& settings,
                    const Translations& translations, const String& documentRoot) {
    // The hint is only worked out for pages that have the marker. An empty one leaves the marker,
    // an HTML comment that browsers do not show.
    if (text.indexOf("<!-- firstErrorHelp -->") >= 0) {
        ProblemHint hint = config.statusHint();
        if (!hint.isEmpty()) replaceAll(text, "<!-- firstErrorHelp -->", problemHintHtml(hint).view());
    }
    if (saved && text.indexOf("<!-- log -->") >= 0) replaceAll(text, "<!-- log -->", saveReportHtml(*saved).view());
    // These includes go in before the steps below, so markers and forms inside them are filled
    // like the page's own. One that loads empty leaves its marker.
    for (const char* name : {"menu", "writeBox"}) {
        String marker = String("<!-- ") + name + " -->";
        if (text.indexOf(marker.view()) < 0) continue;
        String content = translations.loadLocalized(documentRoot + "/config/" + name);
        if (!content.isEmpty()) replaceAll(text, marker.view(), content.view());
    }
    replaceAll(text, "<!-- writers -->", writerSpeedTable(config).view());
    // Put before the closing tag of the forms, those from the includes among them; a form without
    // the token is not applied when it is posted.
    replaceAll(text, "</form>",
               (String("<input type=\"hidden\" name=\"") + kFormTokenField + "\" value=\"" + formToken() + "\"></form>").view());
    // Taken from the request's settings and replaced ahead of the general pass, which would look
    // GROUP and USER up as names of settings.
    replaceAll(text, "@GROUP@", settings.server.group.view());
    replaceAll(text, "@USER@", settings.server.user.view());
    std::string chars = text.str();
    for (size_t open = chars.find('@'); open != std::string::npos;) {
        size_t close = chars.find('@', open + 1);
        if (close == std::string::npos) break;
        std::string name = chars.substr(open + 1, close - open - 1);
        // Two "@" far apart in ordinary text are no marker: up to 22 characters between them are
        // looked up, 23 or more are passed over without a log line.
        int index = name.size() < 23 ? config.findIndex(name) : -1;
        // The editor's password is never shown back.
        if (index < 0 || config.item(index).name.equalsIgnoreCase("password")) {
            if (index < 0 && name.size() < 23) theLog().debugLog("settingsPage", "no setting for @" + String(name) + "@");
            open = chars.find('@', close + 1);
            continue;
        }
        String value = htmlEscape(valueText(config.editorValue(index)).view());
        chars.replace(open, close - open + 1, value.str());
        // Goes on behind the inserted value, so an "@" within a value does not open a marker.
        open = chars.find('@', open + value.str().size());
    }
    // Five characters open a marker and four close it: for "<!-- port -->" at 0, close is 9, the
    // name is the four characters from 5, and 13 characters are replaced.
    for (size_t open = chars.find("<!-- "); open != std::string::npos;) {
        size_t close = chars.find(" -->", open + 5);
        if (close == std::string::npos) break;
        String name(chars.substr(open + 5, close - open - 5));
        std::optional<String> control = name.length() < 35 ? editorControl(config, name) : std::nullopt;
        // Ordinary comments end up here as well and stay unchanged; the search goes on behind
        // their end.
        if (!control) {
            open = chars.find("<!-- ", close + 4);
            continue;
        }
        chars.replace(open, close + 4 - open, control->str());
        open = chars.find("<!-- ", open + control->str().size());
    }
    text = String(std::move(chars));
}
