// The numbers of burn, blank, copy and image orders: unique for the life of
// the installation, the last one given kept in the log directory's
// "jobNumber" file so that a restart goes on from it.
#pragma once

#include "foundation/String.h"

// The next number; the file is written before it is given out.
int nextJobNumber(const String& logDir);
