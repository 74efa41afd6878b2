/*
 * Passes each line cdrdao prints through a parser before the caller sees it, so the getters
 * describe the line just returned.
 */
#include "burn/Cdrdao.h"

#include <cstdio>

std::optional<String> Cdrdao::readLine(int timeoutSeconds) {
    std::optional<String> line = Process::readLine(timeoutSeconds);
    if (line) parse(*line);
    return line;
}

void Cdrdao::parse(const String& line) {
    progressLine_ = false;
    const char* text = line.cString();
    int track = 0, mode = 0, written = 0, total = 0, buffer = 0;
    if (std::sscanf(text, "%d DATA %d", &track, &mode) == 2) {
        // The table of contents of the source: a data first track can be verified.
        if (track == 1 && medium) medium->firstTrackIsData = true;
    } else if (int fields = std::sscanf(text, "Wrote %d of %d MB (Buffer %d", &written, &total, &buffer); fields >= 2) {
        writtenMB_ = written;
        totalMB_ = total;
        // The buffer field may be missing; two matched numbers are enough, and the fill then
        // counts as 100.
        bufferPercent_ = fields >= 3 ? buffer : 100;
        progressLine_ = true;
    }
}
