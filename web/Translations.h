// The languages of one page request: each file of the web directory in the
// best language the browser accepts ("name_de.html" for "name.html"), the
// page's language for its markers, and its "<i18n>" texts translated from
// the message files. The page server makes one for every page it builds.
#pragma once

#include "foundation/String.h"
#include "web/HTTPRequest.h"
#include "web/WebFiles.h"

#include <memory>
#include <optional>
#include <vector>

class Translations {
public:
    // What the building of a text looked at in the web directory: each file
    // as it was read (null: there was none), or whether a file existed.
    struct Looks {
        struct Look {
            String path;
            bool read;  // readWebFile, else fileExists
            std::shared_ptr<const WebFile> file;
            bool exists;
        };
        std::vector<Look> items;
        bool complete = true;  // false once a file could not be read
        // Whether every file looked at is as it was then.
        bool unchanged() const;
    };

    // accepted must outlive this; it is the request's.
    explicit Translations(const AcceptLanguage& accepted) : accepted(accepted) {}

    // The file's text in the best language of the request; outdated when the
    // translation read is older than the file at path. Throws "Cannot open " +
    // path or "Cannot read " + path when a file is there but cannot be read.
    std::optional<String> findLocalized(const String& path, bool* outdated) const;
    // As findLocalized; throws "Cannot open " + path when there is no such file.
    String loadLocalized(const String& path, bool* outdated = nullptr) const;

    // The first accepted language that the client's messages of httpDir
    // have, chosen once; empty for none. Its country follows it.
    const String& chooseLanguage(const String& httpDir);
    const String& country() const { return country_; }

    // Replaces each "<i18n>key</i18n>" (at most 1000) by the key's text in
    // the message files of httpDir, in the order of the accepted languages,
    // or by the key itself; a text that holds "<" is looked at again.
    void translate(String& text, const String& httpDir) const;

    // Notes every file looked at from now on in looks, which outlives the
    // recording; null ends it.
    void record(Looks* looks) { recording = looks; }

private:
    std::shared_ptr<const WebFile> read(const String& path) const;
    bool exists(const String& path) const;

    const AcceptLanguage& accepted;
    Looks* recording = nullptr;
    // The message files, read at the first translation of the request.
    mutable std::optional<std::vector<std::shared_ptr<const WebFile>>> messageFiles;
    bool languageChosen = false;
    String language;
    String country_;
};
