#include "web/PageTemplate.h"

#include "config/Config.h"
#include "foundation/File.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"
#include "web/Escape.h"

#include <ctime>
#include <string>

namespace {

// Translated with the page, so that it fits the sentence it stands in.
constexpr const char* kAuthor = "<i18n>the Quillon developers</i18n>";
constexpr const char* kAuthorHome = "https://quillon.example.org/people.html";

String withOneSlash(const String& dir) {
    String text = dir;
    while (text.endsWith("/")) text = text.substring(0, text.length() - 1);
    return text + "/";
}

String problemBox(const String& uri) {
    const Config& config = theConfig();
    bool error = config.statusLevel() >= 100;
    String link;
    if (!uri.startsWith("/config/error")) {
        String hint = config.statusHint().page;
        if (!hint.startsWith("/") && !hint.startsWith("http://")) hint = "/config/error/help.html";
        link = "&nbsp;&nbsp;<a href=\"" + hint + "\"><i18n>Solve</i18n>...</a>";
    }
    return String("<table class=\"problem\" bgcolor=") + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
           " cellspacing=5 width=\"100%\">\n<tr><td><b>Server Configuration " + (error ? "Error" : "Warning") +
           "</b></td></tr>\n<tr><td>" + config.statusText() + link + "</td></tr>\n</table>\n<br>\n";
}

String outdatedBox(const String& name) {
    int dot = name.lastIndexOf(".");
    return "<table class=\"outdated\" bgcolor=\"#FFC0C0\" cellspacing=5 width=\"100%\">\n<tr><td><b>"
           "<i18n>Translation outdated</i18n></b>. <i18n>Compare with the</i18n> <a href=\"" +
           name.substring(0, dot) + "_en" + name.substring(dot) + "\"><i18n>original</i18n></a></td></tr>\n</table>\n<br>\n";
}

}  // namespace

void fillTemplate(String& text, const PageInTheMaking& page, const Settings& settings) {
    const Config& config = theConfig();
    const HTTPRequest& request = page.request;
    auto include = [&](const char* name) { return page.translations.loadLocalized(page.documentRoot + "/" + name); };
    if (text.indexOf("<head>") >= 0) {
        String head = include("head");
        if (!head.isEmpty()) replaceAll(text, "<head>", head.view());
        // Relative, so that no Host header a client sends decides where the page goes.
        if (page.refreshInterval >= 1)
            replaceAll(text, "<head>", (String("<head>\n<meta http-equiv=\"Refresh\" content=\"") + page.refreshInterval +
                                        "; url=/status.html?interval=" + page.refreshInterval + "\">")
                                           .view());
    }
    replaceAll(text, "href=\"/default.css\"", ("href=\"" + settings.web.cssFile + "\"").view());
    if (text.indexOf("<body>") >= 0) {
        String header = include("header");
        if (!header.isEmpty()) {
            if (!config.statusText().isEmpty()) header.append(problemBox(page.uri));
            String name = File(page.path).getName();
            if (page.outdated && name.indexOf('.', 1) > 0) header.append(outdatedBox(name));
            replaceAll(text, "<body>", header.view());
        }
    }
    String footer = include("footer");
    if (!footer.isEmpty()) replaceAll(text, "</body>", footer.view());
    if (text.indexOf("@FOOTERLINK@") >= 0) {
        String address = settings.web.footerLink;
        String escaped = htmlEscape(address.view());
        replaceAll(text, "@FOOTERLINK@",
                   (address.isEmpty() ? String("<a href=\"/about.html\"><i18n>About</i18n></a>")
                                      : "<a href=\"" + escaped + "\">" + escaped + "</a>")
                       .view());
    }
    replaceAll(text, "@AUTHOR@", kAuthor);
    replaceAll(text, "@AUTHORHOME@", kAuthorHome);
    if (text.indexOf("@CONFIGDIR@") >= 0) replaceAll(text, "@CONFIGDIR@/", withOneSlash(settings.dirs.configDir).view());
    if (text.indexOf("@HTTPDIR@") >= 0) replaceAll(text, "@HTTPDIR@/", withOneSlash(settings.web.httpDir).view());
    String logo = settings.web.logoURL;
    if (!logo.isEmpty()) replaceAll(text, "<!-- logo -->", ("<img align=\"right\" src=\"" + logo + "\" alt=\"Logo\">").view());
    if (text.indexOf("@LANGUAGE@") >= 0) {
        replaceAll(text, "@LANGUAGE@", page.translations.chooseLanguage(settings.web.httpDir).view());
        replaceAll(text, "@COUNTRY@", page.translations.country().view());
    }
    if (text.indexOf("@LOCALES@") >= 0) {
        String locales;
        for (const AcceptLanguage::Entry& entry : request.acceptLanguage.entries())
            locales.append(locales.isEmpty() ? "" : ", ").append(entry.suffix());
        replaceAll(text, "@LOCALES@", locales.view());
    }
    if (!request.host.isEmpty()) replaceAll(text, "@SERVER@", htmlEscape(request.host.view()).view());
    replaceAll(text, "@PORT@", (String() + settings.server.portNo).view());
    replaceAll(text, "@PRODUCT@", kProgramName);
    replaceAll(text, "@PROJECTHOME@", kProjectHome);
    replaceAll(text, "@StringBufferExisting@", (String() + static_cast<long long>(StringBuffer::existing())).view());
    replaceAll(text, "@StringBufferNo@", (String() + static_cast<long long>(StringBuffer::created())).view());
    replaceAll(text, "@VERSION@", kVersion);
    if (text.indexOf("<i18n>") >= 0) page.translations.translate(text, settings.web.httpDir);
    if (text.indexOf("<dd/>") >= 0) {
        time_t now = time(nullptr);
        replaceAll(text, "<yyyy/>", localTimeText(now, "%Y").view());
        replaceAll(text, "<mm/>", localTimeText(now, "%m").view());
        replaceAll(text, "<dd/>", localTimeText(now, "%d").view());
    }
    if (text.indexOf("<time/>") >= 0) replaceAll(text, "<time/>", localTimeText(time(nullptr), "%H:%M:%S").view());
    if (text.indexOf("utf-8") >= 0) replaceAll(text, "\xF6", "\xC3\xB6");
}
