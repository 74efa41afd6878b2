// The command lines of a disc-to-disc copy: cdrecord reading a data CD
// straight from the reader's device file, or cdrdao copying any CD (also
// audio) from one drive to the other. The copy order builds its runs on them.
#pragma once

#include "burn/CdrecordArgs.h"
#include "foundation/String.h"

#include <vector>

struct CopyWrite : CdrecordRun {
    // Settings.
    String toolArgs;  // cdrecordArgs or cdrdaoArgs
    // The reader and the writer.
    String readerDevice;   // cdrecord reads the master's device file
    String readerAddress;  // cdrdao names both drives by address
    String writerAddress;
};

// Every argument after "dev=".
std::vector<String> cdrecordCopyArgs(const CopyWrite& copy);
// Every argument.
std::vector<String> cdrdaoCopyArgs(const CopyWrite& copy);
