// The check of client-supplied paths inside a session, a project's store
// and the export directory.
#pragma once

#include "foundation/String.h"

// Throws "file name contains /../" when a component of path is "..".
void checkFileName(const String& path);
