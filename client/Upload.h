// Putting local files into the open project: the plan of what goes where on
// the disc (checked in full before the first byte is sent), the transfer of
// files and directories with their modes and times, and audio tracks.
#pragma once

#include "client/Output.h"
#include "client/Server.h"

#include <string>
#include <vector>

namespace qlnburn {

struct UploadItem {
    enum class Kind { File, Directory };
    Kind kind;
    std::string source;  // local path
    std::string target;  // path on the disc, starting with "/"
    unsigned mode;       // permission bits
    long long mtime;
    unsigned long long size;
};

struct UploadPlan {
    std::vector<UploadItem> items;
    unsigned long long totalBytes = 0;
    std::vector<std::string> skipped;  // why a local entry is left out
};

// Takes the paths the way an image tool takes them: the contents of a
// directory go to the top level, a file goes there by its name. A directory
// comes after its contents, so that storing them does not change its time.
// Two files for one disc path, or a name too long for a command line, are
// Failures.
UploadPlan planUpload(const std::vector<std::string>& paths);

// Sends the plan; Ctrl-C stops it between two pieces (a cancelled Failure).
void upload(Server& server, const UploadPlan& plan, Output& out);

// Sends each file as one audio track; the kind comes from the file's
// ending, and the server converts mp3 and ogg while it stores them.
void uploadTracks(Server& server, const std::vector<std::string>& tracks, Output& out);

// "wav", "mp3" or "ogg" for a track file, "" for anything else.
std::string trackKind(const std::string& path);

}  // namespace qlnburn
