// The upload shortcut for clients on the server machine: a client names its
// own copy of the file it uploads, and when every uploaded byte is that
// file's byte, the file is linked into the project instead of being stored.
// Without a usable own copy the upload is an ordinary one.
#pragma once

#include "daemon/Replies.h"
#include "foundation/InStream.h"
#include "foundation/String.h"
#include "storage/Session.h"

#include <cstdint>
#include <ctime>
#include <optional>

class LocalUpload {
public:
    LocalUpload() = default;
    ~LocalUpload() { abandon(); }
    LocalUpload(const LocalUpload&) = delete;
    LocalUpload& operator=(const LocalUpload&) = delete;

    // Starts the upload of name; localPath is the client's own copy, given
    // only for a client on this machine.
    void start(Session& session, const String& name, const std::optional<String>& localPath);
    // Takes size bytes from the stream; the reply: "file continued" or "file linked".
    Done takeBytes(Session& session, InStream& stream, int64_t size);
    void end(Session& session, int mode, time_t mtime);
    // Before the session closes or changes: the own copy is let go.
    void abandon();

private:
    // Stores the bytes matched so far as an ordinary upload.
    void storeMatchedBytes(Session& session);

    int localSource = -1;  // the client's own copy, while every byte sent so far matched
    String targetName;
    String localPath;
    int64_t localSize = 0;
    int64_t compared = 0;
    bool linked = false;
};
