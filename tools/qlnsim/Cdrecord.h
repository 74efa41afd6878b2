// The parts of the simulated cdrecord: its command line, the drive it names,
// and its blanking and writing, which main hands the parsed options to.
#pragma once

#include "tools/qlnsim/Drive.h"

#include <string>
#include <vector>

namespace qlnsim {

struct TrackSource {
    std::string path;
    bool audio = false;
    bool pad = false;
    bool isosize = false;
    long long tsize = -1; // bytes
    long long padsize = 0;
    // Resolved before writing:
    long long offset = 0; // where the samples or data start in the file
    long long bytes = -1; // -1: unknown until standard input ends
    long sectors = 0;
};

struct Options {
    std::string dev, blank, driveropts;
    int speed = 0, trace = 0, gracetime = 9;
    bool dummy = false, multi = false, eject = false, load = false, inq = false, scanbus = false, prcap = false,
         atip = false, toc = false, msinfo = false, version = false, help = false, waiti = false, overburn = false,
         dao = false;
    std::vector<TrackSource> tracks;
};

Options parseOptions(const std::vector<std::string>& args);
void printHelp();

constexpr const char* kBanner = "Cdrecord-Sim 2.01 (qlnsim drive simulator)";
void printBanner();

// The drive dev= names, failing as the real tool does when it is missing or busy.
Drive needDrive(const Options& options);
// The drive with its disc loaded; fails when there is none.
Drive needDisc(const Drive& drive);

int blankDisc(const Options& options);
int writeDisc(Options& options);

} // namespace qlnsim
