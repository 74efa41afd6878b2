/*
 * Turns a page's template into its final text by replacing tags and markers in it. fillTexts does
 * the part that depends on files, request and settings, fillTimes the part that changes from
 * moment to moment; fillTemplate runs both in that order. keptTexts puts a small cache, shared
 * between requests under keptPagesLock, in front of fillTexts, so its result still needs
 * fillTimes. A kept page is found by a signature of its inputs and used while the files it looked
 * at are unchanged.
 */
#include "web/PageTemplate.h"

#include "config/Config.h"
#include "foundation/File.h"
#include "foundation/Mutex.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"
#include "web/Escape.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Translated with the page, so that it fits the sentence it stands in.
constexpr const char* kAuthor = "<i18n>the Quillon developers</i18n>";
constexpr const char* kAuthorHome = "https://quillon.example.org/people.html";

// "/srv/web//" becomes "/srv/web/"; an empty text and "/" both give "/".
String withOneSlash(const String& dir) {
    String text = dir;
    while (text.endsWith("/")) text = text.substring(0, text.length() - 1);
    return text + "/";
}

// A status level from 100 up makes a red error box, a lower one a yellow warning. The box holds
// i18n texts, so it has to go in before fillTexts translates.
String problemBox(const String& uri) {
    const Config& config = theConfig();
    bool error = config.statusLevel() >= 100;
    String link;
    // The pages under /config/error are where the link leads by default, so they show the box
    // without it.
    if (!uri.startsWith("/config/error")) {
        String hint = config.statusHint().page;
        if (!hint.startsWith("/") && !hint.startsWith("http://")) hint = "/config/error/help.html";
        link = "&nbsp;&nbsp;<a href=\"" + hint + "\"><i18n>Solve</i18n>...</a>";
    }
    return String("<table class=\"problem\" bgcolor=") + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
           " cellspacing=5 width=\"100%\">\n<tr><td><b>Server Configuration " + (error ? "Error" : "Warning") +
           "</b></td></tr>\n<tr><td>" + config.statusText() + link + "</td></tr>\n</table>\n<br>\n";
}

// Links "index.html" to "index_en.html". The name must hold a dot, which fillTexts checks before
// the call.
String outdatedBox(const String& name) {
    int dot = name.lastIndexOf(".");
    return "<table class=\"outdated\" bgcolor=\"#FFC0C0\" cellspacing=5 width=\"100%\">\n<tr><td><b>"
           "<i18n>Translation outdated</i18n></b>. <i18n>Compare with the</i18n> <a href=\"" +
           name.substring(0, dot) + "_en" + name.substring(dot) + "\"><i18n>original</i18n></a></td></tr>\n</table>\n<br>\n";
}

// Replaces every "@NAME@" that value knows in one pass over the text, each
// value made once; "@NAME@/" is asked for as "NAME/" first. What the values
// bring in is not looked at again.
void replaceMarkers(String& text, const std::function<std::optional<String>(std::string_view)>& value) {
    // A view into text, so text must stay as it is until the loop is done; the result grows in
    // filled.
    std::string_view chars = text.view();
    std::map<std::string, std::optional<String>, std::less<>> made;
    // The references handed out stay good while later names are added, because a std::map does not
    // move its entries. The loop relies on this when it looks up a name twice, without and with
    // the slash.
    auto known = [&](std::string_view name) -> const std::optional<String>& {
        auto found = made.find(name);
        if (found == made.end()) found = made.emplace(std::string(name), value(name)).first;
        return found->second;
    };
    std::string filled;
    size_t from = 0;
    for (size_t at = chars.find('@'); at != std::string_view::npos;) {
        size_t end = chars.find('@', at + 1);
        if (end == std::string_view::npos) break;
        std::string_view name = chars.substr(at + 1, end - at - 1);
        size_t after = end + 1;
        const std::optional<String>* replacement = &known(name);
        // "@HTTPDIR@/x" finds "HTTPDIR/" and its own slash is swallowed. "@PORT@/" finds no value
        // with a slash, so the plain one is used and the slash stays.
        if (after < chars.size() && chars[after] == '/') {
            if (const std::optional<String>& withSlash = known(std::string(name) + "/")) {
                replacement = &withSlash;
                ++after;
            }
        }
        // The closing "@" of an unknown name may open the next marker: in "a@b@PORT@" the name "b"
        // is unknown, and the search goes on from the "@" before PORT.
        if (!*replacement) {
            at = end;
            continue;
        }
        filled.append(chars, from, at - from).append((*replacement)->view());
        from = after;
        at = chars.find('@', after);
    }
    // from moves past 0 with the first replacement, so 0 means that nothing was replaced and text
    // can stay untouched.
    if (from == 0) return;
    filled.append(chars, from);
    text = String(std::move(filled));
}

// A page's template with what its files, the request and the settings put
// in, kept for the next request like it.
struct KeptPage {
    std::string signature;                    // all that went in but the files
    std::shared_ptr<const Settings> settings;  // held, so that no other snapshot reuses its address
    Translations::Looks looks;                // the files
    String text;
};
// Enough for the languages and host names in use; clients that send more
// kinds only have their pages built anew.
constexpr size_t kPagesKept = 32;
Mutex keptPagesLock;
// Never destroyed: a page may still be built while exit() runs.
std::vector<std::shared_ptr<const KeptPage>>& keptPages GUARDED_BY(keptPagesLock) =
    *new std::vector<std::shared_ptr<const KeptPage>>;

// Names everything but the files that fillTexts works from. An input added there must be added
// here too, or a kept page would be served for a request it does not fit.
std::string signatureOf(const String& text, const PageInTheMaking& page, const Settings& settings) {
    const Config& config = theConfig();
    std::string signature = std::to_string(reinterpret_cast<uintptr_t>(&settings));
    // The '\0' before each part keeps "ab", "c" apart from "a", "bc". The last part joins the
    // interval and two flags: "10oe" is a reload every 10 seconds, outdated, with an error box.
    for (const String& part : {page.uri, page.path, page.documentRoot, page.request.host, config.statusText(),
                               config.statusHint().page, String() + page.refreshInterval + (page.outdated ? "o" : "") +
                                                             (config.statusLevel() >= 100 ? "e" : "")})
        signature.append(1, '\0').append(part.view());
    for (const AcceptLanguage::Entry& entry : page.request.acceptLanguage.entries())
        signature.append(1, '\0').append(entry.suffix().view());
    signature.append(1, '\0').append(text.view());
    return signature;
}

}  // namespace

void fillTexts(String& text, const PageInTheMaking& page, const Settings& settings) {
    const Config& config = theConfig();
    const HTTPRequest& request = page.request;
    auto include = [&](const char* name) { return page.translations.loadLocalized(page.documentRoot + "/" + name); };
    // The include takes the place of the head tag and has to bring one of its own, or the refresh
    // line finds no place to go in.
    if (text.indexOf("<head>") >= 0) {
        String head = include("head");
        if (!head.isEmpty()) replaceAll(text, "<head>", head.view());
        // Relative, so that no Host header a client sends decides where the page goes.
        if (page.refreshInterval >= 1)
            replaceAll(text, "<head>", (String("<head>\n<meta http-equiv=\"Refresh\" content=\"") + page.refreshInterval +
                                        "; url=/status.html?interval=" + page.refreshInterval + "\">")
                                           .view());
    }
    // Done after the head include, so that a style sheet link in that file is changed as well.
    replaceAll(text, "href=\"/default.css\"", ("href=\"" + settings.web.cssFile + "\"").view());
    if (text.indexOf("<body>") >= 0) {
        String header = include("header");
        // The two boxes hang on the header include: without one, neither is shown.
        if (!header.isEmpty()) {
            if (!config.statusText().isEmpty()) header.append(problemBox(page.uri));
            String name = File(page.path).getName();
            // Searching from 1 passes over names with no dot or just a leading one, which
            // outdatedBox could not split into name and ending.
            if (page.outdated && name.indexOf('.', 1) > 0) header.append(outdatedBox(name));
            replaceAll(text, "<body>", header.view());
        }
    }
    String footer = include("footer");
    if (!footer.isEmpty()) replaceAll(text, "</body>", footer.view());
    // The logo's address may hold markers of its own ("http://@SERVER@/...").
    String logo = settings.web.logoURL;
    if (!logo.isEmpty()) replaceAll(text, "<!-- logo -->", ("<img align=\"right\" src=\"" + logo + "\" alt=\"Logo\">").view());
    // Looked for after the includes are in, so that a marker in one of them counts. On a page
    // without it "@COUNTRY@" is left standing.
    bool hasLanguage = text.indexOf("@LANGUAGE@") >= 0;
    // Names that give nothing here stay in the page as they are written.
    replaceMarkers(text, [&](std::string_view name) -> std::optional<String> {
        if (name == "FOOTERLINK") {
            String address = settings.web.footerLink;
            // Escaped because the address stands both in an attribute and as the link's text.
            String escaped = htmlEscape(address.view());
            return address.isEmpty() ? String("<a href=\"/about.html\"><i18n>About</i18n></a>")
                                     : "<a href=\"" + escaped + "\">" + escaped + "</a>";
        }
        if (name == "AUTHOR") return String(kAuthor);
        if (name == "AUTHORHOME") return String(kAuthorHome);
        // Known with the slash alone: "@CONFIGDIR@" with no "/" behind it is not replaced.
        if (name == "CONFIGDIR/") return withOneSlash(settings.dirs.configDir);
        if (name == "HTTPDIR/") return withOneSlash(settings.web.httpDir);
        if (name == "LANGUAGE") return page.translations.chooseLanguage(settings.web.httpDir);
        // The country is the one of the language chosen for the page.
        if (name == "COUNTRY" && hasLanguage) return page.translations.country();
        if (name == "LOCALES") {
            String locales;
            for (const AcceptLanguage::Entry& entry : request.acceptLanguage.entries())
                locales.append(locales.isEmpty() ? "" : ", ").append(entry.suffix());
            return locales;
        }
        // The name comes from the client, so it is escaped before it goes into the page; a request
        // without a host leaves the marker standing.
        if (name == "SERVER" && !request.host.isEmpty()) return htmlEscape(request.host.view());
        if (name == "PORT") return String() + settings.server.portNo;
        if (name == "PRODUCT") return String(kProgramName);
        if (name == "PROJECTHOME") return String(kProjectHome);
        if (name == "VERSION") return String(kVersion);
        return std::nullopt;
    });
    // Comes last, so that the i18n texts brought in by includes, boxes and markers are translated
    // too.
    if (text.indexOf("<i18n>") >= 0) page.translations.translate(text, settings.web.httpDir);
}

// Kept apart from fillTexts because these values differ from request to request and must not be
// frozen in a kept page.
void fillTimes(String& text) {
    // The counts of texts made, for diagnosis.
    if (text.indexOf("@StringBuffer") >= 0) {
        replaceAll(text, "@StringBufferExisting@", (String() + static_cast<long long>(StringBuffer::existing())).view());
        replaceAll(text, "@StringBufferNo@", (String() + static_cast<long long>(StringBuffer::created())).view());
    }
    // The day's tag decides for all three: a page with just the year's or the month's tag keeps it
    // unfilled.
    if (text.indexOf("<dd/>") >= 0) {
        // One moment for year, month and day, so that a page made at midnight does not mix two
        // dates.
        time_t now = time(nullptr);
        replaceAll(text, "<yyyy/>", localTimeText(now, "%Y").view());
        replaceAll(text, "<mm/>", localTimeText(now, "%m").view());
        replaceAll(text, "<dd/>", localTimeText(now, "%d").view());
    }
    if (text.indexOf("<time/>") >= 0) replaceAll(text, "<time/>", localTimeText(time(nullptr), "%H:%M:%S").view());
    // F6 is the Latin-1 byte of "ö" and never occurs in valid UTF-8, so text that is UTF-8 already
    // is not harmed.
    if (text.indexOf("utf-8") >= 0) replaceAll(text, "\xF6", "\xC3\xB6");
}

void fillTemplate(String& text, const PageInTheMaking& page, const Settings& settings) {
    // First the includes, then the times, so that date and time tags inside an include are filled
    // as well.
    fillTexts(text, page, settings);
    fillTimes(text);
}

String keptTexts(const String& text, const PageInTheMaking& page, const std::shared_ptr<const Settings>& settings) {
    std::string signature = signatureOf(text, page, *settings);
    // Shares ownership of the page, so it stays alive after the lock is released even if another
    // request drops it from the list.
    std::shared_ptr<const KeptPage> found;
    {
        MutexGuard guard(keptPagesLock);
        for (const std::shared_ptr<const KeptPage>& kept : keptPages)
            if (kept->signature == signature) found = kept;
    }
    // The files are checked outside the lock, so that this holds up no other request. A page whose
    // files changed is built anew below.
    if (found && found->looks.unchanged()) return found->text;
    // The signature is moved away here; from now on it is made->signature.
    auto made = std::make_shared<KeptPage>(KeptPage{std::move(signature), settings, {}, text});
    {
        // Ends the recording even when fillTexts throws; otherwise the request's translations
        // would keep pointing into a page that is gone.
        struct Recording {
            Translations& translations;
            ~Recording() { translations.record(nullptr); }
        } recording{page.translations};
        page.translations.record(&made->looks);
        // Built without the lock, so two requests may make the same page at once; the later one
        // replaces the other's entry below.
        fillTexts(made->text, page, *settings);
    }
    if (made->looks.complete) {
        MutexGuard guard(keptPagesLock);
        // Removes the stale page, or the one another request has just added, so that a signature
        // stands in the list once.
        std::erase_if(keptPages, [&](const std::shared_ptr<const KeptPage>& kept) { return kept->signature == made->signature; });
        // A full list is emptied at once instead of dropping its oldest page: with 32 kept, the
        // next new one is alone afterwards.
        if (keptPages.size() >= kPagesKept) keptPages.clear();
        keptPages.push_back(made);
    }
    return made->text;
}
