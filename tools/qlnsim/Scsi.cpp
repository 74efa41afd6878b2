/*
 * Turns drive state and the text of a sense fault into the stderr lines of a cdrecord-like tool,
 * one call of say for each line. A fault goes through parseSense into a Sense, which
 * printSenseBlock shows both as raw bytes and in words; printFailedCommand puts the command and
 * its CDB in front. freeBlocks gives the free space that printCapacity reports. The drive is only
 * read here, and no state is kept between calls.
 */
#include "tools/qlnsim/Scsi.h"

#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cstdio>

namespace qlnsim {

namespace {

const char* senseKeyName(int key)
{
    static const char* const names[] = {"No Additional Sense", "Recovered Error", "Not Ready", "Medium Error",
                                        "Hardware Error", "Illegal Request", "Unit Attention", "Data Protect",
                                        "Blank Check"};
    // The bounds check keeps negative keys and keys from 9 up out of the table.
    return key >= 0 && key < 9 ? names[key] : "Vendor Unique";
}

} // namespace

Sense parseSense(const std::string& fault)
{
    Sense sense;
    unsigned key = 0, code = 0, qualifier = 0;
    int used = 0;
    // The %n tells how many characters the numbers and the blanks after them took: "3 0C 00 write
    // error" gives key 3, code 12, qualifier 0 and, from position 8, "write error". If a number is
    // missing, used stays 0 and the whole fault becomes the text.
    std::sscanf(fault.c_str(), "%x %x %x %n", &key, &code, &qualifier, &used);
    sense.key = static_cast<int>(key);
    sense.code = static_cast<int>(code);
    sense.qualifier = static_cast<int>(qualifier);
    sense.text = fault.substr(used);
    return sense;
}

void printInquiry(const Drive& drive)
{
    say("Device type    : Removable CD-ROM");
    say("Version        : 5");
    say("Response Format: 2");
    say("Capabilities   : ");
    // Width pads and precision cuts, so the field is always 8 characters wide; model and revision
    // get 16 and 4 the same way.
    say("Vendor_info    : '%-8.8s'", drive.vendor.c_str());
    say("Identifikation : '%-16.16s'", drive.model.c_str());
    say("Revision       : '%-4.4s'", drive.revision.c_str());
    say("Device seems to be: Generic mmc2 DVD-R/DVD-RW.");
}

void printDriverBlock(const Drive& drive)
{
    say("scsidev: '%s'", drive.address().c_str());
    say("scsibus: %d target: %d lun: %d", drive.bus, drive.target, drive.lun);
    printInquiry(drive);
    say("Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).");
    say("Driver flags   : MMC-3 SWABAUDIO BURNFREE ");
    say("Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R");
}

void printSenseBlock(const Sense& sense)
{
    say("status: 0x2 (CHECK CONDITION)");
    // The key stands in byte 2, code and qualifier in bytes 12 and 13, as in fixed-format sense
    // data.
    say("Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00", sense.key, sense.code,
        sense.qualifier);
    say("Sense Key: 0x%X %s, Segment 0", sense.key, senseKeyName(sense.key));
    say("Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0", sense.code, sense.qualifier, sense.text.c_str());
    say("Sense flags: Blk 0 (not valid) ");
    say("cmd finished after 0.001s timeout 40s");
}

void printFailedCommand(const char* what, const char* cdb, const Sense& sense)
{
    say("%s: Input/output error. %s: scsi sendcmd: no error", toolName.c_str(), what);
    say("CDB:  %s", cdb);
    printSenseBlock(sense);
}

void printAtip(const Drive& drive)
{
    const MediumType* type = drive.mediumType();
    if (type->dvd)
        return;
    say("ATIP info from disk:");
    say("  Indicated writing power: 5");
    say("  Is not unrestricted");
    say(type->erasable ? "  Is erasable" : "  Is not erasable");
    say(type->erasable ? "  Disk sub type: High speed Rewritable (CD-RW) media (1)"
                       : "  Disk sub type: Medium Type A, low Beta category (A-) (2)");
    say("  ATIP start of lead in:  -11634 (97:26/66)");
    // msf adds 150 again, so the lead-out time is that of the capacity itself: 4500 blocks print
    // as 01:00:00.
    say("  ATIP start of lead out: %ld (%s)", drive.capacity, msf(drive.capacity - 150).c_str());
    say("Disk type:    %s", type->erasable ? "Phase change" : "Short strategy type (Phthalocyanine or similar)");
    say("Manuf. index: %d", type->manufacturerIndex);
    say("Manufacturer: %s", type->manufacturer);
}

long freeBlocks(const Drive& drive)
{
    if (drive.closed)
        return 0;
    // A write position beyond the capacity counts as no space, not as a negative one.
    return std::max(0L, drive.capacity - drive.nextWritable());
}

void printCapacity(const Drive& drive, long sectorsToWrite)
{
    // The remaining blocks may go below zero: 1000 free and 1200 to write print -200.
    long current = freeBlocks(drive);
    say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld", drive.capacity, current,
        current - sectorsToWrite);
}

std::string msf(long lba)
{
    // Block 0 lies two seconds, 150 frames, into the disc, at 75 frames a second: lba 0 gives
    // 00:02:00.
    long frames = lba + 150;
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

} // namespace qlnsim
