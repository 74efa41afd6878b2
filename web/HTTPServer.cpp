/*
 * Answers one web connection: run() reads the head, picks a handler by method and URI, and sends
 * or delegates the answer. page() maps a URI to a generated answer, a redirect or a file;
 * templates go on through buildPage(), which fills in the changing parts, while other files are
 * left to HTTPResponse. The URI is rewritten on the way, and later steps compare the rewritten
 * form. Pages under "/config" are built with the settings lock held, which run() takes for GET and
 * HEAD.
 */
#include "web/HTTPServer.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "foundation/PrintWriter.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"
#include "web/BurnApi.h"
#include "web/CgiPrograms.h"
#include "web/DirectoryListing.h"
#include "web/LaunchFiles.h"
#include "web/Metrics.h"
#include "web/SettingsForm.h"
#include "web/SteeringForm.h"
#include "web/Status.h"
#include "web/Translations.h"

#include <algorithm>
#include <optional>

namespace {

bool isTemplate(const String& path) { return path.endsWith(".html") || path.endsWith(".htm") || path.endsWith(".jnlp"); }

// A small letter at the end of the version makes no difference: it is cut off, and the marker file
// is then accepted bare or with one letter from 'a' to 'z'.
bool versionMarkerExists(const String& dir) {
    String version(kVersion);
    if (!version.isEmpty() && version.charAt(version.length() - 1) >= 'a' && version.charAt(version.length() - 1) <= 'z')
        version = version.substring(0, version.length() - 1);
    String marker = dir + "/version-" + version;
    if (fileExists(marker)) return true;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        if (fileExists(marker + letter)) return true;
    return false;
}

// The client's download pages lead to an explanation while its files are not installed.
String downloadPage(const String& httpDir, const String& uri) {
    // The second check overrides the first: without the files in 4pluginRSA the result is
    // info.html, even if swing.html was chosen before. Other URIs come back unchanged.
    bool netscape = uri == "/Quillpad/4netscape.html";
    String page = uri;
    if (netscape && !fileExists(httpDir + "/Quillpad/4netscape/swing.jar")) page = "/Quillpad/4netscape/swing.html";
    bool plugin = netscape || uri.endsWith("/4MJR.html") || uri.endsWith("/4pluginIE.html") || uri.endsWith("/4pluginRSA.html");
    String rsa = httpDir + "/Quillpad/4pluginRSA";
    if (plugin && !(fileExists(rsa + "/Quillpad.jar") && versionMarkerExists(rsa))) page = "/Quillpad/4pluginRSA/info.html";
    return page;
}

}  // namespace

// A directory under httpDir named like the host is that host's document root. Names with a '/', a
// leading '.' or ".." are not looked up, as they could lead away from the host directories. They
// get httpDir itself, as do an empty name and one without a directory.
String documentRootFor(const String& httpDir, const String& host) {
    bool plain = !host.isEmpty() && host.indexOf('/') < 0 && !host.startsWith(".") && host.indexOf("..") < 0;
    if (plain && isDirectory(httpDir + "/" + host)) return httpDir + "/" + host;
    return httpDir;
}

void HTTPServer::run() {
    theLog().log(6, String("web request on descriptor ") + connection.fd());
    PrintWriter writer(connection.fd());
    // Nothing in run() catches what this constructor throws, so a head that cannot be read leaves
    // run() without an answer being sent here.
    HTTPRequest request(connection.in(), headMilliseconds);
    const String& peer = connection.getPeerAddress();
    bool known = request.isMethod("GET") || request.isMethod("HEAD") || request.isMethod("POST") || request.isMethod("PUT") ||
                 request.isMethod("DELETE");
    if (known) {
        theLog().log(6, peer + " <" + request.method + "> <" + request.uri + "> <" + request.protocol + ">");
        // This check has to come before the handlers, since page() appends the URI to a directory.
        // QlnP is exempt because its bare line has no URI.
        if (request.uri.indexOf("..") >= 0 || !request.uri.startsWith("/")) {
            HTTPResponse response = HTTPResponse::notFound();
            sendAndLog(response, request, writer, peer);
            return;
        }
    }
    // Tested before the GET branch, which would otherwise treat the API's GET requests as pages.
    if (known && request.uri.startsWith(kBurnApiPrefix)) {
        answerBurnApi(connection, request, writer, commands, *settings_);
    } else if (request.isMethod("GET") || request.isMethod("HEAD")) {
        // A request without a body and an answer that ends the connection:
        // the client sends nothing more.
        connection.expectNothingMore();
        try {
            // The rewritten URI stays in the request, so the access log names the replacement
            // page.
            request.uri = downloadPage(settings_->web.httpDir, request.uri);
            // The lock is released when this lambda returns, so sending to a slow client does not
            // hold it. The status page takes the same lock itself in buildPage(), and its URI does
            // not start with "/config".
            HTTPResponse response = [&] {
                if (!request.uri.startsWith("/config")) return page(request, nullptr);
                // The editor's values and notes that the settings pages show change under this lock.
                MutexGuard editor(theConfig().settingsLock());
                return page(request, nullptr);
            }();
            sendAndLog(response, request, writer, peer);
            theLog().log(6, "web page sent");
        } catch (const Exception&) {
            // page() throws for a missing file, which the client sees as 404. A failed send does
            // not lead here, because sendAndLog() catches it.
            HTTPResponse response = HTTPResponse::notFound();
            sendAndLog(response, request, writer, peer);
        }
    } else if (request.isMethod("QlnP")) {
        commands.serveCommands(connection);
    } else if (request.isMethod("POST") && request.uri.startsWith("/config/")) {
        answerSettingsForm(connection, request, writer, commands, headMilliseconds, settings_,
                           [&](const SaveReport* saved) { return page(request, saved); });
    } else if (request.isMethod("POST") && request.uri == "/status.html") {
        answerSteeringForm(connection, request, writer, commands, headMilliseconds, *settings_, [&](const String& note) {
            // Kept in a member because page() has no parameter for it; buildPage() hands it to the
            // steering form.
            steeringNote = note;
            return page(request, nullptr);
        });
    } else if (request.isMethod("POST") && request.uri.startsWith("/cgi-bin/")) {
        runProgram(connection, request, settings_->web.httpDir, writer);
    } else {
        // Reached by PUT and DELETE outside the API, by POST to other URIs and by unsupported
        // methods.
        HTTPResponse response = HTTPResponse::notImplemented();
        sendAndLog(response, request, writer, peer);
    }
    theLog().log(6, "web request done");
}

HTTPResponse HTTPServer::page(const HTTPRequest& request, const SaveReport* saved) {
    String uri = request.uri;
    int refreshInterval = 0;
    if (uri.startsWith("/status.html?interval=")) {
        String digits = uri.substring(uri.indexOf('=') + 1);
        int end = 0;
        while (end < digits.length() && digits.charAt(end) >= '0' && digits.charAt(end) <= '9') ++end;
        // At most nine digits are used, since 999999999 still fits an int. "30&x" gives 30, and no
        // digit gives 0.
        refreshInterval = end ? parseInt(digits.substring(0, std::min(end, 9)).view()) : 0;
        uri = "/status.html";
    }
    // Has to see the URI before the next line cuts off the query. buildPage() later inserts the
    // arguments by the same peer address.
    rememberArguments(connection.getPeerAddress(), uri);
    // Keeps the five characters of ".jnlp": in "/a.jnlp?x" at is 2, and the first 7 characters are
    // "/a.jnlp".
    if (int at = uri.indexOf(".jnlp?"); at >= 0) uri = uri.substring(0, at + 5);

    HTTPResponse response;
    if (uri == "/status.json") {
        response.setContent(theStatus().statusJson(*settings_, commands.openConnections(), time(nullptr)), "application/json");
        return response;
    }
    if (uri == "/metrics") {
        response.setContent(metricsPage(*settings_, commands.openConnections()), kMetricsContentType);
        return response;
    }
    String documentRoot = documentRootFor(settings_->web.httpDir, request.host);
    Translations translations(request.acceptLanguage);
    String path = documentRoot + uri;
    if (isDirectory(path)) {
        // Without the final slash the browser would resolve the page's relative links against the
        // parent directory.
        if (!uri.endsWith("/")) return HTTPResponse::redirect(uri + "/");
        // With neither file there, index.html is still chosen. For "/" this gives "/index.html",
        // which becomes the status page below; in another directory a localized version may still
        // be found.
        const char* start = fileExists(path + "index.html") ? "index.html" : fileExists(path + "toc.html") ? "toc.html" : "index.html";
        uri.append(start);
        path.append(start);
    }
    // Filled early only when the file itself is missing but a localized version was found;
    // otherwise the template is loaded further down.
    std::optional<String> text;
    bool outdated = false;
    if (!fileExists(path)) {
        if (uri == "/index.html") {
            uri = "/status.html";
            path = documentRoot + uri;
        } else if (uri.startsWith("/Quillpad/doc/")) {
            return HTTPResponse::redirect(kProjectHome + uri);
        } else if (!isTemplate(path) || !(text = translations.findLocalized(path, &outdated))) {
            throw Exception("Cannot open " + path);
        }
    }
    // Templates are built for each request without regard to If-Modified-Since, because the file's
    // date says nothing about the content filled in.
    if (isTemplate(path)) {
        if (!text) text = translations.loadLocalized(path, &outdated);
        String built = buildPage(std::move(*text), {request, uri, path, outdated, refreshInterval, documentRoot, translations}, saved);
        response.setContent(built, path.endsWith(".jnlp") ? "application/x-java-jnlp-file" : "text/html");
        return response;
    }
    if (request.ifModifiedSince > 0)
        theLog().debugLog("HTTPRequest2", "ifModifiedSince = " + localTimeText(request.ifModifiedSince, "%Y%m%d %H:%M:%S"));
    response.setFile(path, request.ifModifiedSince, settings_->web.mimeTypes.view());
    return response;
}

String HTTPServer::buildPage(String text, const PageInTheMaking& page, const SaveReport* saved) {
    Config& config = theConfig();
    const String& uri = page.uri;
    if (uri == "/about.html") text = theStatus().aboutPage(*settings_);
    if (uri == "/status.html") {
        // The page shows what a reload it started found.
        if (config.statusLevel() >= 100) {
            MutexGuard guard(theConfig().settingsLock());
            // Replaced before the texts and tables are built, so that they use the reloaded
            // settings.
            if (commands.reloadWhenIdle()) settings_ = theConfig().settings();
        }
        // The template with its includes and texts is kept; only the tables,
        // translated on their own, and the time are new on each request.
        String built = keptTexts(text, page, settings_);
        // translate() changes its argument in place, so the table is taken by value and handed
        // back.
        auto table = [&](String content) {
            page.translations.translate(content, settings_->web.httpDir);
            return content;
        };
        Status& status = theStatus();
        replaceAll(built, "@STATUSNO@", (String() + status.nextStatusNo()).view());
        replaceAll(built, "<!-- connects -->", table(status.connectionsTable(*settings_, commands.openConnections())).view());
        replaceAll(built, "<!-- sessions -->", table(status.historyTable(*settings_)).view());
        replaceAll(built, "<!-- statistics -->", table(status.statisticsTable()).view());
        replaceAll(built, "<!-- store -->", table(status.storeTable(*settings_)).view());
        replaceAll(built, "<!-- writers -->", table(status.writersTable(*settings_, time(nullptr))).view());
        replaceAll(built, "<!-- jobs -->", table(status.jobsTable(*settings_)).view());
        replaceAll(built, "<!-- steering -->", table(steeringForm(*settings_, steeringNote)).view());
        fillTimes(built);
        // The status page leaves here, so the steps below do not apply to it.
        return built;
    }
    if (uri == "/config.html") replaceAll(text, "<!-- config -->", configOverviewPage(config).view());
    if (uri.startsWith("/config/")) {
        // run() builds every page under /config, and the settings form its answer, with the lock held.
        theConfig().settingsLockHeld();
        fillConfigPage(theConfig(), text, saved, *settings_, page.translations, page.documentRoot);
    }
    // The test spares pages without this mark the directory listing.
    if (text.indexOf("<!-- directory -->") >= 0)
        replaceAll(text, "<!-- directory -->", directoryListing(uri, File(page.path).getParent()).view());
    fillTemplate(text, page, *settings_);
    // Comes after fillTemplate(), which therefore does not process the arguments inserted here.
    if (page.path.endsWith(".jnlp")) insertArguments(text, connection.getPeerAddress());
    return text;
}
