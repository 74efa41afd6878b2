// The info file "Quillon.info" of a project directory: the three counters
// that let a project be reopened, and the test that makes a directory a
// project directory. The Store and Session share it.
#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <optional>
#include <string_view>

struct AudioDecoders;

struct SessionCounters {
    int files = 0;
    int tracks = 0;
    int64_t sizeInKBytes = 0;
};

inline constexpr const char* kInfoFileName = "Quillon.info";
// Who a project belongs to: the user part and the session id as the owner
// gave them, before the directory name cleaned and cut them.
inline constexpr const char* kOwnerFileName = "Quillon.owner";

// An upload or a track is written under its name with this ending and gets
// its own name once complete: what a daemon that was killed meanwhile leaves
// is recognised and never burnt.
inline constexpr std::string_view kPartialSuffix = ".Quillon-upload";

// A track's bytes that earlier commands stored, while a further command
// adds to them: "NAME.BYTES.KIND.Quillon-upload" holds at its start the
// BYTES acknowledged of track NAME, either the track itself (KIND "raw") or
// the encoded input of an audio track of KIND still being converted. The
// next start of a killed daemon finishes the track from them.
struct AcknowledgedTrack {
    String track;
    int64_t bytes = 0;
    String kind;
};
String acknowledgedTrackName(const AcknowledgedTrack& held);
std::optional<AcknowledgedTrack> parseAcknowledgedTrack(const String& path);

struct SessionOwnerRecord {
    String userPart;
    String sessionId;
    bool operator==(const SessionOwnerRecord&) const = default;
};

// Whether dir holds an info file.
bool isSessionDir(const String& dir);
// The counters of dir's info file, 0 for a key it does not name. Logs them;
// throws "internal error: Cannot read sessionInfo." when the file cannot be opened.
SessionCounters readSessionInfo(const String& dir);
// The same, but none when there is no info file; other failures throw.
std::optional<SessionCounters> readSessionInfoIfPresent(const String& dir);
// What a daemon that was killed left in dir: acknowledged track bytes become
// their track, partial uploads are removed, and an info file that counts
// fewer bytes or tracks than the project holds is corrected. Returns the
// project's size in KB.
int64_t repairSession(const String& dir, const AudioDecoders& decoders);
// The size alone, for the spool's accounting; throws "internal error: can't
// read sessionInfo".
int64_t readSessionSize(const String& dir);
// Rewrites an existing info file; false when it cannot be opened or written.
bool writeSessionInfo(const String& dir, const SessionCounters& counters);
// The owner record of dir; none for a directory made before owners were recorded.
std::optional<SessionOwnerRecord> readSessionOwner(const String& dir);
bool writeSessionOwner(const String& dir, const SessionOwnerRecord& owner);
