// The server's announcement on the local network: the DNS-SD service file
// for avahi with the command port and the media the writers write. The
// daemon writes it at every start and reload, as the media follow the drives.
#pragma once

#include "config/Settings.h"
#include "foundation/String.h"

// The file's name in avahiServiceDir.
inline constexpr const char* kServiceFileName = "quillon.service";

// The service file: type _quillon._tcp on portNo, TXT "media=CD-R,CD-RW,...".
String serviceFileText(const Settings& settings);

// Writes the service file into avahiServiceDir when that is set and the file
// does not say the same already: over an existing file in place (it keeps
// its owner and mode), else as a new one that everyone may read. A failure
// is logged; the server runs on unannounced.
void announceService(const Settings& settings);
