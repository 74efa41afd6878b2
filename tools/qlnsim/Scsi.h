// The drive-side texts that cdrecord-like tools print: inquiry data, the
// driver block, SCSI command traces with their sense data, ATIP and capacity.
#pragma once

#include "tools/qlnsim/Drive.h"

#include <string>

namespace qlnsim {

struct Sense {
    int key = 0, code = 0, qualifier = 0;
    std::string text;
};

// "key code qual text" of the sense fault, hex numbers.
Sense parseSense(const std::string& fault);

void printInquiry(const Drive& drive);
void printDriverBlock(const Drive& drive);
// A failed command as cdrecord reports it, from "status:" to "cmd finished".
void printSenseBlock(const Sense& sense);
void printFailedCommand(const char* what, const char* cdb, const Sense& sense);
void printAtip(const Drive& drive);
void printCapacity(const Drive& drive, long sectorsToWrite);
long freeBlocks(const Drive& drive);
std::string msf(long lba);

} // namespace qlnsim
