#include "client/Limits.h"

#include "client/ServerFacts.h"
#include "client/TrackLength.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace qlnburn {
namespace {

// An ISO 9660 file size has 32 bits; a DVD image may split larger files, a CD image does not.
constexpr unsigned long long kLargestCDFile = (1ULL << 32) - 1;
constexpr double kShortestTrackSeconds = 4;

std::optional<unsigned long long> projectLimitMB(const Server& server) {
    std::string text = server.featureValue("maxMBTransferPerProject");
    unsigned long long megabytes = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return megabytes;
}

// Without a medium given, the disc is a CD unless the server writes DVDs or BDs.
bool writesCD(const Server& server, const DiscOptions& disc) {
    if (!disc.medium.empty()) return disc.medium.starts_with("CD");
    std::vector<std::string> media = mediaWritten(server.greeting());
    return std::all_of(media.begin(), media.end(), [](const std::string& type) { return type.starts_with("CD"); });
}

}  // namespace

void checkProjectSize(const Server& server, unsigned long long bytes) {
    std::optional<unsigned long long> megabytes = projectLimitMB(server);
    if (megabytes && bytes > *megabytes * 1048576)
        throw Failure("the project is " + sizeText(bytes) + ", more than the " + std::to_string(*megabytes) +
                      " MB that the server takes for one project");
}

std::string sizeText(unsigned long long bytes) {
    char text[64];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%llu bytes", bytes);
    else if (bytes < 1048576)
        snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else if (bytes < 1073741824)
        snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
    else
        snprintf(text, sizeof text, "%.1f GB", bytes / 1073741824.0);
    return text;
}

void checkDataProject(const Server& server, const UploadPlan& plan, const DiscOptions& disc) {
    if (writesCD(server, disc))
        for (const UploadItem& item : plan.items)
            if (item.kind == UploadItem::Kind::File && item.size > kLargestCDFile)
                throw Failure(item.source + " is " + sizeText(item.size) + " (" + std::to_string(item.size) +
                              " bytes): a CD image holds no file of 4 GiB or more");
    checkProjectSize(server, plan.totalBytes);
}

void checkTracks(const Server& server, const std::vector<std::string>& tracks) {
    unsigned long long stored = 0;
    for (const std::string& track : tracks) {
        std::optional<TrackLength> length = readTrackLength(track, trackKind(track));
        if (!length) {
            // The server judges a file that the client cannot read as a track.
            struct stat info;
            if (stat(track.c_str(), &info) == 0) stored += info.st_size;
            continue;
        }
        if (length->seconds < kShortestTrackSeconds) {
            char seconds[32];
            snprintf(seconds, sizeof seconds, "%.2f", length->seconds);
            throw Failure(track + " plays " + seconds + " seconds: a track of an audio CD lasts at least 4 seconds");
        }
        stored += length->storedBytes;
    }
    checkProjectSize(server, stored);
}

}  // namespace qlnburn
