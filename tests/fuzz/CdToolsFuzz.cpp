// What cdrecord, cdrdao and mkisofs print (writes, blanks, -atip, -toc,
// -scanbus, -prcap, -inq, versions, progress and -print-size) and the root
// gate's list of IDE drives, cut into lines as a tool's output is: every
// reader of their lines takes any line, and cdrecord's reader stops only
// with the exceptions it names.
#include "FuzzFiles.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/ImageArgs.h"
#include "config/ToolChecks.h"
#include "config/WriterDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<String> lines = qlnfuzz::outputLines(data, size);
    MediumInfo medium;
    // The readers are never started: they take the lines as their tools' readLine hands them over.
    Cdrecord cdrecord("cdrecord", "0,0,0", &medium);
    Cdrdao cdrdao("cdrdao", &medium);
    TocReading toc;
    for (const String& line : lines) {
        try {
            cdrecord.parse(line);
        } catch (const Exception&) {
        }
        cdrecord.getProgress();
        toc.readLine(line);
        try {
            // The client is told the offsets in kilobytes.
            if (std::optional<SessionOffsets> offsets = parseMsinfo(line))
                String("msinfo ") + offsets->lastSessionStart * 2 + " " + offsets->nextWritable * 2;
        } catch (const Exception&) {
        }
        cdrdao.parse(line);
        parseMkisofsLine(line);
        scanAddress(line, "ATAPI");
        inquiryField(line);
        modelText(line.view());
        parseIdeLine(line);
    }
    cdrecord.firstErrorText();
    cdrecord.becomingReady();
    reportedTypes(lines, true);
    offersUTF8Names(lines);
    if (lines.empty()) return 0;
    for (auto version : {parseCdrecordVersion, parseGrowisofsVersion}) {
        try {
            isPatchedCdrecord(version(lines[0]));
        } catch (const Exception&) {
        }
    }
    try {
        parseMkisofsVersion(lines[0]);
    } catch (const Exception&) {
    }
    return 0;
}
