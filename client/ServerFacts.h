// What a server's greeting says about it, put for people: the media it
// writes, its limits and what it offers. The status command shows these, and
// the checks before an upload use the media.
#pragma once

#include "client/Server.h"

#include <string>
#include <vector>

namespace qlnburn {

// CD-R and CD-RW, then each DVD and BD type that a writer writes, once.
std::vector<std::string> mediaWritten(const Greeting& greeting);
// "800 MB per project, 10 copies, speed 8x at most (default 8x, audio 4x, CD-RW 4x)"
std::string limitsText(const Greeting& greeting);
// "audio CDs (mp3, ogg), disc copies, ..." or "" when it offers nothing beyond data discs.
std::string offersText(const Greeting& greeting);

}  // namespace qlnburn
