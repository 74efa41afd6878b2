// A command connection to the server as the client's commands use it: the
// greeting with the server's features, the identity and login at protocol
// level 4, and single commands with their final replies.
#pragma once

#include "client/Arguments.h"
#include "client/Connection.h"
#include "client/ReplyLine.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlnburn {

// The protocol level spoken: arguments carry "%XX"/"%uXXXX" escapes.
constexpr int kProtocolLevel = 4;

struct Greeting {
    std::string banner;              // "Quillon Pro 2.6.91b"
    std::vector<std::string> lines;  // the server's greeting text
    std::vector<std::string> features;

    // A feature whose first word is name.
    bool has(std::string_view name) const;
    // The rest of the feature whose first word is name ("800" of "maxMBTransferPerProject 800"), or "".
    std::string value(std::string_view name) const;
};

class Server {
public:
    // Connects and reads the greeting; a refused greeting is a Failure with the server's text.
    explicit Server(const Invocation& call);

    const Greeting& greeting() const { return greeting_; }
    bool hasFeature(std::string_view name) const { return greeting_.has(name); }
    std::string featureValue(std::string_view name) const { return greeting_.value(name); }

    // Protocol level, who is calling and, with a user name, the login.
    void introduce(const Invocation& call);

    using LineHandler = std::function<void(const ReplyLine&)>;
    // Sends one line and returns the final reply; earlier lines go to onLine.
    ReplyLine command(const std::string& line, const LineHandler& onLine = {});
    // The same, with an ERR reply thrown as a Failure with the server's text.
    std::string expectOk(const std::string& line, const LineHandler& onLine = {});
    // Sends a line and the data it announces ("putFileContinue 1048576")
    // without waiting; reply() then takes the final replies in order.
    void sendAhead(const std::string& line, std::string_view data = {});
    // The final reply of the oldest command sent ahead.
    ReplyLine reply() { return finalReply({}); }
    // Ends the connection politely; failures do not matter any more.
    void quit();

    Connection& connection() { return connection_; }

private:
    ReplyLine finalReply(const LineHandler& onLine);

    Connection connection_;
    Greeting greeting_;
};

}  // namespace qlnburn
