// Writer detection: builds the device table of the settings from the drives
// the "devices" setting lists or from cdrecord's bus scans and the root gate's
// list of IDE drives, with each drive's key, files and speeds. Reload runs it.
#pragma once

#include "config/Config.h"
#include "foundation/String.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The system files detection reads; tests point them elsewhere.
struct DetectionPaths {
    String procMounts = "/proc/mounts";
    String procIde = "/proc/ide";  // + "/hd" + letter + "/media"
    String devDir = "/dev";        // + "/scd" + k, "/sr" + k, "/hd" + letter
};

// One line of the root gate's "-listIDEDevices".
struct IdeDrive {
    String deviceFile;
    String media;
    String driver;

    // A CD drive still on the IDE CD driver, which cdrecord cannot use through SCSI.
    bool onIdeCdDriver() const { return media == "cdrom" && driver.startsWith("ide-cd"); }
};
// Fewer than three words: none.
std::optional<IdeDrive> parseIdeLine(const String& line);

// A drive of the "devices" setting.
struct ListedDevice {
    String address;
    String rawDevice;
};
// Groups "(" address " " device file ")" separated by blanks, ";" or ",";
// a group without its device file is left out.
std::vector<ListedDevice> parseDeviceList(std::string_view text);

// The settings model of a drive from a scan line or a "'" + name text: the
// characters after the first quote up to the third further one, without
// quotes, blanks, control characters and "="; none without a quote.
std::optional<String> modelText(std::string_view description);
// The address of a bus scan line naming a CD drive, with the transport in
// front ("ATAPI:0,0,0"); none for any other line.
std::optional<String> scanAddress(const String& line, const String& transport);
// The medium types that cdrecord's "-prcap" output says the drive writes,
// and DVD for a drive that reads DVDs.
std::array<bool, kMediumTypes> reportedTypes(const std::vector<String>& capabilities, bool dvdSupport);
// The text between the quotes of an inquiry line for vendor, model or
// revision, without trailing blanks.
std::optional<String> inquiryField(const String& line);
// "CD-R, CD-RW, ..." of the types with a speed; "-" for none.
String writableTypes(const std::array<int, kMediumTypes>& speeds);
// Drives that only read first, then writers by falling CD-R speed.
void sortDevices(std::vector<Device>& devices);

class WriterDetection {
public:
    explicit WriterDetection(Config& config, DetectionPaths paths = {});

    // Builds the device table anew. Throws "Cannot find writer " + address,
    // "Error running \"cdrecord -scanbus\"", "Cannot autodetect a writer." or
    // the inquiry's failure, with a hint.
    void detectWriters();
    // Adds a drive with its per-drive speed items; its index, or -1 for a
    // description without a quote, a drive seen again through ATAPI, or a full table.
    int addDevice(const String& address, const String& rawDevice, const String& description);
    // The device file of the k-th drive of a scan.
    String rawDevicePath(int k, const String& transport) const;
    // Vendor, model and revision from cdrecord's inquiry; throws "Error
    // running cdrecord dev=" + address + " -inq".
    String getWriterName(const String& address) const;
    // Names device i after its inquiry when that gives a text.
    void checkWriterName(int i);
    // Outside simulation: every drive's device file exists and, after the
    // root gate prepared it, is readable and writable by the daemon.
    void checkRawDevices() const;

private:
    std::vector<IdeDrive> listIdeDrives() const;
    // Adds the drives of one scan; true when the scan failed.
    bool scanBus(const String& transport);
    int speedItem(const String& name, int fallback);

    Config& config;
    DetectionPaths paths;
};
