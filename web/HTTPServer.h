// The web front end of the command port: answers one HTTP request per
// connection from the web directory (templates with includes, translations
// and server data, plain files, directory listings, launch files, CGI
// programs), and hands a "QlnP" request over to the command side.
#pragma once

#include "config/SettingsEditor.h"
#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// What the web front end needs of the command side, which lives above it.
class CommandSide {
public:
    virtual int openConnections() const = 0;
    // Applies the settings now, or once the last command server has ended;
    // true when now.
    virtual bool reloadWhenIdle() = 0;
    // Serves the connection as a command connection until the client leaves.
    virtual void serveCommands(Connection& connection) = 0;
    // Counts a failed login of the peer together with its failed command
    // logins and returns how long the answer waits.
    virtual std::chrono::milliseconds countFailedLogin(const String& peer, std::chrono::milliseconds base) = 0;

protected:
    ~CommandSide() = default;
};

// What a settings form post saved, for the page that answers it.
struct SaveReport {
    SavedSettings settings;
    bool inForce;         // applied at once, no command client being connected
    int commandClients;   // connected when it was saved
    String log;           // the log's recent lines, kept out of sight until asked for
};

// The part of the answer to a save in place of the page's log marker: what
// changed from what to what, when it counts, and the log behind a disclosure.
String saveReportHtml(const SaveReport& saved);

class HTTPServer {
public:
    // The request is served with the settings given, taken as it began.
    HTTPServer(Connection& connection, CommandSide& commands, std::shared_ptr<const Settings> settings)
        : connection(connection), commands(commands), headMilliseconds(settings->server.requestTimeout * 1000),
          settings_(std::move(settings)) {}

    // Reads and answers one request. A head that cannot be read throws (a
    // HeadLimit when it broke its limits) and gets no answer; every other
    // failure is answered here.
    void run();

private:
    // Builds and sends the answer to a GET, HEAD or a form POST; throws
    // "Cannot open " + path and the lookups' errors before anything is sent.
    void serve(HTTPRequest& request, PrintWriter& writer, const SaveReport* saved, bool configPage);
    HTTPResponse page(HTTPRequest& request, const SaveReport* saved, bool configPage);
    String buildPage(const HTTPRequest& request, const String& uri, const String& path, String text, bool outdated,
                     const SaveReport* saved, bool configPage);
    void fillConfigPage(String& text, const SaveReport* saved);

    // The file's text in the best language of the request; outdated when the
    // translation read is older than the file at path. Throws "Cannot open " + path.
    std::optional<String> findLocalized(const String& path, bool* outdated);
    String loadLocalized(const String& path, bool* outdated = nullptr);
    // An include file of the document root; empty when it is missing.
    String include(const String& name);
    String chooseLanguage();
    void translate(String& text);

    // The settings editor's form post: applied under the settings lock, then
    // the page is served as for GET with the editor's notes; any other
    // failure is answered with 501. The settings are applied again when no
    // command client is connected, else once the last one has gone. A post
    // from another site's page is refused with 403, one without this run's
    // form token is not applied, and a wrong editor password waits as a
    // failed command login does.
    void answerSettingsForm(HTTPRequest& request, PrintWriter& writer);
    String readFormBody(const HTTPRequest& request);

    Connection& connection;
    CommandSide& commands;
    int headMilliseconds;
    String documentRoot;
    const HTTPRequest* current = nullptr;  // the request being answered
    // The request's settings; replaced after a reload the request made.
    std::shared_ptr<const Settings> settings_;
    int refreshInterval = 0;
    bool languageChosen = false;
    String language;
    String country;
};

// Replaces every occurrence; inserted text is not searched again.
void replaceAll(String& text, std::string_view pattern, std::string_view replacement);
// A form body as lines of name "=" value: "&" ends a line, "+" is a blank,
// "%" and two hex digits a byte (one of 128 or more becomes "_", a line end
// the control character SUB), "\r\n" and a lone "\r" a line end.
String decodeForm(std::string_view body);
// The document root for the request's Host: HttpDir, or its sub-directory
// of that name when the name is a plain one (no "/", no leading ".").
String documentRootFor(const String& httpDir, const String& host);
