#include "config/SettingsEditor.h"

#include "foundation/Crypt.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace {

// Shown, commented out, while no address is set.
constexpr const char* kEMailPlaceholder = "admin@example.com";

const char* const kSecretFields[] = {"password", "newPassword", "newPassword2"};

String htmlEscaped(const String& text) {
    String escaped;
    for (char c : text.view()) {
        switch (c) {
        case '&': escaped.append("&amp;"); break;
        case '<': escaped.append("&lt;"); break;
        case '>': escaped.append("&gt;"); break;
        case '"': escaped.append("&quot;"); break;
        default: escaped.append(c);
        }
    }
    return escaped;
}

class SettingsText {
public:
    SettingsText(const Config& config, bool html) : config(config), html(html) {}

    // A heading shows only above a line, so that the settings file has no
    // section whose lines all belong to the root settings file. A page shows
    // it without the file's "# ", over a table of the section's settings.
    void section(const char* title) { pendingTitle = title; }

    void line(std::string_view name, const String& value) {
        if (!html && isRootSetting(name)) return;
        if (pendingTitle) {
            if (html) {
                finish();
                text.append(String("<section>\n<h2>") + (pendingTitle + 2) + "</h2>\n<table class=\"grid overview\">\n");
                tableOpen = true;
            } else {
                text.append(String("\n") + pendingTitle + "\n\n");
            }
            pendingTitle = nullptr;
        }
        if (html)
            text.append(String("<tr><td><code>") + name + "</code></td><td>" + htmlEscaped(value) + "</td></tr>\n");
        else
            text.append(String(name) + "=" + value + "\n");
    }

    // Closes the last section's table.
    void finish() {
        if (tableOpen) text.append("</table>\n</section>\n");
        tableOpen = false;
    }
    void number(std::string_view name, int value) { line(name, String().append(value)); }
    void flag(std::string_view name, bool on) { line(name, valueText(on)); }

    void active(std::initializer_list<const char*> names) {
        for (const char* name : names) line(name, valueText(config.item(config.getIndex(name)).activeValue));
    }

    void toolPath(const char* name, const char* tool) { line(name, config.getToolPath(tool)); }

    String text;

private:
    const Config& config;
    bool html;
    const char* pendingTitle = nullptr;
    bool tableOpen = false;
};

// Start of the first line that sets key as the reader sees it (cut into
// reads as the reader cuts it, after blanks, in any case) or, commented, that
// is "#" right before such a key; npos when there is none.
size_t findLine(std::string_view buffer, const String& key, bool commented) {
    for (size_t at = 0; at < buffer.size();) {
        size_t end = std::min({buffer.find('\n', at), buffer.size(), at + kSettingsReadMax});
        std::string_view line = buffer.substr(at, end - at);
        line = line.substr(0, line.find('\0'));
        if (commented) {
            bool keyFollows = line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '\t';
            line = keyFollows ? line.substr(1) : std::string_view();
        }
        if (splitLine(line).key.equalsIgnoreCase(key.view())) return at;
        // Past the line end too: where a read ends at the limit right before
        // one, the line end alone is the next read, which sets nothing.
        at = end < buffer.size() && buffer[end] == '\n' ? end + 1 : end;
    }
    return std::string::npos;
}

struct FormEntry {
    String name;
    String value;
};

// Names end at a line end, a blank or "="; a name without "=" is skipped.
std::vector<FormEntry> parseForm(std::string_view text) {
    auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    std::vector<FormEntry> entries;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isLineEnd(text[i]) || text[i] == ' ')) ++i;
        size_t nameBegin = i;
        while (i < text.size() && !isLineEnd(text[i]) && text[i] != ' ' && text[i] != '=') ++i;
        std::string_view name = text.substr(nameBegin, i - nameBegin);
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != '=') continue;
        size_t valueBegin = ++i;
        while (i < text.size() && !isLineEnd(text[i])) ++i;
        entries.push_back({String(name), String(text.substr(valueBegin, i - valueBegin))});
    }
    return entries;
}

// A value goes into the file as one line that the reader takes whole: no
// control character, and no longer than a read takes.
constexpr int kSettingsLineMax = kSettingsReadMax - 1;

[[noreturn]] void refuseValue(ConfigItem& item, const String& message) {
    item.editorNote = "<font color=\"#FF0000\">" + htmlEscaped(message) + "</font>";
    throw Exception(message);
}

void setEditorValue(ConfigItem& item, const String& value) {
    auto refuse = [&](const String& message) { refuseValue(item, message); };
    for (char c : value.view())
        if (static_cast<unsigned char>(c) < 32 && c != '\t') refuse("invalid text");
    if (item.name.length() + 1 + value.length() > kSettingsLineMax) refuse("text too long");
    // The value as the settings file gives it back: without the blanks and
    // "=" that the reader takes for the separator or the line's end.
    String stored = splitLine((item.name + "=" + value).view()).value;
    try {
        item.editorValue = parseValueLike(item.editorValue, stored);
    } catch (const Exception& e) {
        refuse(e.message());
    }
}

// A password set through the editor is kept as a salted hash; the clear text
// of a first start, or one the administrator wrote by hand, is compared as
// it is until it is changed.
bool editorPasswordMatches(const Config& config, const String& entered) {
    std::optional<String> stored = config.readPassword();
    if (!stored) return false;
    return isSaltedHash(*stored) ? matchesSaltedHash(entered, *stored) : entered == *stored;
}

bool isSecretField(const String& name) {
    for (const char* secret : kSecretFields)
        if (name == secret) return true;
    return false;
}

}  // namespace

String writeSettings(const Config& config, bool html) {
    SettingsText out(config, html);

    out.section("# 1. Features");
    out.active({"audioCDSupport", "cdrdao", "copySupport"});
    out.flag("imageOnTheFly", config.imageOnTheFly());
    out.flag("laser", config.laser());
    out.active({"MP3decoding", "simulation"});
    out.flag("useUTF8", config.mkisofsWithUTF8());
    out.active({"verify"});

    out.section("# 2. Server");
    if (!html) {
        out.line("group", config.group());
        out.line("user", config.user());
    }
    out.active({"portNo"});
    out.number("statusPortNo", config.statusPortNo());
    out.active({"maxOpenConnections"});

    out.section("# 3. Directories");
    out.active({"exportDir", "logDir", "projectsDir", "spoolDir"});

    out.section("# 4. Cache");
    out.number("maxMBytesInSpoolDir", config.maxMBytesInSpoolDir());
    out.number("maxMBytesPerSession", config.maxMBytesPerSession());
    out.active({"maxOpenSessions"});
    out.number("reservedMBytes", config.reservedMBytes());

    out.section("# 5. CD-ROM(s) and CD-writer(s)");
    out.active({"defaultSpeed"});
    out.number("maxSpeed", config.maxSpeed());
    out.active({"useBurnFree"});

    out.section("# 6. Programs");
    out.toolPath("cdrdaoPath", "cdrdao");
    out.toolPath("cdrecordPath", "cdrecord");
    if (config.getActiveBoolean("DVDSupport")) {
        out.toolPath("dvd+rw-formatPath", "dvd+rw-format");
        out.toolPath("dvd+rw-mediainfoPath", "dvd+rw-mediainfo");
        out.toolPath("growisofsPath", "growisofs");
    }
    out.toolPath("mkisofsPath", "mkisofs");
    out.active({"mpg123Path", "ogg123Path"});
    out.toolPath("readcdPath", "readcd");
    out.active({"soxPath"});
    out.toolPath("xorrisofsPath", "xorrisofs");

    out.section("# 7. Options");
    out.active({"anonymousUse", "cdrecordArgs", "debug", "defaultFilesDir", "ejectOnDone", "ejectOnReservation"});
    if (config.eMailOnError().isEmpty())
        out.line("#eMailOnError", kEMailPlaceholder);
    else
        out.line("eMailOnError", config.eMailOnError());
    out.active({"footerLink"});
    out.number("logLevel", config.logLevel());
    out.active({"logoURL"});
    out.number("maxCopies", config.maxCopies());
    out.active({"mkisofsArgs"});
    out.line("organization", config.organization());
    out.flag("removeSessions", config.removeSessions());
    out.active({"showUsers"});
    out.number("waitForCD", config.waitForCD());

    out.finish();
    return out.text;
}

String configOverviewPage(const Config& config) {
    return String("<html>\n") + "<head><title>Quillon - <i18n>All settings in use</i18n></title></head>" + "<body>\n\n" +
           "<h1><i18n>All settings in use</i18n></h1>\n\n" + writeSettings(config, true) + "</body>\n" + "</html>\n";
}

String speedSelect(const Config& config, const Device& device, std::string_view type) {
    String name = device.key + "." + type;
    int index = config.findIndex(name.view());
    const int* current = index >= 0 ? std::get_if<int>(&config.item(index).editorValue) : nullptr;
    int selected = current ? *current : 0;
    int top = name.indexOf(".DVD-") >= 0 || name.indexOf(".DVD+") >= 0 || name.indexOf(".BD-") >= 0 ? 16
              : name.endsWith(".DVD")                                                        ? 32
                                                                                             : 64;
    String text = "<select name=\"" + htmlEscaped(name) + "\" size=\"1\">" + "<option value=\"0\">-</option>";
    for (int speed : {1, 2, 4, 6, 8, 10, 12}) {
        if (speed > top) break;
        text.append(String("<option") + (speed == selected ? " selected" : "") + " value=\"" + speed + "\">" + speed + "x</option>");
    }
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
        rows.append("<tr>" + cell(String() + static_cast<int>(i + 1)) + cell(htmlEscaped(device.name)));
        for (const char* type : kMediumNames) rows.append(cell(speedSelect(config, device, type)));
        rows.append("</tr>");
    }
    return rows;
}

void createSettingsFile(const Config& config) {
    String text = String("# Configuration of Quillon\n") + "# See config.html for details\n" +
                  "# Programs, directories and the arguments of programs are set in " + config.rootConfigFile() + "\n\n" +
                  writeSettings(config, false);
    if (!config.writeOwnedFile(config.configFile(), text.view(), 0644))
        throw Exception("Cannot create configFile " + config.configFile());
}

void saveSettingsFile(const Config& config) {
    const String& path = config.configFile();
    std::optional<String> old = readWholeFile(path);
    if (!old) throw Exception("Cannot open " + path);
    std::string buffer = old->str();
    if (!buffer.empty() && buffer.back() != '\n') buffer.push_back('\n');

    for (int i = 0; i < config.itemCount(); ++i) {
        const ConfigItem& item = config.item(i);
        // A root setting's line of an older settings file stays as it was.
        if (item.name == "gracetime" || item.name == "password" || isRootSetting(item.name.view())) continue;
        std::string text = config.itemText(i).str();

        size_t at = findLine(buffer, item.name, false);
        if (at != std::string::npos) {
            if (item.name.startsWith("device.")) {
                // Drive lines gather at the end, one for each key (a repeated
                // one would be read first); a zero speed is kept only for reading CDs.
                for (; at != std::string::npos; at = findLine(buffer, item.name, false))
                    buffer.erase(at, buffer.find('\n', at) + 1 - at);
                if (!(text.ends_with("=0") && !text.ends_with(".CD=0"))) buffer.append(text + "\n");
            } else {
                buffer.replace(at, buffer.find('\n', at) - at, text);
            }
        } else if (item.loadedValue != item.defaultValue) {
            size_t comment = findLine(buffer, item.name, true);
            if (comment != std::string::npos)
                buffer.replace(comment, buffer.find('\n', comment) - comment, text);
            else
                buffer.append(text + "\n");
        }
    }

    if (!writeOver(path, buffer)) throw Exception("Cannot write " + path);
}

SavedSettings applySettingsForm(Config& config, const String& text) {
    std::vector<FormEntry> entries = parseForm(text.view());

    String logged;
    for (const FormEntry& entry : entries) logged.append(entry.name + "=" + (isSecretField(entry.name) ? String() : entry.value) + "\n");
    theLog().debugLog("POST", logged);

    // Only the password this post carries opens the editor, not one left from an earlier post.
    ConfigItem& passwordItem = config.item(config.getIndex("password"));
    passwordItem.editorValue = String();

    // Blank new-password fields come with every post of the form; they ask for no change.
    String newPassword;
    String newPassword2;
    for (const FormEntry& entry : entries) {
        if (entry.name == "newPassword") {
            newPassword = entry.value;
        } else if (entry.name == "newPassword2") {
            newPassword2 = entry.value;
        } else {
            int index = config.findIndex(entry.name.view());
            if (index >= 0 && isRootSetting(entry.name.view()))
                refuseValue(config.item(index), "set in " + config.rootConfigFile() + " only");
            if (index >= 0) setEditorValue(config.item(index), entry.value);
        }
    }
    bool passwordChange = !newPassword.isEmpty() || !newPassword2.isEmpty();

    theLog().debugLog("password", "comparing the entered password with the stored one");
    if (!editorPasswordMatches(config, valueText(passwordItem.editorValue))) {
        passwordItem.editorNote = "<font color=\"#FF0000\">Invalid password</font>";
        throw InvalidEditorPassword();
    }

    if (passwordChange) {
        if (newPassword != newPassword2) {
            passwordItem.editorNote = "<font color=\"#FF0000\">Do not match</font>";
            throw Exception("Do not match");
        }
        config.writePassword(saltedHash(newPassword));
        passwordItem.editorValue = newPassword;
    }
    SavedSettings saved{{}, passwordChange};
    for (int i = 0; i < config.itemCount(); ++i) {
        ConfigItem& item = config.item(i);
        if (&item == &passwordItem) continue;
        if (item.editorValue != item.loadedValue)
            saved.changes.push_back({item.name, valueText(item.loadedValue), valueText(item.editorValue)});
        item.loadedValue = item.editorValue;
    }
    saveSettingsFile(config);
    config.setStatus(95, "Reload config pending", "Close all connections to Quillon!");
    return saved;
}
