/*
 * Resolves the files and texts of a web directory into the languages a request accepts. File reads
 * and existence tests go through read and exists, which note their findings while a recording is
 * on, so that Looks::unchanged can repeat and compare them later. The chosen language and the
 * message files are kept from the first call, so a later call with another httpDir still gets the
 * first one's.
 */
#include "web/Translations.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "web/WebFiles.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kTranslationsMax = 1000;

time_t modificationTime(const String& path) {
    struct stat info;
    return ::stat(path.cString(), &info) == 0 ? info.st_mtime : 0;
}

}  // namespace

bool Translations::Looks::unchanged() const {
    try {
        // Files are compared by pointer: readWebFile hands out the same object while it keeps the
        // file and the identity matches. Once its cache was emptied, an untouched file counts as
        // changed too.
        for (const Look& look : items)
            if (look.read ? readWebFile(look.path) != look.file : fileExists(look.path) != look.exists) return false;
    } catch (const Exception&) {
        return false;
    }
    return true;
}

std::shared_ptr<const WebFile> Translations::read(const String& path) const {
    try {
        std::shared_ptr<const WebFile> file = readWebFile(path);
        if (recording) recording->items.push_back({path, true, file, false});
        return file;
    } catch (const Exception&) {
        // A failed read leaves no item behind, so unchanged() cannot notice it; complete is the
        // only trace.
        if (recording) recording->complete = false;
        throw;
    }
}

bool Translations::exists(const String& path) const {
    bool found = fileExists(path);
    if (recording) recording->items.push_back({path, false, nullptr, found});
    return found;
}

std::optional<String> Translations::findLocalized(const String& path, bool* outdated) const {
    File file(path);
    String name = file.getName();
    // For "/w/page.html" base becomes "/w/page" and extension ".html"; a dot in a directory's name
    // does not split the path.
    int dot = name.lastIndexOf(".");
    String base = path.substring(0, path.length() - name.length()) + (dot < 0 ? name : name.substring(0, dot));
    String extension = dot < 0 ? String() : name.substring(dot);
    auto read = [&](const String& actual) -> std::optional<String> {
        std::shared_ptr<const WebFile> file = this->read(actual);
        if (!file) return std::nullopt;
        if (outdated) *outdated = !(actual == path) && modificationTime(actual) < modificationTime(path);
        return file->text();
    };
    // A name that already ends in a two-letter language is not tried in the accepted ones. A
    // missing "page_en.html" falls back to "page.html".
    if (base.length() >= 3 && base.charAt(base.length() - 3) == '_') {
        if (!exists(path) && name.indexOf("_en.") >= 0) return read(base.substring(0, base.length() - 3) + extension);
        return read(path);
    }
    for (const AcceptLanguage::Entry& entry : accepted.entries()) {
        if (std::optional<String> text = read(base + "_" + entry.suffix() + extension)) return text;
        // The plain file stands for English: with en accepted before de and no "page_en.html",
        // "page.html" is taken even if "page_de.html" exists.
        if (entry.language == "en" && !entry.hasCountry() && exists(path)) return read(path);
    }
    return read(path);
}

String Translations::loadLocalized(const String& path, bool* outdated) const {
    if (std::optional<String> text = findLocalized(path, outdated)) return *text;
    throw Exception("Cannot open " + path);
}

const String& Translations::chooseLanguage(const String& httpDir) {
    if (languageChosen) return language;
    // Set before the search, so that finding none is remembered too.
    languageChosen = true;
    for (const AcceptLanguage::Entry& entry : accepted.entries()) {
        if (exists(httpDir + "/Quillpad/i18n/Messages_" + entry.suffix() + ".properties")) {
            language = entry.language;
            country_ = entry.hasCountry() ? entry.country : String();
            break;
        }
    }
    return language;
}

void Translations::translate(String& text, const String& httpDir) const {
    if (!messageFiles) {
        messageFiles.emplace();
        // A message file that cannot be read is left out.
        auto add = [&](const String& path) {
            try {
                if (std::shared_ptr<const WebFile> file = read(path)) messageFiles->push_back(std::move(file));
            } catch (const Exception&) {
            }
        };
        for (const AcceptLanguage::Entry& entry : accepted.entries()) {
            add(httpDir + "/messages_" + entry.suffix());
            // The plain "messages" file serves as the English one and comes last, so languages
            // ranked after en are not read.
            if (entry.language == "en" && !entry.hasCountry()) break;
        }
        add(httpDir + "/messages");
    }
    const std::vector<std::shared_ptr<const WebFile>>& messages = *messageFiles;
    // The page is built front to back: out is final, the search goes on in
    // pending from at. A translation or an untranslated key goes back into
    // pending only when it holds a "<" and so may start a key of its own;
    // otherwise the search goes on behind it.
    std::string out, pending = text.str();
    size_t at = 0;
    // The bound ends the loop for a translation that contains its own key; what is left then is
    // copied as it stands.
    for (int n = 0; n < kTranslationsMax; ++n) {
        size_t open = findText(pending, "<i18n>", at);
        if (open == std::string::npos) break;
        out.append(pending, at, open - at);
        at = open + 6;
        size_t close = findText(pending, "</i18n>", at);
        // Without a closing tag the opening one is dropped and the text behind it kept, since at
        // is already past it.
        if (close == std::string::npos) break;
        std::string_view key(pending.data() + at, close - at);
        const String* value = nullptr;
        for (const std::shared_ptr<const WebFile>& file : messages)
            if ((value = file->message(key))) break;
        std::string_view replacement = value ? value->view() : key;
        if (replacement.find('<') == std::string_view::npos) {
            out.append(replacement);
            at = close + 7;
        } else {
            // The replacement may be a view into pending, so the new text is built in full before
            // pending is assigned. What came before is already in out, hence the restart at 0.
            pending = std::string(replacement) + pending.substr(close + 7);
            at = 0;
        }
    }
    out.append(pending, at, std::string::npos);
    text = String(std::move(out));
}
