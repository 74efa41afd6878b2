// A project description being recorded by saveProject: the lines go to a
// file of the connection's own beside the description, which takes the
// description's name only when the recording ends. A reader, or a second
// connection recording the same name, sees the old description or a new
// one whole, never lines of two mixed.
#pragma once

#include "foundation/File.h"
#include "foundation/String.h"

#include <string_view>

class ProjectRecording {
public:
    // A recording of a connection's own, not yet visible under the name that
    // listProjects shows. Throws "Cannot open " + path.
    ProjectRecording(String path, int connectionNo);
    // Ends the recording: the description is replaced by what was recorded.
    ~ProjectRecording();
    ProjectRecording(const ProjectRecording&) = delete;
    ProjectRecording& operator=(const ProjectRecording&) = delete;

    // Appends a line; throws "Cannot write " + path when it cannot, and the
    // description then stays as it was before the recording.
    void add(const String& line);

    // Whether an entry of a projects directory is a recording still under way.
    static bool isRecordingName(std::string_view name);

private:
    String path;
    String temporary;
    FileHandle file;
};
