// Compares two ISO 9660 images byte for byte, except for the times that a
// copy of a tree cannot keep: the volume descriptors' dates and the access
// and attribute-change times of the Rock Ridge entries.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace qlntest {

// "" when the images agree, else where they first differ.
std::string compareImages(const std::string& expected, const std::string& actual);

// The recording time of an image's root directory, and its publisher and preparer texts.
time_t rootTime(const std::string& image);
std::string publisher(const std::string& image);
std::string preparer(const std::string& image);

// The names in the root directory as Joliet (converted from UCS-2 to UTF-8)
// and as Rock Ridge holds them, without "." and "..".
std::vector<std::string> jolietRootNames(const std::string& image);
std::vector<std::string> rockRidgeRootNames(const std::string& image);

}  // namespace qlntest
