/*
 * Fills the settings' device table with the drives that can be used, and later checks their names
 * and device files. Detection takes drives either from the "devices" setting or from cdrecord's
 * bus scans; both ways end in addDevice, which picks a unique key, asks cdrecord for the
 * capabilities and turns them into speed items. The free functions up to sortDevices only parse
 * tool output or order the table, so they work without a Config or a drive. The table in
 * config.devices() is the shared state: detectWriters empties, fills, sorts and numbers it, and
 * the two check methods work on what it left there.
 */
#include "config/WriterDetection.h"

#include "config/ToolChecks.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace {

// The speed a drive gets for a type it reports, until the settings say otherwise.
constexpr int kReportedSpeed[kMediumTypes] = {0, 8, 4, 16, 2, 2, 2, 2, 2, 2, 2, 2};
// Fallback for a drive's ".CD" item. Any value above 0 makes an unmounted drive count as a CD
// reader.
constexpr int kCdReadSpeed = 16;

int at(MediumType type) { return static_cast<int>(type); }

// Goes by the speeds after the settings were applied, so a writer whose writing speeds are all set
// to 0 sorts as a reader.
bool writesAnything(const Device& device) {
    return std::any_of(std::begin(kWrittenTypes), std::end(kWrittenTypes), [&](MediumType type) { return device.speed(type) > 0; });
}

}  // namespace

// Words after the third are ignored.
std::optional<IdeDrive> parseIdeLine(const String& line) {
    std::vector<String> words = splitWords(line.view());
    if (words.size() < 3) return std::nullopt;
    return IdeDrive{words[0], words[1], words[2]};
}

// "(0,0,0 /dev/sr0),(1,0,0 /dev/sr1)" gives two devices. Address and device file are cut by
// separate token calls that share the position i.
std::vector<ListedDevice> parseDeviceList(std::string_view text) {
    std::vector<ListedDevice> devices;
    size_t i = 0;
    // Skips leading characters from the first set, then takes everything up to one of the second
    // set. The end character is not consumed, so the next call has to skip it.
    auto token = [&](std::string_view skipped, std::string_view ends) {
        while (i < text.size() && skipped.find(text[i]) != std::string_view::npos) ++i;
        size_t begin = i;
        while (i < text.size() && ends.find(text[i]) == std::string_view::npos) ++i;
        return text.substr(begin, i - begin);
    };
    while (i < text.size()) {
        std::string_view address = token(" \t();", " \t();");
        // A comma between two groups comes out as a token of its own. An empty token means the
        // text is used up.
        if (address.empty() || address == ",") continue;
        // ")" and ";" end this token but are not skipped before it, so "(0,0,0)" yields an empty
        // device file instead of swallowing the next group's address.
        std::string_view rawDevice = token(" \t", " \t;)");
        if (!rawDevice.empty()) devices.push_back({String(address), String(rawDevice)});
    }
    return devices;
}

// From "'HP ' 'CD-Writer 9200 ' '1.0e'" the third further quote closes the model, which gives
// "HPCD-Writer9200" without the revision. A text with a single quote at its front is used to its
// end.
std::optional<String> modelText(std::string_view description) {
    size_t quote = description.find('\'');
    if (quote == std::string_view::npos) return std::nullopt;
    String model;
    int quotes = 0;
    for (char c : description.substr(quote + 1)) {
        if (c == '\'') {
            // The cast keeps bytes above 127, which would be negative, and so dropped as control
            // characters, where char is signed.
            if (++quotes == 3) break;
        } else if (static_cast<unsigned char>(c) > ' ' && c != '=') {
            model.append(c);
        }
    }
    return model;
}

std::optional<String> scanAddress(const String& line, const String& transport) {
    if (line.indexOf("CD-ROM") < 0 && line.indexOf("WORM") < 0) return std::nullopt;
    int bus = 0;
    int target = 0;
    int lun = 0;
    // Leading blanks and tabs are skipped by %d, and the address is put together again from the
    // three numbers, so nothing else of the line gets into it.
    if (std::sscanf(line.cString(), "%d,%d,%d", &bus, &target, &lun) != 3) return std::nullopt;
    String address = transport.isEmpty() ? String() : transport + ":";
    return address + bus + "," + target + "," + lun;
}

// The result is indexed by MediumType. Without dvdSupport only CD-R and CD-RW can be set; BD types
// are left out along with the DVD ones.
std::array<bool, kMediumTypes> reportedTypes(const std::vector<String>& capabilities, bool dvdSupport) {
    std::array<bool, kMediumTypes> types{};
    for (const String& line : capabilities) {
        // The blank after "CD-R" matters: without it a "CD-RW" line would also report CD-R. The
        // same goes for "DVD-R " against "DVD-RAM" and "BD-R " against "BD-ROM".
        if (line.indexOf("Does write CD-R ") >= 0) types[at(MediumType::CDR)] = true;
        if (line.indexOf("Does write CD-RW") >= 0) types[at(MediumType::CDRW)] = true;
        if (!dvdSupport) continue;
        if (line.indexOf("Does read DVD-ROM") >= 0) types[at(MediumType::DVD)] = true;
        if (line.indexOf("Does write DVD-R ") >= 0) types[at(MediumType::DVDR)] = types[at(MediumType::DVDRW)] = true;
        // Any line with "DVD+" counts, whatever stands around it, and sets both the write-once and
        // the rewritable type.
        if (line.indexOf("DVD+") >= 0) types[at(MediumType::DVDPlusR)] = types[at(MediumType::DVDPlusRW)] = true;
        // Page 2A knows neither BD nor double-layer media; the drive's profile list does.
        if (line.startsWith("Profile: BD-RE")) types[at(MediumType::BDRE)] = true;
        else if (line.startsWith("Profile: BD-R ")) types[at(MediumType::BDR)] = true;
        if (line.startsWith("Profile: DVD+R/DL")) types[at(MediumType::DVDPlusRDL)] = true;
        if (line.startsWith("Profile: DVD-R/DL")) types[at(MediumType::DVDRDL)] = true;
    }
    return types;
}

std::optional<String> inquiryField(const String& line) {
    // "Identifikation" is the spelling cdrecord prints; correcting it here would lose the model
    // name.
    if (!line.startsWith("Vendor_info") && !line.startsWith("Identifikation") && !line.startsWith("Revision")) return std::nullopt;
    int open = line.indexOf('\'');
    int close = open < 0 ? -1 : line.indexOf('\'', open + 1);
    if (close < 0) return std::nullopt;
    // "Vendor_info    : 'HP      '" gives "HP". Empty quotes give an empty text, which is not the
    // same as none.
    std::string_view text = line.view().substr(open + 1, close - open - 1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return String(text);
}

String writableTypes(const std::array<int, kMediumTypes>& speeds) {
    String types;
    for (MediumType type : kWrittenTypes) {
        if (speeds[at(type)] < 1) continue;
        if (!types.isEmpty()) types.append(", ");
        types.append(mediumName(type));
    }
    return types.isEmpty() ? String("-") : types;
}

// Exchange sort: [writer 8, reader, writer 16] becomes [reader, writer 16, writer 8]. Drives that
// compare equal may change their order. The bound i + 1 < size() keeps an empty table from
// wrapping around.
void sortDevices(std::vector<Device>& devices) {
    for (size_t i = 0; i + 1 < devices.size(); ++i) {
        for (size_t j = i + 1; j < devices.size(); ++j) {
            // Worked out anew for every pair, because a swap puts another drive at position i.
            bool writerI = writesAnything(devices[i]);
            bool writerJ = writesAnything(devices[j]);
            if ((writerI && !writerJ) ||
                (writerI == writerJ && devices[i].speed(MediumType::CDR) < devices[j].speed(MediumType::CDR)))
                std::swap(devices[i], devices[j]);
        }
    }
}

// Only a reference to config is kept, so it must outlive this object.
WriterDetection::WriterDetection(Config& config, DetectionPaths paths) : config(config), paths(std::move(paths)) {}

void WriterDetection::detectWriters() {
    std::vector<Device>& devices = config.devices();
    // addDevice only adds to the table, sets the reader flag and raises the maximum speed, so all
    // three must be reset before a new detection.
    devices.clear();
    config.setCdReaderPresent(false);
    config.setMaxSpeed(1);

    // The count decides whether the ATAPI scan runs and which hint a failure shows; the boot
    // parameters are used only in that hint.
    int ideCdDrives = 0;
    String bootParameters;
    for (const IdeDrive& drive : listIdeDrives()) {
        if (!drive.onIdeCdDriver()) continue;
        ++ideCdDrives;
        if (!bootParameters.isEmpty()) bootParameters.append(' ');
        bootParameters.append(File(drive.deviceFile).getName() + "=ide-scsi");
        theLog().log(3, drive.media + ": " + drive.deviceFile);
    }

    bool scanFailed = false;
    String listed = config.getActiveValue("devices");
    if (listed.indexOf("auto") < 0) {
        // The leading quote is what modelText needs to find a model. Inquiry names carry no
        // further quotes, so here the revision becomes part of the key. A failing inquiry ends the
        // whole detection.
        for (const ListedDevice& device : parseDeviceList(listed.view()))
            addDevice(device.address, device.rawDevice, "'" + getWriterName(device.address));
    } else {
        // Only this scan's result counts as a failure; that of the ATAPI scan is not looked at.
        scanFailed = scanBus(String());
        if (ideCdDrives > 0) {
            // Drives from the ATAPI scan start at this index. With two drives already found, the
            // first IDE drive's file goes to devices[2]. The match is by position alone, so it
            // must be done before sorting.
            size_t n = devices.size();
            scanBus("ATAPI");
            if (config.getActiveBoolean("ATAPIRawDeviceSupport")) {
                for (const IdeDrive& drive : listIdeDrives()) {
                    if (!drive.onIdeCdDriver() || n >= devices.size()) continue;
                    devices[n].address = drive.deviceFile;
                    devices[n].rawDevice = drive.deviceFile;
                    theLog().log(3, "ATAPI: " + drive.deviceFile);
                    ++n;
                }
            }
        }
    }

    // Must come before the image files are named, since their numbers are the positions in the
    // sorted table.
    sortDevices(devices);
    theLog().log(2, String("writers = ") + static_cast<int>(devices.size()));
    // A failed scan leads to the exception below even if it listed drives; the table then keeps
    // them, without image files.
    if (!scanFailed && !devices.empty()) {
        String spoolDir = File(config.getActiveValue("spoolDir")).getPath();
        for (size_t i = 0; i < devices.size(); ++i) {
            Device& device = devices[i];
            if (device.rawDevice.isEmpty()) throw Exception("Cannot find writer " + device.address);
            device.imageFile = spoolDir + "/cdimage" + static_cast<int>(i) + ".iso";
            theLog().log(2, "writer = [" + device.address + "], writerRawDevice = [" + device.rawDevice + "]");
        }
        return;
    }
    HintStep step = ideCdDrives > 0 ? HintStep{.text = "Add \"" + bootParameters + "\" to your kernel boot parameters!"}
                                    : HintStep{.text = "Install a CD- or DVD-writer or try the",
                                               .linkText = "simulation mode",
                                               .linkTarget = "/config/general.html",
                                               .afterLink = "!"};
    throw ProblemFound(scanFailed ? "Error running \"cdrecord -scanbus\"" : "Cannot autodetect a writer.", {.steps = {step}});
}

std::vector<IdeDrive> WriterDetection::listIdeDrives() const {
    std::vector<IdeDrive> drives;
    for (const String& line : runTool(config.getActiveValue("rootGatePath"), {"-listIDEDevices"}).lines)
        if (std::optional<IdeDrive> drive = parseIdeLine(line)) drives.push_back(*drive);
    return drives;
}

bool WriterDetection::scanBus(const String& transport) {
    String cdrecord = config.getToolPath("cdrecord");
    ToolOutput scan = transport.isEmpty() ? runTool(cdrecord, {"-scanbus"}) : runTool(cdrecord, {"dev=" + transport, "-scanbus"});
    // Counts the drives this scan added to the table, starting at 0 for each scan, and selects
    // their device files.
    int k = 0;
    for (const String& line : scan.lines) {
        // Some versions list the ATA drives after the SCSI ones; the ATAPI scan covers those.
        if (transport.isEmpty() && line.startsWith("devname: ") && line.indexOf("ATA") >= 0) break;
        std::optional<String> address = scanAddress(line, transport);
        if (!address) continue;
        theLog().log(3, line);
        if (addDevice(*address, rawDevicePath(k, transport), line) >= 0) ++k;
    }
    return scan.result != 0;
}

int WriterDetection::addDevice(const String& address, const String& rawDevice, const String& description) {
    std::vector<Device>& devices = config.devices();
    if (static_cast<int>(devices.size()) >= Config::kMaxDevices) {
        theLog().log(1, String("more than ") + Config::kMaxDevices + " drives: " + address + " left out");
        return -1;
    }
    std::optional<String> model = modelText(description.view());
    if (!model) return -1;
    theLog().log(5, "device." + *model);

    Device device;
    // Finds the first free number: two drives of the same model get keys ending in "-1" and "-2",
    // so each has its own speed items.
    for (int number = 1;; ++number) {
        device.key = "device." + *model + "-" + number;
        auto same = std::find_if(devices.begin(), devices.end(), [&](const Device& other) { return other.key == device.key; });
        if (same == devices.end()) break;
        // The plain scan may see an IDE drive through SCSI emulation before the ATAPI scan does.
        if (address.startsWith("ATAPI") && !same->address.startsWith("ATAPI")) return -1;
    }

    // A mounted drive is not used for reading.
    if (fileText(paths.procMounts).value_or(String()).indexOf((rawDevice + " ").view()) < 0 && speedItem(device.key + ".CD", kCdReadSpeed) > 0)
        config.setCdReaderPresent(true);

    ToolOutput capabilities = runTool(config.getToolPath("cdrecord"), {"dev=" + address, "-prcap"});
    std::array<bool, kMediumTypes> reported = reportedTypes(capabilities.lines, config.getActiveBoolean("DVDSupport"));
    // This pass must come first. It adds default speeds for the reported types, and the next one
    // adds 0 for whatever is still missing; the other way round, the zeros would stay. Speeds
    // already in the settings win in both, even for types the drive does not report.
    for (int type = 0; type < kMediumTypes; ++type)
        if (reported[type]) speedItem(device.key + "." + kMediumNames[type], kReportedSpeed[type]);
    for (int type = 0; type < kMediumTypes; ++type) device.speeds[type] = speedItem(device.key + "." + kMediumNames[type], 0);

    device.address = address;
    device.rawDevice = rawDevice;
    device.writableTypes = writableTypes(device.speeds);
    config.setMaxSpeed(std::max(config.maxSpeed(), device.speed(MediumType::CDR)));
    devices.push_back(std::move(device));
    return static_cast<int>(devices.size()) - 1;
}

// The fallback is stored only if there is no such item yet, so a speed set by the user survives
// each detection.
int WriterDetection::speedItem(const String& name, int fallback) {
    if (config.findIndex(name.view()) < 0) config.addItem(ConfigItem(name, fallback));
    return config.getActiveInt(name.view());
}

// For ATAPI, k counts the CD drives among hda to hdz: if hdb and hdd are CD drives, k = 1 gives
// hdd. When there is no such drive, the SCSI names are tried.
String WriterDetection::rawDevicePath(int k, const String& transport) const {
    if (transport == "ATAPI") {
        int found = 0;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            String media = fileText(paths.procIde + "/hd" + letter + "/media").value_or(String());
            // found goes up only for CD drives, because the right side of && is evaluated only
            // when the left side holds.
            if (media.startsWith("cdrom") && found++ == k) return paths.devDir + "/hd" + letter;
        }
    }
    String scd = paths.devDir + "/scd" + k;
    if (fileExists(scd)) return scd;
    String sr = paths.devDir + "/sr" + k;
    // When neither file exists the scd path is returned all the same, so the result is never empty
    // and checkRawDevices can name it in its message.
    return fileExists(sr) ? sr : scd;
}

// Joins the fields in the order cdrecord prints them, such as "HP CD-Writer 9200 1.0e".
String WriterDetection::getWriterName(const String& address) const {
    ToolOutput inquiry = runTool(config.getToolPath("cdrecord"), {"dev=" + address, "-inq"});
    if (inquiry.result != 0) throw Exception("Error running cdrecord dev=" + address + " -inq");
    String name;
    for (const String& line : inquiry.lines) {
        std::optional<String> field = inquiryField(line);
        if (!field) continue;
        if (!name.isEmpty()) name.append(' ');
        name.append(*field);
    }
    return name;
}

void WriterDetection::checkWriterName(int i) {
    // at() throws std::out_of_range for an index outside the table.
    Device& device = config.devices().at(i);
    String name = getWriterName(device.address);
    if (!name.isEmpty()) device.name = name;
}

void WriterDetection::checkRawDevices() const {
    if (config.getActiveBoolean("simulation")) return;
    for (const Device& device : config.devices()) {
        const String& path = device.rawDevice;
        if (!fileExists(path)) throw Exception("The raw device " + path + " does not exist!");
        // The gate's result is not evaluated; the access call after it decides. That call has to
        // come second, as the gate may change the rights.
        runTool(config.getActiveValue("rootGatePath"),
                {"-prepareDevice", "dev=" + path, String("uid=") + static_cast<int>(config.uid())});
        // access() tests with the real user and group ids, not the effective ones.
        if (access(path.cString(), R_OK | W_OK) != 0)
            throw ProblemFound("Cannot read and/or write the raw device " + path + "!",
                               {.intro = "Try",
                                .steps = {{.text = "run", .commands = {"chown " + config.user() + " " + path, "chmod u+rw " + path}}}});
    }
}
