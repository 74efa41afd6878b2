/*
 * Turns one copy's settings into either tool's argument list; cdrecord gets the reader as its
 * input file, cdrdao gets both drives as options.
 */
#include "burn/CopyArgs.h"

#include "burn/CdrecordArgs.h"
#include "foundation/StringTokenizer.h"

std::vector<String> cdrecordCopyArgs(const CopyWrite& c) {
    std::vector<String> args = splitWords(c.toolArgs.view());
    addRunArgs(args, c);
    // The length to copy comes from the ISO file system on the master, not from the device file.
    args.emplace_back("-isosize");
    args.push_back(c.readerDevice);
    return args;
}

std::vector<String> cdrdaoCopyArgs(const CopyWrite& c) {
    std::vector<String> args{"copy", "-n", "--on-the-fly"};
    std::vector<String> extra = splitWords(c.toolArgs.view());
    args.insert(args.end(), extra.begin(), extra.end());
    if (c.laserOff || !c.laser) args.emplace_back("--simulate");
    args.emplace_back("--speed");
    args.push_back(String() + chosenSpeed(c.speed, c.defaultSpeed));
    for (const char* word : {"-v", "2", "--source-device"}) args.emplace_back(word);
    args.push_back(c.readerAddress);
    args.emplace_back("--device");
    args.push_back(c.writerAddress);
    return args;
}
