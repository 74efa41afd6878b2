// The command lines of a disc-to-disc copy: cdrecord reading a data CD
// straight from the reader's device file, or cdrdao copying any CD (also
// audio) from one drive to the other. The copy order builds its runs on them.
#pragma once

#include "foundation/String.h"

#include <optional>
#include <vector>

struct CopyWrite {
    // Job options.
    bool laserOff = false;
    bool closeCD = false;
    int speed = 0;
    // Settings.
    String toolArgs;  // cdrecordArgs or cdrdaoArgs
    bool useBurnFree = true;
    bool laser = true;
    std::optional<int> gracetime;  // only when set away from cdrecord's default
    int defaultSpeed = 8;
    // The writer and the reader.
    bool burnFree = true;
    String readerDevice;   // cdrecord reads the master's device file
    String readerAddress;  // cdrdao names both drives by address
    String writerAddress;
};

// Every argument after "dev=".
std::vector<String> cdrecordCopyArgs(const CopyWrite& copy);
// Every argument.
std::vector<String> cdrdaoCopyArgs(const CopyWrite& copy);
