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

// An ISO 9660 extent has 32 bits; a DVD or BD image may split larger files
// into several, where the server has the tool for it; a CD image does not.
constexpr unsigned long long kLargestCDFile = (1ULL << 32) - 1;
constexpr double kShortestTrackSeconds = 4;

std::optional<unsigned long long> projectLimitMB(const Server& server) {
    std::string text = server.featureValue("maxMBTransferPerProject");
    unsigned long long megabytes = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
    // The whole value has to be a number: "650" is a limit, while an empty text or "650MB" means
    // that no limit is known.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return megabytes;
}

// Without a medium given, the disc is a CD unless the server writes DVDs or BDs.
bool writesCD(const Server& server, const DiscOptions& disc) {
    if (!disc.medium.empty()) return disc.medium.starts_with("CD");
    std::vector<std::string> media = mediaWritten(server.greeting());
    return std::all_of(media.begin(), media.end(), [](const std::string& type) { return type.starts_with("CD"); });
}

constexpr unsigned long long kSector = 2048;
// The system area and the volume descriptors that every image has.
constexpr unsigned long long kImageHeadSectors = 18;
constexpr int kCDMinutes = 80;
// Every track of an audio CD has a pause of two seconds ahead of it.
constexpr double kPauseSeconds = 2;

// The nominal capacity of each medium in sectors of 2048 bytes, the
// smallest of its makes: what certainly does not fit is refused early.
struct Capacity {
    const char* medium;
    unsigned long long sectors;
};
constexpr Capacity kCapacities[] = {
    {"CD-R", kCDMinutes * 60 * 75}, {"CD-RW", kCDMinutes * 60 * 75}, {"DVD-R", 2298496},    {"DVD-RW", 2298496},
    {"DVD+R", 2295104},             {"DVD+RW", 2295104},             {"DVD-R-DL", 4171712}, {"DVD+R-DL", 4173824},
    {"BD-R", 12219392},             {"BD-RE", 11826176},
};

std::optional<unsigned long long> capacityBytes(const std::string& medium) {
    for (const Capacity& capacity : kCapacities)
        if (medium == capacity.medium) return capacity.sectors * kSector;
    return std::nullopt;
}

std::string capacityText(const std::string& medium) {
    std::string text = sizeText(capacityBytes(medium).value_or(0));
    return medium.starts_with("CD") ? text + ", " + std::to_string(kCDMinutes) + " min" : text;
}

// The least an ISO image of the plan takes: each file's sectors and the image's head.
unsigned long long imageBytesAtLeast(const UploadPlan& plan) {
    unsigned long long sectors = kImageHeadSectors;
    for (const UploadItem& item : plan.items)
        if (item.kind == UploadItem::Kind::File) sectors += (item.size + kSector - 1) / kSector;
    return sectors * kSector;
}

// The larger medium to name for bytes: DVD+R when it holds them, else the first of the server's that does.
std::optional<std::string> largerMedium(const Greeting& greeting, unsigned long long bytes) {
    std::vector<std::string> media = mediaWritten(greeting);
    std::stable_partition(media.begin(), media.end(), [](const std::string& type) { return type == "DVD+R"; });
    for (const std::string& type : media)
        if (!type.starts_with("CD") && capacityBytes(type).value_or(0) >= bytes) return type;
    return std::nullopt;
}

}  // namespace

std::string roomHint(const Greeting& greeting, unsigned long long bytes, bool dataDisc) {
    std::vector<std::string> ways;
    if (std::optional<std::string> larger = dataDisc ? largerMedium(greeting, bytes) : std::nullopt)
        ways.push_back("on a larger medium (--medium " + *larger + ")");
    if (greeting.has("overburnSupport")) ways.push_back("beyond the disc's nominal capacity (--overburn)");
    if (ways.empty()) return "";
    return "burn it " + (ways.size() == 1 ? ways[0] : ways[0] + " or " + ways[1]);
}

void checkProjectSize(const Server& server, unsigned long long bytes) {
    std::optional<unsigned long long> megabytes = projectLimitMB(server);
    // A project of exactly the limit passes: with 700 MB that is 734003200 bytes, and one byte
    // more throws.
    if (megabytes && bytes > *megabytes * 1048576)
        throw Failure("the project is " + sizeText(bytes) + ", more than the " + std::to_string(*megabytes) +
                      " MB that the server takes for one project");
}

std::string sizeText(unsigned long long bytes) {
    // Units are steps of 1024, with one decimal from 1 KB on: 1023 gives "1023 bytes" and 1536
    // gives "1.5 KB".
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

namespace {

// Refuses a data disc that cannot fit; without a medium, where the disc in
// the writer decides, it only says what the project needs.
void checkCapacity(const Server& server, const UploadPlan& plan, const DiscOptions& disc, Output& out) {
    if (disc.overburn && server.hasFeature("overburnSupport")) return;
    unsigned long long bytes = imageBytesAtLeast(plan);
    // Without a medium the job waits for CD writers, but takes whatever disc is in one.
    std::string medium = disc.medium.empty() ? "CD-R" : disc.medium;
    std::optional<unsigned long long> capacity = capacityBytes(medium);
    if (!capacity || bytes <= *capacity) return;
    std::string text = "the project takes at least " + sizeText(bytes) + ", more than " + (disc.medium.empty() ? "a CD" : "a " + medium) +
                       " holds (" + capacityText(medium) + ")";
    std::optional<std::string> larger = largerMedium(server.greeting(), bytes);
    if (disc.medium.empty() && larger) {
        out.event(Event("capacity", text + ": it fits only a larger disc in the writer (--medium " + *larger + " waits for one)")
                      .with("bytes", static_cast<long long>(bytes)));
        return;
    }
    std::string hint = roomHint(server.greeting(), bytes, true);
    if (disc.overburn) text += " (this server writes no disc beyond its capacity)";
    throw Failure(hint.empty() ? text : text + "; " + hint);
}

}  // namespace

void checkDataProject(const Server& server, const UploadPlan& plan, const DiscOptions& disc, Output& out) {
    bool onCD = writesCD(server, disc);
    // A server that does not announce large files makes images without them.
    bool largeFiles = server.hasFeature("largeFiles");
    if (onCD || !largeFiles)
        for (const UploadItem& item : plan.items)
            if (item.kind == UploadItem::Kind::File && item.size > kLargestCDFile)
                throw Failure(item.source + " is " + sizeText(item.size) + " (" + std::to_string(item.size) +
                              (onCD ? " bytes): a CD image holds no file of 4 GiB or more"
                                    : " bytes): the server makes no image with a file of 4 GiB or more"));
    checkProjectSize(server, plan.totalBytes);
    checkCapacity(server, plan, disc, out);
}

void checkTracks(const Server& server, const std::vector<std::string>& tracks, bool overburn) {
    unsigned long long stored = 0;
    double seconds = 0;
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
        seconds += length->seconds + kPauseSeconds;
    }
    checkProjectSize(server, stored);
    if (seconds > kCDMinutes * 60 && !(overburn && server.hasFeature("overburnSupport"))) {
        char played[32];
        snprintf(played, sizeof played, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
        std::string text = std::string("the tracks play ") + played + " with their pauses, more than an audio CD holds (" +
                           std::to_string(kCDMinutes) + " min)";
        std::string hint = roomHint(server.greeting(), 0, false);
        throw Failure(hint.empty() ? text : text + "; " + hint);
    }
}

}  // namespace qlnburn
