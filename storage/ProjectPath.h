// Names inside a project directory, resolved one part at a time from a
// directory descriptor and never through a link: neither a link that
// linkFile placed in the project nor a directory that another connection
// of the same account swaps for a link leads an upload, a new directory or
// a removal out of it. Used by Session.
#pragma once

#include "foundation/String.h"
#include "foundation/UniqueFd.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// Opens relative below dir with flags (O_NOFOLLOW and O_CLOEXEC added): by
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or where the kernel
// lacks it by a walk that opens each part with O_NOFOLLOW. -1 and errno on
// failure; a link on the way fails with ELOOP.
int openBeneath(int dir, std::string_view relative, int flags, mode_t mode = 0);

// The parts of a name between its "/", empty ones left out.
std::vector<std::string_view> nameParts(std::string_view name);

// Makes one directory below a descriptor; mkdirat's result and errno.
using DirectoryMaker = std::function<int(int dir, const char* name)>;

// The directories that opening a path made on demand, each as the directory
// that holds it and its name, outermost first.
struct MadeDirectories {
    std::vector<std::pair<UniqueFd, String>> made;
    // Removes them again, innermost first, as far as they are still empty.
    void takeBack();
};

// Opens the directory that parts lead to from dir, making missing ones with
// make (permission 0700) when it is given and noting them in made. -1 and
// errno on failure, ELOOP for a link on the way.
int openDirectoryBeneath(int dir, const std::vector<std::string_view>& parts, const DirectoryMaker* make = nullptr,
                         MadeDirectories* made = nullptr);
