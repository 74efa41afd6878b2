// One drive of the device table that writer detection builds at every
// reload; the writer queues, the tool runners and the pages read it.
#pragma once

#include "foundation/String.h"

#include <array>

// The medium types of a drive's speed list, in the list's order; the
// double-layer DVDs and the Blu-ray discs came after the others.
enum class MediumType { CD, CDR, CDRW, DVD, DVDR, DVDRW, DVDPlusR, DVDPlusRW, DVDRDL, DVDPlusRDL, BDR, BDRE };
constexpr int kMediumTypes = 12;
// The names jobs ask for and the drives' speed keys end in, in the same
// order. They are single words: they stand in key names and in the
// blank-separated list of the greeting.
inline constexpr const char* kMediumNames[kMediumTypes] = {"CD",     "CD-R",     "CD-RW",    "DVD",  "DVD-R", "DVD-RW",
                                                           "DVD+R",  "DVD+RW",   "DVD-R-DL", "DVD+R-DL", "BD-R", "BD-RE"};
constexpr const char* mediumName(MediumType type) { return kMediumNames[static_cast<int>(type)]; }
// The types a drive may write; CD and DVD stand for reading only.
inline constexpr MediumType kWrittenTypes[] = {MediumType::CDR,      MediumType::CDRW,      MediumType::DVDR,
                                               MediumType::DVDRW,    MediumType::DVDPlusR,  MediumType::DVDPlusRW,
                                               MediumType::DVDRDL,   MediumType::DVDPlusRDL, MediumType::BDR,
                                               MediumType::BDRE};

struct Device {
    String address;        // what cdrecord gets after "dev="
    String key;            // the drive's settings key: "device." + model + "-" + number
    String rawDevice;      // the drive's device file
    String imageFile;      // where images for this drive are made
    String name;           // vendor, model and revision; shown to users
    String writableTypes;  // for the status page; "-" when none
    // Highest speed per medium type; 0: the drive does not write (or read) it.
    std::array<int, kMediumTypes> speeds{};

    int speed(MediumType type) const { return speeds[static_cast<int>(type)]; }
};
