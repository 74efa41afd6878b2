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
#include <string_view>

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
    // Takes the request's body in pieces as the bytes of the upload of path
    // that uploader goes on with, each piece sent with the command that
    // firstPiece (for the upload's first bytes) or nextPiece names. The body
    // is read without the session's turn, which each piece takes only to be
    // passed on.
    void storeBody(BurnSession& session, const std::string& path, long uploader, const std::string& firstPiece,
                   const std::string& nextPiece);
    // Where an upload the request went on with stands now: its answer, after
    // the upload of a file that is complete ends with its mode and time.
    void answerUpload(BurnSession& session, const std::string& path, long uploader, const std::string& endLine);

    // Commands of the session, a piece's bytes after its line; throws 409 while a burn runs.
    CommandChannel::Reply command(BurnSession& session, const std::string& line, std::string_view bytes = {});
    void requireProject(BurnSession& session) REQUIRES(session.turn);
    // Before a burn, an image or a save: uploads that a request goes on with
    // refuse it (409); the files not yet complete go without a trace.
    void discardUnfinished(BurnSession& session) REQUIRES(session.turn);
    // The upload of a file at path goes without a trace.
    void dropUpload(BurnSession& session, const std::string& path) REQUIRES(session.turn);
    // Whether a piece at offset goes on with the upload of path; if so the
    // request takes it over and the answer is its uploader number, else the
    // answer says where the upload goes on.
    std::optional<long> goesOnAt(BurnSession& session, const std::string& path, int64_t size, int64_t offset)
        REQUIRES(session.turn);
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
