// What the server would refuse only once the bytes are there, found from
// its greeting and the local files before the upload: a project beyond the
// server's limit, a file too large for a CD image, a track too short for a
// CD.
#pragma once

#include "client/Arguments.h"
#include "client/Server.h"
#include "client/Upload.h"

#include <string>
#include <vector>

namespace qlnburn {

// Each throws a Failure that names the file or the size.
void checkProjectSize(const Server& server, unsigned long long bytes);
void checkDataProject(const Server& server, const UploadPlan& plan, const DiscOptions& disc);
void checkTracks(const Server& server, const std::vector<std::string>& tracks);

// "512 bytes", "12.5 MB", "5.0 GB".
std::string sizeText(unsigned long long bytes);

}  // namespace qlnburn
