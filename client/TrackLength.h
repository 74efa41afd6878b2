// The playing time of a WAV, MP3 or Ogg Vorbis track, read from the file
// itself, so that the client can tell a track too short for a CD, and the
// size it takes on the server as CD audio, before uploading it.
#pragma once

#include <optional>
#include <string>

namespace qlnburn {

struct TrackLength {
    double seconds = 0;
    // The bytes the server stores: a WAV in CD format as it is, any other track converted to CD audio.
    unsigned long long storedBytes = 0;
};

// kind is "wav", "mp3" or "ogg"; none when the file cannot be read as such.
std::optional<TrackLength> readTrackLength(const std::string& path, const std::string& kind);

}  // namespace qlnburn
