// The languages of one page request: each file of the web directory in the
// best language the browser accepts ("name_de.html" for "name.html"), the
// page's language for its markers, and its "<i18n>" texts translated from
// the message files. The page server makes one for every page it builds.
#pragma once

#include "foundation/String.h"
#include "web/HTTPRequest.h"

#include <optional>

class Translations {
public:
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

private:
    const AcceptLanguage& accepted;
    bool languageChosen = false;
    String language;
    String country_;
};
