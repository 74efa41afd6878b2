// Password checks through the system's PAM. The daemon runs unprivileged, so
// the set-user-id root gate asks PAM for it; this is the daemon's side of
// that exchange, used by login when the PAM setting is on.
#pragma once

#include "foundation/String.h"

// The gate may stay silent this long before the check fails.
constexpr int kGateSilenceSeconds = 30;

// Returns when the gate program at gatePath confirms the pair: some output
// line holds "authenticated" and the gate ends with result 0. Throws
// "Could not authenticate with PAM", or "timeout" when the gate stays silent
// for silenceSeconds. The password is never logged.
void authenticatePAM(const String& gatePath, const String& user, const String& password,
                     int silenceSeconds = kGateSilenceSeconds);
