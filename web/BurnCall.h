// One request of the burn page's API and what its routes share: the
// session it names, the checks of its token and origin, its body, its query
// and its answer. Internal to the routes (BurnApi.cpp, BurnProjectRoutes.cpp,
// BurnOrderRoutes.cpp).
#pragma once

#include "config/Settings.h"
#include "foundation/Exception.h"
#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "web/BurnSession.h"
#include "web/CommandChannel.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"
#include "web/JsonBody.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace burnApi {

// A failure answered with its status and the text for the page.
class ApiError : public Exception {
public:
    ApiError(int status, const String& text) : Exception(text), status(status) {}
    int status;
};

[[noreturn]] void refuse(int status, const std::string& text);
// A command's failure with its text; the refusals of what is too large for
// the project, the spool or the disc are 413s, the others have the status given.
[[noreturn]] void refuseReply(const CommandChannel::Reply& reply, int status = 400);

class Call {
public:
    Call(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
         const Settings& settings);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    void run();

private:
    bool is(const char* method, const char* name) const { return request.isMethod(method) && route == name; }
    std::string cookieSession() const;
    void checkRequestSource(bool needsToken);
    std::shared_ptr<BurnSession> requireSession();
    JsonBody jsonBody();
    std::string queryText(const char* name) const;
    int64_t queryNumber(const char* name, std::optional<int64_t> otherwise = std::nullopt) const;
    // Reads up to length body bytes within the request time-out; fewer when the body stops.
    size_t readBody(char* data, size_t length);

    void answer(int status, const std::string& json, const std::string& cookie = std::string());
    void answerError(int status, const std::string& text);

    void sessionInfo();
    void login();
    void logout();
    void newProject();
    void projectInfo();
    void putFile();
    void fileState();
    void removeFile();
    void makeDirectory();
    void burn();
    void events();
    void answerQuestion();
    void cancel();
    void putTrack();
    void image();
    void listProjects();
    void saveProject();
    void loadProject();
    // Takes the request's body in pieces as the open upload's bytes, each
    // piece sent with the command that firstPiece or nextPiece names; the
    // bytes the upload then holds.
    void storeBody(BurnSession& session, BurnSession::Upload& upload, const std::string& firstPiece,
                   const std::string& nextPiece) REQUIRES(session.turn);

    // Commands of the session; throws 409 while a burn runs.
    CommandChannel::Reply command(BurnSession& session, const std::string& line);
    void requireProject(BurnSession& session) REQUIRES(session.turn);
    // A file upload not yet complete goes without a trace: the command
    // server would give it its name when the next one starts or the order runs.
    void discardUnfinished(BurnSession& session) REQUIRES(session.turn);
    // Whether a piece at offset goes on with the open upload of path; if not,
    // the answer says where the upload goes on.
    bool goesOnAt(BurnSession& session, const std::string& path, int64_t size, int64_t offset) REQUIRES(session.turn);
    std::string projectJson(BurnSession& session) REQUIRES(session.turn);
    // Orders the image of the open project and takes its sectors; closes the project.
    std::shared_ptr<const BurnSession::Image> makeImage(BurnSession& session) REQUIRES(session.turn);

    Connection& connection;
    const HTTPRequest& request;
    PrintWriter& writer;
    CommandSide& commands;
    const Settings& settings;
    std::string route;
    std::map<std::string, std::string> query;
    bool throughTlsProxy = false;
    std::shared_ptr<BurnSession> session_;
};

}  // namespace burnApi
