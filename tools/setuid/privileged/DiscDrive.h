// Which device files the set-user-id helpers touch with root's rights: only
// CD and DVD drives, judged by the opened file, never by its name.
#pragma once

#include <optional>
#include <string>

namespace qlnhelpers {

// Whether the descriptor is a disc drive's block device: a SCSI CD-ROM
// (which libata's ATAPI drives are too) or an old IDE drive whose media the
// kernel reports as "cdrom".
bool isDiscDrive(int fd);

// Opens path for reading with the program's rights when it is a disc drive:
// the descriptor, or minus the errno of a failed open (no disc, say). Nothing for anything else,
// which the caller must open with its caller's rights. Only a drive is opened
// for real: tapes rewind, other devices act on open.
std::optional<int> openDiscDrive(const std::string& path);

} // namespace qlnhelpers
