// The DVD and BD steps of a job at its writer: writing the session or image
// with growisofs, and blanking a rewritable DVD or BD.
#pragma once

#include "foundation/String.h"

class WriterJob;

// Formats a blank rewritable disc (or any, with the format option) first.
void writeDVD(WriterJob& job);
// Blanks the DVD-RW, DVD+RW or BD-RE in the writer. Throws "blank all | fast |
// session" for "help", which would otherwise empty the disc.
void blankDVD(WriterJob& job, const String& mode);
