// The client end of a command connection that a web page's session owns:
// command lines and upload bytes go in, reply lines come out. The burn
// page's routes speak through it to a command server of the daemon.
#pragma once

#include "foundation/InStream.h"
#include "foundation/Mutex.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CommandChannel {
public:
    // Takes ownership of the connected descriptor.
    explicit CommandChannel(int fd);
    ~CommandChannel();
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // One reply line: "OK text", "ERR text", "TAG text" or "NNN text".
    struct Line {
        std::string text;
        bool final() const { return ok() || text == "ERR" || text.starts_with("ERR "); }
        bool ok() const { return text == "OK" || text.starts_with("OK "); }
        // The text after "OK " or "ERR ".
        std::string replyText() const;
    };
    struct Reply {
        std::vector<Line> lines;  // before the final one
        Line final;
        bool ok() const { return final.ok(); }
    };

    // Writing may happen from any thread; each call leaves whole. False once
    // the connection is gone.
    bool sendLine(std::string_view line);
    bool sendBytes(const char* data, size_t length);
    // Reading is for one thread at a time. Nothing at the end of the connection.
    std::optional<Line> readLine();
    // Reads up to the final reply; throws "the command connection has ended".
    Reply readReply();
    // Sends the line and the bytes that go with it, and reads its reply.
    Reply command(std::string_view line, std::string_view bytes = {});
    // Reads exactly length bytes (such as an image sector); false at the end.
    bool readBytes(char* data, size_t length);
    // Ends the connection: a read waiting in another thread returns.
    void shutDown();

private:
    int fd;
    InStream in;
    Mutex writeLock;
};
