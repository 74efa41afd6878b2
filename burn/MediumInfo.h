// What the server knows about the disc in one writer: filled by the tool
// output parsers and the medium inspection, kept in the writer's status slot
// and read by the status pages.
#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <optional>

struct MediumInfo {
    std::optional<bool> blank;      // none: not known yet
    // Capacity in 2048-byte blocks, from cdrecord's capacity line.
    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int sectorSize = 2048;
    int imageExtents = 0;           // image size in 2048-byte extents
    bool singleSession = false;     // the write closes the disc
    bool erasable = false;
    int imageKB = 0;                // image kilobytes written so far
    bool firstTrackIsData = false;  // of a copy's source
    int lastSessionStart = -1;
    int nextWritable = -1;
    int manufacturerIndex = -2;     // from the ATIP
    String mediumType{"CD-R"};
    String preparerID;
    int writeSpeed = 1;             // never 0

    // An empty disc: nothing written yet.
    bool isEmpty() const { return blocksTotal == blocksCurrent; }
    // What the last write added, from the capacity lines before and after it.
    int64_t writtenKB() const {
        return blocksCurrent > blocksRemaining ? int64_t{blocksCurrent - blocksRemaining} * (sectorSize / 512) / 2 : 0;
    }
};
