/*
 * Carries settings between the loaded configuration, the web editor's form and the settings file.
 * A form post is split into entries, whose values go into the editor values; once the entered
 * password matches, they become loaded values, and the settings file is patched from those. The
 * values in use stay as they are until a reload activates the loaded ones. To patch the file, its
 * lines have to be found exactly as the reader would cut and split them, so the search here shares
 * splitLine and the read limit with the reader. The same sectioned listing serves a first start's
 * file and the overview page.
 */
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

// Form fields whose values are left blank in the debug log; a new field that carries a password
// has to be added here.
const char* const kSecretFields[] = {"password", "newPassword", "newPassword2"};

// Collects the listing section by section. section() has to come before the first line, because
// line() adds to the last section. The configuration is held by reference and must outlive the
// list.
class SettingsList {
public:
    SettingsList(const Config& config, SettingsListing listing) : config(config), listing(listing) {}

    void section(const char* title) { sections.push_back({title, {}}); }

    void line(std::string_view name, const String& value) {
        // number, flag, active and toolPath all end in line(), so this one test keeps root
        // settings out of the file whichever way they are added.
        if (listing == SettingsListing::File && isRootSetting(name)) return;
        sections.back().lines.push_back({String(name), value});
    }
    void number(std::string_view name, int value) { line(name, String().append(value)); }
    void flag(std::string_view name, bool on) { line(name, valueText(on)); }

    void active(std::initializer_list<const char*> names) {
        // The active value is the one in use; the loaded value may be a saved change that still
        // waits for a reload.
        for (const char* name : names) line(name, valueText(config.item(config.getIndex(name)).activeValue));
    }

    void toolPath(const char* name, const char* tool) { line(name, config.getToolPath(tool)); }

    // A section shows only with a line, so that the settings file has no
    // heading whose lines all belong to the root settings file.
    std::vector<SettingsSection> take() {
        // The test has to wait until the end: a section is opened before it is known whether
        // line() will drop everything meant for it.
        std::erase_if(sections, [](const SettingsSection& section) { return section.lines.empty(); });
        // sections is a member, so without the explicit move the return would copy it. The list is
        // spent afterwards.
        return std::move(sections);
    }

private:
    const Config& config;
    SettingsListing listing;
    std::vector<SettingsSection> sections;
};

// Start of the first line that sets key as the reader sees it (cut into
// reads as the reader cuts it, after blanks, in any case) or, commented, that
// is "#" right before such a key; npos when there is none.
size_t findLine(std::string_view buffer, const String& key, bool commented) {
    for (size_t at = 0; at < buffer.size();) {
        // A line longer than kSettingsReadMax is several reads to the reader, and each piece may
        // set a key of its own. find gives npos, the largest value, when no line end follows, so
        // the minimum still holds.
        size_t end = std::min({buffer.find('\n', at), buffer.size(), at + kSettingsReadMax});
        std::string_view line = buffer.substr(at, end - at);
        // The reader gets each piece as a C string, which ends at the first zero byte.
        line = line.substr(0, line.find('\0'));
        if (commented) {
            bool keyFollows = line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '\t';
            // A blank after "#" marks prose or a section heading, not a setting that was commented
            // out. The empty view gives an empty key, which matches no setting's name.
            line = keyFollows ? line.substr(1) : std::string_view();
        }
        // splitLine returns nothing for a line that begins with "#", so a search for live lines
        // passes over comments, and "##key" does not count as a commented key either.
        if (splitLine(line).key.equalsIgnoreCase(key.view())) return at;
        // Past the line end too: where a read ends at the limit right before
        // one, the line end alone is the next read, which sets nothing.
        at = end < buffer.size() && buffer[end] == '\n' ? end + 1 : end;
    }
    return std::string::npos;
}

// A value goes into the file as one line that the reader takes whole: no
// control character, and no longer than a read takes.
constexpr int kSettingsLineMax = kSettingsReadMax - 1;

// The note is stored before the throw, so that the page can show the message beside the setting it
// concerns.
[[noreturn]] void refuseValue(Config& config, int index, const String& message) REQUIRES(config.settingsLock()) {
    config.editorNote(index) = message;
    throw Exception(message);
}

// Checks come before the change: a refused value leaves the editor value as it was. Bytes are
// compared unsigned, so that the bytes of UTF-8 letters, negative in a signed char, are not taken
// for control characters.
void setEditorValue(Config& config, int index, const String& value) REQUIRES(config.settingsLock()) {
    const String& name = config.item(index).name;
    for (char c : value.view())
        if (static_cast<unsigned char>(c) < 32 && c != '\t') refuseValue(config, index, "invalid text");
    // The 1 stands for the "=" between name and value. Together with the line end the text then
    // still fits into one read; a longer line would be cut, and its rest read as a line of its
    // own.
    if (name.length() + 1 + value.length() > kSettingsLineMax) refuseValue(config, index, "text too long");
    // The value as the settings file gives it back: without the blanks and
    // "=" that the reader takes for the separator or the line's end.
    String stored = splitLine((name + "=" + value).view()).value;
    ConfigValue& edited = config.editorValue(index);
    try {
        // For logDir, a posted " =/var/log " becomes the line "logDir= =/var/log ", of which
        // splitLine leaves "/var/log". The present value is passed along with that text, and a
        // text that does not parse throws before the assignment.
        edited = parseValueLike(edited, stored);
    } catch (const Exception& e) {
        refuseValue(config, index, e.message());
    }
}

bool isSecretField(const String& name) {
    for (const char* secret : kSecretFields)
        if (name == secret) return true;
    return false;
}

}  // namespace

// Each round takes one name and, after its "=", everything up to the line end. In "a= b=c" the
// value is " b=c": blanks and further "=" belong to it.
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
        // The next round starts at the character that was found instead of "=", so "a b=1" loses
        // "a" but still yields b with the value "1". The name ahead was consumed, so the loop
        // moves on.
        if (i >= text.size() || text[i] != '=') continue;
        size_t valueBegin = ++i;
        while (i < text.size() && !isLineEnd(text[i])) ++i;
        entries.push_back({String(name), String(text.substr(valueBegin, i - valueBegin))});
    }
    return entries;
}

bool editorPasswordMatches(const Config& config, const String& entered) {
    std::optional<String> stored = config.readPassword();
    // A password file that cannot be opened matches nothing, not even an empty entry.
    if (!stored) return false;
    return isSaltedHash(*stored) ? matchesSaltedHash(entered, *stored) : entered == *stored;
}

// The order of the calls is the order of the lines in the file and on the page. Names given to
// active() are looked up as items; the others show what the configuration's own accessor returns.
std::vector<SettingsSection> settingsInUse(const Config& config, SettingsListing listing) {
    SettingsList out(config, listing);

    out.section("1. Features");
    out.active({"audioCDSupport", "cdrdao", "copySupport"});
    out.flag("imageOnTheFly", config.imageOnTheFly());
    out.flag("laser", config.laser());
    out.active({"MP3decoding", "simulation"});
    out.flag("useUTF8", config.mkisofsWithUTF8());
    out.active({"verify"});

    out.section("2. Server");
    if (listing == SettingsListing::File) {
        out.line("group", config.group());
        out.line("user", config.user());
    }
    out.active({"portNo"});
    out.number("statusPortNo", config.statusPortNo());
    out.active({"maxOpenConnections"});

    out.section("3. Directories");
    out.active({"exportDir", "logDir", "projectsDir", "spoolDir"});

    out.section("4. Cache");
    out.number("maxMBytesInSpoolDir", config.maxMBytesInSpoolDir());
    out.number("maxMBytesPerSession", config.maxMBytesPerSession());
    out.active({"maxOpenSessions"});
    out.number("reservedMBytes", config.reservedMBytes());

    out.section("5. CD-ROM(s) and CD-writer(s)");
    out.active({"defaultSpeed"});
    out.number("maxSpeed", config.maxSpeed());
    out.active({"useBurnFree"});

    out.section("6. Programs");
    out.toolPath("cdrdaoPath", "cdrdao");
    out.toolPath("cdrecordPath", "cdrecord");
    // The DVD programs are listed only while DVD support is active.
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

    out.section("7. Options");
    out.active({"anonymousUse", "cdrecordArgs", "debug", "defaultFilesDir", "ejectOnDone", "ejectOnReservation"});
    // The "#" is part of the name, so the reader skips this line in the file, while findLine still
    // recognises it as the commented form of eMailOnError.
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

    return out.take();
}

String writeSettings(const Config& config) {
    String text;
    for (const SettingsSection& section : settingsInUse(config, SettingsListing::File)) {
        // The blank after "#" matters: it keeps findLine from taking a heading for a setting that
        // was commented out.
        text.append(String("\n# ") + section.title + "\n\n");
        for (const SettingsSection::Line& line : section.lines) text.append(line.name + "=" + line.value + "\n");
    }
    return text;
}

void createSettingsFile(const Config& config) {
    String text = String("# Configuration of Quillon\n") + "# See config.html for details\n" +
                  "# Programs, directories and the arguments of programs are set in " + config.rootConfigFile() + "\n\n" +
                  writeSettings(config);
    // writeOwnedFile empties a file that is already there, so the caller has to make sure that
    // there is none, as readSettings does.
    if (!config.writeOwnedFile(config.configFile(), text.view(), 0644))
        throw Exception("Cannot create configFile " + config.configFile());
}

// Works on the whole text in memory and writes it once at the end. A live line is replaced where
// it stands; a missing setting gets a line only if it differs from its default.
void saveSettingsFile(const Config& config) {
    const String& path = config.configFile();
    std::optional<String> old = readWholeFile(path);
    if (!old) throw Exception("Cannot open " + path);
    std::string buffer = old->str();
    // Each edit below looks for the line end behind a found line and relies on there being one.
    // Appended lines also need it, or they would join the last line.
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
                // The line end stays outside the replaced range, so the neighbouring lines keep
                // their place.
                buffer.replace(at, buffer.find('\n', at) - at, text);
            }
        } else if (item.loadedValue != item.defaultValue) {
            // A commented line for the setting is turned into the live one, so the value appears
            // where the file already describes it; failing that, it goes to the end.
            size_t comment = findLine(buffer, item.name, true);
            if (comment != std::string::npos)
                buffer.replace(comment, buffer.find('\n', comment) - comment, text);
            else
                buffer.append(text + "\n");
        }
    }

    if (!writeOver(path, buffer)) throw Exception("Cannot write " + path);
}

// Until the password has matched, a post changes nothing but editor values and notes. The order of
// the steps keeps it so: fill the editor values, compare the password, store a new password, then
// load and save.
SavedSettings applySettingsForm(Config& config, const String& text) {
    std::vector<FormEntry> entries = parseForm(text.view());

    String logged;
    for (const FormEntry& entry : entries) logged.append(entry.name + "=" + (isSecretField(entry.name) ? String() : entry.value) + "\n");
    theLog().debugLog("POST", logged);

    // Only the password this post carries opens the editor, not one left from an earlier post.
    const int password = config.getIndex("password");
    config.editorValue(password) = String();

    // Blank new-password fields come with every post of the form; they ask for no change.
    String newPassword;
    String newPassword2;
    for (const FormEntry& entry : entries) {
        // The two new-password fields are taken out before the lookup, since they are compared
        // with each other and hashed instead of becoming editor values. Of a repeated field the
        // last one counts.
        if (entry.name == "newPassword") {
            newPassword = entry.value;
        } else if (entry.name == "newPassword2") {
            newPassword2 = entry.value;
        } else {
            int index = config.findIndex(entry.name.view());
            if (index >= 0 && isRootSetting(entry.name.view()))
                refuseValue(config, index, "set in " + config.rootConfigFile() + " only");
            // The posted "password" field goes this way too, into the editor value that is
            // compared below.
            if (index >= 0) setEditorValue(config, index, entry.value);
        }
    }
    // One filled field is enough to ask for a change, so a forgotten repetition ends in "Do not
    // match" instead of being passed over.
    bool passwordChange = !newPassword.isEmpty() || !newPassword2.isEmpty();

    theLog().debugLog("password", "comparing the entered password with the stored one");
    if (!editorPasswordMatches(config, valueText(config.editorValue(password)))) {
        config.editorNote(password) = "Invalid password";
        throw InvalidEditorPassword();
    }

    if (passwordChange) {
        if (newPassword != newPassword2) {
            config.editorNote(password) = "Do not match";
            throw Exception("Do not match");
        }
        // This throws when the password file cannot be written, and then no setting of the post
        // has been loaded or saved yet.
        config.writePassword(saltedHash(newPassword));
        config.editorValue(password) = newPassword;
    }
    SavedSettings saved{{}, passwordChange};
    for (int i = 0; i < config.itemCount(); ++i) {
        // The password has its own file; in this loop it would also end up as clear text in the
        // list of changes.
        if (i == password) continue;
        ConfigItem& item = config.item(i);
        const ConfigValue& edited = config.editorValue(i);
        // The change has to be noted before the next statement overwrites the loaded value, which
        // is its "before" text.
        if (edited != item.loadedValue) saved.changes.push_back({item.name, valueText(item.loadedValue), valueText(edited)});
        item.loadedValue = edited;
    }
    // saveSettingsFile takes its values from the loaded ones, so the loop above has to run first.
    // If it throws, no reload is flagged.
    saveSettingsFile(config);
    config.setStatus(ConfigProblem::ReloadPending, 95, "Reload config pending",
                     ProblemHint{.steps = {{.text = "Close all connections to Quillon!"}}});
    return saved;
}
