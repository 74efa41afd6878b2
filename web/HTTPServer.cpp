#include "web/HTTPServer.h"

#include "config/Config.h"
#include "config/SettingsEditor.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"
#include "foundation/Wait.h"
#include "web/CgiPrograms.h"
#include "web/DirectoryListing.h"
#include "web/Escape.h"
#include "web/FormGuard.h"
#include "web/LaunchFiles.h"
#include "web/Status.h"
#include "web/WebFiles.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Translated with the page, so that it fits the sentence it stands in.
constexpr const char* kAuthor = "<i18n>the Quillon developers</i18n>";
constexpr const char* kAuthorHome = "https://quillon.example.org/people.html";
constexpr const char* kProjectHome = "https://quillon.example.org";
constexpr int kTranslationsMax = 1000;
// What a decoded line end becomes: ASCII's substitute character.
constexpr char kDecodedLineEnd = '\x1A';
// A settings form is a few kilobytes.
constexpr int64_t kFormMax = 256 * 1024;
time_t modificationTime(const String& path) {
    struct stat info;
    return ::stat(path.cString(), &info) == 0 ? info.st_mtime : 0;
}

bool isTemplate(const String& path) { return path.endsWith(".html") || path.endsWith(".htm") || path.endsWith(".jnlp"); }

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
        String hint = config.statusHint();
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
std::optional<String> editorControl(const String& name) {
    Config& config = theConfig();
    if (name.startsWith("SELECT")) {
        int index = config.findIndex(name.substring(6).view());
        if (index < 0) return std::nullopt;
        return selectControl(name.substring(6), valueText(config.item(index).editorValue));
    }
    int index = config.findIndex(name.view());
    // What the editor may not change it shows, with where it is changed.
    if (index >= 0 && isRootSetting(name.view()))
        return "<code>" + htmlEscape(valueText(config.item(index).activeValue).view()) +
               "</code><br><small><i18n>Set in</i18n> <code>" + htmlEscape(config.rootConfigFile().view()) + "</code></small>";
    if (index >= 0 && std::holds_alternative<bool>(config.item(index).editorValue)) {
        bool on = config.getEditorBoolean(name.view());
        if (name == "useUTF8") {
            on = config.mkisofsWithUTF8();
            theLog().log(5, String("mkisofsWithUTF8=") + (on ? 1 : 0));
        }
        return "<input type=\"hidden\" name=\"" + name + "\" value=\"off\"><input type=\"checkbox\" name=\"" + name +
               "\" value=\"on\"" + (on ? " checked=\"checked\"" : "") + "> " + name;
    }
    if (index < 0 && name.endsWith("Error")) {
        int of = config.findIndex(name.substring(0, name.length() - 5).view());
        if (of >= 0) return config.item(of).editorNote;
    }
    // Texts and numbers get a field; the editor's password is never shown back.
    if (index >= 0 && !config.item(index).name.equalsIgnoreCase("password"))
        return "<input type=\"text\" name=\"" + name + "\" value=\"" +
               htmlEscape(valueText(config.item(index).editorValue).view()) + "\">";
    return std::nullopt;
}

// Every setting's editor value back to the value read, every note gone: what
// a post did not apply is forgotten.
void discardEdits(Config& config) {
    for (int i = 0; i < config.itemCount(); ++i) {
        ConfigItem& item = config.item(i);
        item.editorValue = item.loadedValue;
        item.editorNote = String();
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    bool netscape = uri == "/Quillpad/4netscape.html";
    String page = uri;
    if (netscape && !fileExists(httpDir + "/Quillpad/4netscape/swing.jar")) page = "/Quillpad/4netscape/swing.html";
    bool plugin = netscape || uri.endsWith("/4MJR.html") || uri.endsWith("/4pluginIE.html") || uri.endsWith("/4pluginRSA.html");
    String rsa = httpDir + "/Quillpad/4pluginRSA";
    if (plugin && !(fileExists(rsa + "/Quillpad.jar") && versionMarkerExists(rsa))) page = "/Quillpad/4pluginRSA/info.html";
    return page;
}

}  // namespace

String saveReportHtml(const SaveReport& saved) {
    String html = "<section class=\"saved\">\n<h2><i18n>Saved</i18n></h2>\n<p>";
    if (saved.inForce)
        html.append("<i18n>In force now.</i18n>");
    else
        html.append(String("<i18n>In force once the last client has left</i18n> (<i18n>connected now</i18n>: ") +
                    saved.commandClients + ").");
    html.append("</p>\n");
    if (saved.settings.newPassword) html.append("<p><i18n>The editor password is changed.</i18n></p>\n");
    if (saved.settings.changes.empty()) {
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

void replaceAll(String& text, std::string_view pattern, std::string_view replacement) {
    std::string_view chars = text.view();
    size_t at = pattern.empty() ? std::string::npos : chars.find(pattern);
    if (at == std::string::npos) return;
    std::string replaced;
    replaced.reserve(chars.size() + replacement.size());
    size_t from = 0;
    for (; at != std::string::npos; at = chars.find(pattern, from)) {
        replaced.append(chars, from, at - from).append(replacement);
        from = at + pattern.size();
    }
    replaced.append(chars, from);
    text = String(std::move(replaced));
}


String documentRootFor(const String& httpDir, const String& host) {
    bool plain = !host.isEmpty() && host.indexOf('/') < 0 && !host.startsWith(".") && host.indexOf("..") < 0;
    if (plain && isDirectory(httpDir + "/" + host)) return httpDir + "/" + host;
    return httpDir;
}

void HTTPServer::run() {
    theLog().log(6, String("HTTPServer::run() start ") + connection.fd());
    PrintWriter writer(connection.fd());
    HTTPRequest request(connection.in(), headMilliseconds);
    const String& peer = connection.getPeerAddress();
    bool known = request.isMethod("GET") || request.isMethod("HEAD") || request.isMethod("POST");
    if (known) {
        theLog().log(6, peer + " <" + request.method + "> <" + request.uri + "> <" + request.protocol + ">");
        if (request.uri.indexOf("..") >= 0 || !request.uri.startsWith("/")) {
            HTTPResponse response = HTTPResponse::notFound();
            sendAndLog(response, request, writer, connection.getPeerAddress());
            return;
        }
    }
    if (request.isMethod("GET") || request.isMethod("HEAD")) {
        try {
            request.uri = downloadPage(settings_->web.httpDir, request.uri);
            serve(request, writer, nullptr, false);
            theLog().log(6, "HTTPServer::run() OK");
        } catch (const Exception&) {
            HTTPResponse response = HTTPResponse::notFound();
            sendAndLog(response, request, writer, connection.getPeerAddress());
        }
    } else if (request.isMethod("QlnP")) {
        commands.serveCommands(connection);
    } else if (request.isMethod("POST") && request.uri.startsWith("/config/")) {
        answerSettingsForm(request, writer);
    } else if (request.isMethod("POST") && request.uri.startsWith("/cgi-bin/")) {
        runProgram(connection, request, settings_->web.httpDir, writer);
    } else {
        HTTPResponse response = HTTPResponse::notImplemented();
        sendAndLog(response, request, writer, connection.getPeerAddress());
    }
    theLog().log(6, "HTTPServer::run() end");
}

String decodeForm(std::string_view body) {
    String text;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '&') {
            text.append('\n');
        } else if (c == '+') {
            text.append(' ');
        } else if (c == '%' && i + 2 < body.size() && hexDigit(body[i + 1]) >= 0 && hexDigit(body[i + 2]) >= 0) {
            int byte = hexDigit(body[i + 1]) * 16 + hexDigit(body[i + 2]);
            // A decoded line end must not start a line of its own, which
            // would set another field; as SUB it stays in its value, which
            // the editor then refuses as invalid text.
            if (byte == '\n' || byte == '\r') byte = kDecodedLineEnd;
            text.append(byte >= 128 ? '_' : static_cast<char>(byte));
            i += 2;
        } else if (c == '\r') {
            text.append('\n');
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            text.append(c);
        }
    }
    return text;
}

// The body of a form post, read within the time a head has; a body larger
// than any form of these pages is refused rather than held.
String HTTPServer::readFormBody(const HTTPRequest& request) {
    if (request.contentLength < 0 || request.contentLength > kFormMax) throw Exception("form too large");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(headMilliseconds);
    InStream& in = connection.in();
    std::string body;
    while (static_cast<int64_t>(body.size()) < request.contentLength) {
        if (in.buffered() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{in.fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                throw Exception("form not sent in time");
        }
        char block[4096];
        int want = static_cast<int>(std::min<int64_t>(request.contentLength - static_cast<int64_t>(body.size()), sizeof block));
        int n = in.read(block, 0, want);
        if (n <= 0) throw Exception("form cut short");
        body.append(block, static_cast<size_t>(n));
    }
    return String(std::move(body));
}

void HTTPServer::answerSettingsForm(HTTPRequest& request, PrintWriter& writer) {
    theLog().log(2, "POST " + request.uri);
    const String& peer = connection.getPeerAddress();
    Config& config = theConfig();
    std::optional<HTTPResponse> response;
    std::chrono::milliseconds delay(0);
    try {
        // Read before the lock, so that a slow sender holds up no other post.
        String body = readFormBody(request);
        if (!comesFromThisServer(request.authority, request.origin, request.referer)) {
            theLog().log(1, "settings post from " + peer + " refused: sent from another site's page (" +
                                (request.origin.isEmpty() ? request.referer : request.origin) + ")");
            response = HTTPResponse::forbidden();
        } else {
            bool tokenValid = takeFormToken(body);
            MutexGuard guard(config.settingsLock());
            // On every way out, what the post did not apply is forgotten before the lock goes.
            struct Discard {
                Config& config;
                ~Discard() { discardEdits(config); }
            } discard{config};
            std::optional<SaveReport> saved;
            try {
                // A page of an earlier run carries another token; its new copy has this one.
                if (!tokenValid) {
                    config.item(config.getIndex("password")).editorNote =
                        "<font color=\"#FF0000\">The form was out of date: enter the password and save again</font>";
                    throw Exception("form without this server's token");
                }
                SavedSettings settings = applySettingsForm(config, decodeForm(body.view()));
                // The password entered stays for the page built after the reload.
                ConfigItem& password = config.item(config.getIndex("password"));
                ConfigValue entered = password.editorValue;
                int clients = commands.openConnections();
                bool inForce = commands.reloadWhenIdle();
                // The page after the post shows the settings it put in force.
                if (inForce) settings_ = theConfig().settings();
                password.editorValue = entered;
                saved = SaveReport{std::move(settings), inForce, clients, theLog().takeRecent()};
            } catch (const InvalidEditorPassword& e) {
                delay = commands.countFailedLogin(peer, std::chrono::milliseconds(settings_->accounts.loginFailureDelay));
                theLog().log(1, "settings editor login failed from " + peer + ": " + e.message() + "; answer delayed " +
                                    static_cast<long long>(delay.count()) + " ms");
            } catch (const Exception& e) {
                theLog().log(5, "HTTPServer::run(): " + e.message());
            }
            // Built while the editor's notes are still in place.
            response = page(request, saved ? &*saved : nullptr, false);
        }
    } catch (const Exception&) {
        // The form could not be read or its page not built: answered with 501.
    }
    // The wait and the page come after the lock is released, so that a
    // guesser holds up no other post.
    std::this_thread::sleep_for(delay);
    if (!response) response = HTTPResponse::notImplemented();
    sendAndLog(*response, request, writer, peer);
}

void HTTPServer::serve(HTTPRequest& request, PrintWriter& writer, const SaveReport* saved, bool configPage) {
    HTTPResponse response = page(request, saved, configPage);
    sendAndLog(response, request, writer, connection.getPeerAddress());
}

HTTPResponse HTTPServer::page(HTTPRequest& request, const SaveReport* saved, bool configPage) {
    current = &request;
    String uri = request.uri;
    if (uri.startsWith("/status.html?interval=")) {
        String digits = uri.substring(uri.indexOf('=') + 1);
        int end = 0;
        while (end < digits.length() && digits.charAt(end) >= '0' && digits.charAt(end) <= '9') ++end;
        refreshInterval = end ? parseInt(digits.substring(0, std::min(end, 9)).view()) : 0;
        uri = "/status.html";
    }
    rememberArguments(connection.getPeerAddress(), uri);
    if (int at = uri.indexOf(".jnlp?"); at >= 0) uri = uri.substring(0, at + 5);

    HTTPResponse response;
    if (uri == "/status.json") {
        response.setContent(theStatus().statusJson(*settings_, commands.openConnections(), time(nullptr)), "application/json");
        return response;
    }
    String httpDir = settings_->web.httpDir;
    documentRoot = documentRootFor(httpDir, request.host);
    String path = documentRoot + uri;
    if (isDirectory(path)) {
        if (!uri.endsWith("/")) return HTTPResponse::redirect(uri + "/");
        const char* start = fileExists(path + "index.html") ? "index.html" : fileExists(path + "toc.html") ? "toc.html" : "index.html";
        uri.append(start);
        path.append(start);
    }
    std::optional<String> text;
    bool outdated = false;
    if (!fileExists(path)) {
        if (uri == "/index.html") {
            uri = "/status.html";
            path = documentRoot + uri;
        } else if (uri.startsWith("/Quillpad/doc/")) {
            return HTTPResponse::redirect(kProjectHome + uri);
        } else if (!isTemplate(path) || !(text = findLocalized(path, &outdated))) {
            throw Exception("Cannot open " + path);
        }
    }
    if (isTemplate(path)) {
        if (!text) text = loadLocalized(path, &outdated);
        String built = buildPage(request, uri, path, std::move(*text), outdated, saved, configPage);
        response.setContent(built, path.endsWith(".jnlp") ? "application/x-java-jnlp-file" : "text/html");
        return response;
    }
    if (request.ifModifiedSince > 0)
        theLog().debugLog("HTTPRequest2", "ifModifiedSince = " + localTimeText(request.ifModifiedSince, "%Y%m%d %H:%M:%S"));
    response.setFile(path, request.ifModifiedSince, settings_->web.mimeTypes.view());
    return response;
}

String HTTPServer::buildPage(const HTTPRequest& request, const String& uri, const String& path, String text,
                             bool outdated, const SaveReport* saved, bool configPage) {
    Config& config = theConfig();
    if (uri == "/about.html") text = theStatus().aboutPage(*settings_);
    if (uri == "/status.html") {
        // The page shows what a reload it started found.
        if (config.statusLevel() >= 100 && commands.reloadWhenIdle()) settings_ = theConfig().settings();
        Status& status = theStatus();
        replaceAll(text, "@STATUSNO@", (String() + status.nextStatusNo()).view());
        replaceAll(text, "<!-- connects -->", status.connectionsTable(*settings_, commands.openConnections()).view());
        replaceAll(text, "<!-- sessions -->", status.historyTable(*settings_).view());
        replaceAll(text, "<!-- statistics -->", status.statisticsTable().view());
        replaceAll(text, "<!-- store -->", status.storeTable(*settings_).view());
        replaceAll(text, "<!-- writers -->", status.writersTable(*settings_, time(nullptr)).view());
    }
    if (uri == "/config.html") replaceAll(text, "<!-- config -->", configOverviewPage(config).view());
    if (uri.startsWith("/config/") || configPage) fillConfigPage(text, saved);
    if (text.indexOf("<!-- directory -->") >= 0)
        replaceAll(text, "<!-- directory -->", directoryListing(uri, File(path).getParent()).view());
    if (text.indexOf("<head>") >= 0) {
        String head = include("head");
        if (!head.isEmpty()) replaceAll(text, "<head>", head.view());
        // Relative, so that no Host header a client sends decides where the page goes.
        if (refreshInterval >= 1)
            replaceAll(text, "<head>", (String("<head>\n<meta http-equiv=\"Refresh\" content=\"") + refreshInterval +
                                        "; url=/status.html?interval=" + refreshInterval + "\">")
                                           .view());
    }
    replaceAll(text, "href=\"/default.css\"", ("href=\"" + settings_->web.cssFile + "\"").view());
    if (text.indexOf("<body>") >= 0) {
        String header = include("header");
        if (!header.isEmpty()) {
            if (!config.statusText().isEmpty()) header.append(problemBox(uri));
            String name = File(path).getName();
            if (outdated && name.indexOf('.', 1) > 0) header.append(outdatedBox(name));
            replaceAll(text, "<body>", header.view());
        }
    }
    String footer = include("footer");
    if (!footer.isEmpty()) replaceAll(text, "</body>", footer.view());
    if (text.indexOf("@FOOTERLINK@") >= 0) {
        String address = settings_->web.footerLink;
        String escaped = htmlEscape(address.view());
        replaceAll(text, "@FOOTERLINK@",
                   (address.isEmpty() ? String("<a href=\"/about.html\"><i18n>About</i18n></a>")
                                      : "<a href=\"" + escaped + "\">" + escaped + "</a>")
                       .view());
    }
    replaceAll(text, "@AUTHOR@", kAuthor);
    replaceAll(text, "@AUTHORHOME@", kAuthorHome);
    if (text.indexOf("@CONFIGDIR@") >= 0) replaceAll(text, "@CONFIGDIR@/", withOneSlash(settings_->dirs.configDir).view());
    if (text.indexOf("@HTTPDIR@") >= 0) replaceAll(text, "@HTTPDIR@/", withOneSlash(settings_->web.httpDir).view());
    String logo = settings_->web.logoURL;
    if (!logo.isEmpty()) replaceAll(text, "<!-- logo -->", ("<img align=\"right\" src=\"" + logo + "\" alt=\"Logo\">").view());
    if (text.indexOf("@LANGUAGE@") >= 0) {
        replaceAll(text, "@LANGUAGE@", chooseLanguage().view());
        replaceAll(text, "@COUNTRY@", country.view());
    }
    if (text.indexOf("@LOCALES@") >= 0) {
        String locales;
        for (const AcceptLanguage::Entry& entry : request.acceptLanguage.entries())
            locales.append(locales.isEmpty() ? "" : ", ").append(entry.suffix());
        replaceAll(text, "@LOCALES@", locales.view());
    }
    if (!request.host.isEmpty()) replaceAll(text, "@SERVER@", htmlEscape(request.host.view()).view());
    replaceAll(text, "@PORT@", (String() + settings_->server.portNo).view());
    replaceAll(text, "@PRODUCT@", kProgramName);
    replaceAll(text, "@PROJECTHOME@", kProjectHome);
    replaceAll(text, "@StringBufferExisting@", (String() + static_cast<long long>(StringBuffer::existing())).view());
    replaceAll(text, "@StringBufferNo@", (String() + static_cast<long long>(StringBuffer::created())).view());
    replaceAll(text, "@VERSION@", kVersion);
    if (text.indexOf("<i18n>") >= 0) translate(text);
    if (text.indexOf("<dd/>") >= 0) {
        time_t now = time(nullptr);
        replaceAll(text, "<yyyy/>", localTimeText(now, "%Y").view());
        replaceAll(text, "<mm/>", localTimeText(now, "%m").view());
        replaceAll(text, "<dd/>", localTimeText(now, "%d").view());
    }
    if (text.indexOf("<time/>") >= 0) replaceAll(text, "<time/>", localTimeText(time(nullptr), "%H:%M:%S").view());
    if (text.indexOf("utf-8") >= 0) replaceAll(text, "\xF6", "\xC3\xB6");
    if (path.endsWith(".jnlp")) insertArguments(text, connection.getPeerAddress());
    return text;
}

void HTTPServer::fillConfigPage(String& text, const SaveReport* saved) {
    Config& config = theConfig();
    if (text.indexOf("<!-- firstErrorHelp -->") >= 0) {
        String help = config.statusHint();
        replaceAll(help, "[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
        replaceAll(help, "]", "\n</tr></td></table>\n");
        if (!help.isEmpty()) replaceAll(text, "<!-- firstErrorHelp -->", help.view());
    }
    if (saved && text.indexOf("<!-- log -->") >= 0) replaceAll(text, "<!-- log -->", saveReportHtml(*saved).view());
    for (const char* name : {"menu", "writeBox"}) {
        String marker = String("<!-- ") + name + " -->";
        if (text.indexOf(marker.view()) < 0) continue;
        String content = loadLocalized(documentRoot + "/config/" + name);
        if (!content.isEmpty()) replaceAll(text, marker.view(), content.view());
    }
    replaceAll(text, "<!-- writers -->", writerSpeedTable(config).view());
    replaceAll(text, "</form>",
               (String("<input type=\"hidden\" name=\"") + kFormTokenField + "\" value=\"" + formToken() + "\"></form>").view());
    replaceAll(text, "@GROUP@", settings_->server.group.view());
    replaceAll(text, "@USER@", settings_->server.user.view());
    std::string chars = text.str();
    for (size_t open = chars.find('@'); open != std::string::npos;) {
        size_t close = chars.find('@', open + 1);
        if (close == std::string::npos) break;
        std::string name = chars.substr(open + 1, close - open - 1);
        int index = name.size() < 23 ? config.findIndex(name) : -1;
        // The editor's password is never shown back.
        if (index < 0 || config.item(index).name.equalsIgnoreCase("password")) {
            if (index < 0 && name.size() < 23) theLog().debugLog("HTTPServer::serve", "replace error: " + String(name));
            open = chars.find('@', close + 1);
            continue;
        }
        String value = htmlEscape(valueText(config.item(index).editorValue).view());
        chars.replace(open, close - open + 1, value.str());
        open = chars.find('@', open + value.str().size());
    }
    for (size_t open = chars.find("<!-- "); open != std::string::npos;) {
        size_t close = chars.find(" -->", open + 5);
        if (close == std::string::npos) break;
        String name(chars.substr(open + 5, close - open - 5));
        std::optional<String> control = name.length() < 35 ? editorControl(name) : std::nullopt;
        if (!control) {
            open = chars.find("<!-- ", close + 4);
            continue;
        }
        chars.replace(open, close + 4 - open, control->str());
        open = chars.find("<!-- ", open + control->str().size());
    }
    text = String(std::move(chars));
}

std::optional<String> HTTPServer::findLocalized(const String& path, bool* outdated) {
    File file(path);
    String name = file.getName();
    int dot = name.lastIndexOf(".");
    String base = path.substring(0, path.length() - name.length()) + (dot < 0 ? name : name.substring(0, dot));
    String extension = dot < 0 ? String() : name.substring(dot);
    auto read = [&](const String& actual) -> std::optional<String> {
        std::shared_ptr<const WebFile> file = readWebFile(actual);
        if (!file) return std::nullopt;
        if (outdated) *outdated = !(actual == path) && modificationTime(actual) < modificationTime(path);
        return file->text();
    };
    if (base.length() >= 3 && base.charAt(base.length() - 3) == '_') {
        if (!fileExists(path) && name.indexOf("_en.") >= 0) return read(base.substring(0, base.length() - 3) + extension);
        return read(path);
    }
    for (const AcceptLanguage::Entry& entry : current->acceptLanguage.entries()) {
        if (std::optional<String> text = read(base + "_" + entry.suffix() + extension)) return text;
        if (entry.language == "en" && !entry.hasCountry() && fileExists(path)) return read(path);
    }
    return read(path);
}

String HTTPServer::loadLocalized(const String& path, bool* outdated) {
    if (std::optional<String> text = findLocalized(path, outdated)) return *text;
    throw Exception("Cannot open " + path);
}

String HTTPServer::include(const String& name) { return loadLocalized(documentRoot + "/" + name); }

String HTTPServer::chooseLanguage() {
    if (languageChosen) return language;
    languageChosen = true;
    String httpDir = settings_->web.httpDir;
    for (const AcceptLanguage::Entry& entry : current->acceptLanguage.entries()) {
        if (fileExists(httpDir + "/Quillpad/i18n/Messages_" + entry.suffix() + ".properties")) {
            language = entry.language;
            country = entry.hasCountry() ? entry.country : String();
            break;
        }
    }
    return language;
}

void HTTPServer::translate(String& text) {
    String httpDir = settings_->web.httpDir;
    std::vector<std::shared_ptr<const WebFile>> messages;
    // A message file that cannot be read is left out.
    auto add = [&](const String& path) {
        try {
            if (std::shared_ptr<const WebFile> file = readWebFile(path)) messages.push_back(std::move(file));
        } catch (const Exception&) {
        }
    };
    for (const AcceptLanguage::Entry& entry : current->acceptLanguage.entries()) {
        add(httpDir + "/messages_" + entry.suffix());
        if (entry.language == "en" && !entry.hasCountry()) break;
    }
    add(httpDir + "/messages");
    // The page is built front to back: out is final, the search goes on in
    // pending from at. A translation or an untranslated key goes back into
    // pending only when it holds a "<" and so may start a key of its own;
    // otherwise the search goes on behind it.
    std::string out, pending = text.str();
    size_t at = 0;
    for (int n = 0; n < kTranslationsMax; ++n) {
        size_t open = pending.find("<i18n>", at);
        if (open == std::string::npos) break;
        out.append(pending, at, open - at);
        at = open + 6;
        size_t close = pending.find("</i18n>", at);
        if (close == std::string::npos) break;
        std::string_view key(pending.data() + at, close - at);
        std::optional<String> value;
        for (const std::shared_ptr<const WebFile>& file : messages)
            if ((value = file->message(key))) break;
        std::string_view replacement = value ? value->view() : key;
        if (replacement.find('<') == std::string_view::npos) {
            out.append(replacement);
            at = close + 7;
        } else {
            pending = std::string(replacement) + pending.substr(close + 7);
            at = 0;
        }
    }
    out.append(pending, at, std::string::npos);
    text = String(std::move(out));
}
