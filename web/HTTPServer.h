// The web front end of the command port: answers one HTTP request per
// connection from the web directory (templates with includes, translations
// and server data, plain files, directory listings, launch files, CGI
// programs, the settings editor, the status page's steering form), and hands a "QlnP" request over to the
// command side. Each of these has a module of its own in web/.
#pragma once

#include "config/Settings.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/PageTemplate.h"
#include "web/SettingsPages.h"

#include <memory>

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
    // The answer to a GET, HEAD or a settings form post (saved: what it
    // saved, if anything); throws "Cannot open " + path and the lookups'
    // errors.
    HTTPResponse page(const HTTPRequest& request, const SaveReport* saved);
    String buildPage(String text, const PageInTheMaking& page, const SaveReport* saved);

    Connection& connection;
    CommandSide& commands;
    int headMilliseconds;
    // The request's settings; replaced after a reload the request made.
    std::shared_ptr<const Settings> settings_;
    // What the status page says of the steering post it answers.
    String steeringNote;
};

// The document root for the request's Host: HttpDir, or its sub-directory
// of that name when the name is a plain one (no "/", no leading ".").
String documentRootFor(const String& httpDir, const String& host);
