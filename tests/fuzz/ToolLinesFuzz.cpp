// A tool's output cut into lines (redraws with backspaces included) and the
// readers of what growisofs, dvd+rw-format and dvd+rw-mediainfo print, on
// every line.
#include "FuzzFiles.h"
#include "burn/DvdTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MediumInfo medium;
    medium.blocksTotal = kDvdBlocks;
    GrowisofsReader growisofs(medium, "/dev/sr0");
    MediainfoReader mediainfo;
    for (const String& line : qlnfuzz::outputLines(data, size)) {
        formatPercent(line);
        bytesProgress(line);
        growisofs.readLine(line);
        mediainfo.readLine(line);
    }
    return 0;
}
