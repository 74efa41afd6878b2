// What the server would refuse only once the bytes are there, found from
// its greeting and the local files before the upload: a project beyond the
// server's limit or the disc's capacity, a file too large for a CD image, a
// track too short for a CD.
#pragma once

#include "client/Arguments.h"
#include "client/Output.h"
#include "client/Server.h"
#include "client/Upload.h"

#include <string>
#include <vector>

namespace qlnburn {

// Each throws a Failure that names the file or the size.
void checkProjectSize(const Server& server, unsigned long long bytes);
// A project that fits only a disc that the medium leaves open is an event on out.
void checkDataProject(const Server& server, const UploadPlan& plan, const DiscOptions& disc, Output& out);
// overburn: the client asks to write beyond the disc's nominal capacity.
void checkTracks(const Server& server, const std::vector<std::string>& tracks, bool overburn);

// How to burn bytes that do not fit, with the options this server offers:
// "burn it on a larger medium (--medium DVD+R) or beyond the disc's nominal
// capacity (--overburn)", or "" when it offers neither; a larger medium only
// for a data disc.
std::string roomHint(const Greeting& greeting, unsigned long long bytes, bool dataDisc);

// "512 bytes", "12.5 MB", "5.0 GB".
std::string sizeText(unsigned long long bytes);

}  // namespace qlnburn
