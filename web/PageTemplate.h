// The steps every template of the web directory goes through once its own
// content is in: the head, header and footer includes of the document root,
// the settings' problem box, the outdated-translation box, the server's
// markers ("@PORT@", "@VERSION@", ...), the translation of its "<i18n>"
// texts and the date. The page server runs them on each page it builds.
#pragma once

#include "config/Settings.h"
#include "foundation/String.h"
#include "web/HTTPRequest.h"
#include "web/Translations.h"

#include <memory>
#include <string_view>

// Where the pages link to the project and the client's documentation lives.
inline constexpr const char* kProjectHome = "https://quillon.example.org";

// A template being built and the request it answers.
struct PageInTheMaking {
    const HTTPRequest& request;
    const String& uri;            // what is served, without its query
    const String& path;           // the template's file
    bool outdated;                // its translation is older than the file
    int refreshInterval;          // seconds between reloads of the status page; 0: none
    const String& documentRoot;   // where the includes are
    Translations& translations;   // the request's languages
};

// Runs the shared steps on text with the request's settings; a missing
// include is passed over. The steps in two: fillTexts puts in what the
// files, the request and the settings decide, fillTimes the date, the time
// and the counts of texts made.
void fillTemplate(String& text, const PageInTheMaking& page, const Settings& settings);
void fillTexts(String& text, const PageInTheMaking& page, const Settings& settings);
void fillTimes(String& text);
// fillTexts of a template whose own content is in, kept between requests:
// made again when anything that went in differs (the text, the request's
// host and languages, the settings snapshot, the problem status, a file of
// the web directory that was looked at).
String keptTexts(const String& text, const PageInTheMaking& page, const std::shared_ptr<const Settings>& settings);
