/*
 * Checks how CD, DVD and Blu-ray writers are found and turned into the device list of the
 * configuration. The first tests feed single lines or lists to the parsing, naming and sorting
 * functions. The Detection tests then run the whole path: cdrecord's bus scan or the list in the
 * settings gives addresses, further cdrecord calls give models and capabilities, and the resulting
 * devices, speeds and device files are read back from the Config. The drives come either from the
 * project's simulator or from shell scripts that print prepared answers, so no hardware is
 * touched.
 */
#include "ToolTreeFixture.h"

#include "tools/fixture/Files.h"

#include <vector>

namespace {

// Real lines of a bus scan and an inquiry of a CD writer and a DVD writer.
const char* const kPlextorScanLine = "\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W4012A' '1.01' Removable CD-ROM";
// Its address differs from the Plextor's 0,0,0, so both lines can stand in one scan as two drives.
const char* const kLgScanLine = "\t0,1,0\t  1) 'HL-DT-ST' 'DVDRAM GSA-4163B' 'A102' Removable CD-ROM";

// One prepared reply of the script that fakeCdrecord writes. The arguments are placed between
// single quotes there, so they must not contain one, and the output must not contain a line "END",
// which would finish the text early.
struct Answer {
    std::string arguments;  // all arguments joined by blanks
    std::string output;
    int result = 0;
};

// The settings model keys of the simulator's default drive.
const char* const kSimKey = "device.QLNSIMDVDRWSIM-1";

// Gives the keys in the order of the device list, so one comparison covers the number of devices,
// their names and their sorting.
std::vector<std::string> keys(const Config& config) {
    std::vector<std::string> result;
    for (const Device& device : config.devices()) result.push_back(device.key.str());
    return result;
}

// Builds a device for the sorting tests. The CD entry is 16 even for a pure reader, so it also
// shows that a reading speed does not make a drive a writer.
Device withSpeeds(const char* key, int cdr, int cdrw, int dvdr = 0) {
    Device device;
    device.key = key;
    device.speeds[static_cast<int>(MediumType::CD)] = 16;
    device.speeds[static_cast<int>(MediumType::CDR)] = cdr;
    device.speeds[static_cast<int>(MediumType::CDRW)] = cdrw;
    device.speeds[static_cast<int>(MediumType::DVDR)] = dvdr;
    return device;
}

}  // namespace

TEST(ScanLines, OnlyCDDrivesWithThreeNumbersGiveAnAddress) {
    struct Case {
        const char* line;
        const char* transport;
        std::optional<std::string> address;
    };
    // A transport is put before the numbers with a colon, so "ATAPI" and 0,1,0 give "ATAPI:0,1,0".
    // Drives shown as WORM count as CD drives too. An empty place marked "*", a disk, the bus
    // heading and a line without numeric address give none.
    const Case cases[] = {
        {kPlextorScanLine, "", "0,0,0"},
        {kLgScanLine, "ATAPI", "ATAPI:0,1,0"},
        {"\t1,2,0\t102) 'YAMAHA  ' 'CRW2100S        ' '1.0H' Removable WORM", "", "1,2,0"},
        {"\t0,2,0\t  2) *", "", std::nullopt},
        {"\t0,3,0\t  3) 'IBM     ' 'DDYS-T36950M    ' 'S96H' Disk", "", std::nullopt},
        {"scsibus0:", "", std::nullopt},
        {"\tx,y,z\t  0) 'PLEXTOR ' 'CD-R   PX-W4012A' '1.01' Removable CD-ROM", "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<String> address = scanAddress(c.line, c.transport);
        EXPECT_EQ(address ? std::optional<std::string>(address->str()) : std::nullopt, c.address) << c.line;
    }
}

// The result becomes part of a settings key such as "device.PLEXTORCD-RPX-W4012A-1", and settings
// are lines of the form key=value. A blank or an equals sign left in it would disturb such a line.
TEST(ModelText, IsVendorAndModelWithoutBlanksQuotesAndEquals) {
    struct Case {
        const char* description;
        std::optional<std::string> model;
    };
    // Two quoted texts are used and later ones ignored, hence "ABCD" from four. A quote that is
    // not closed runs to the end of the text, so a lone quote gives an empty model, which differs
    // from the std::nullopt of a line without any quote.
    const Case cases[] = {
        {kPlextorScanLine, "PLEXTORCD-RPX-W4012A"},
        // A listed drive is described by its inquiry name; the revision is part of it.
        {"'PLEXTOR CD-R PX-W4012A 1.01", "PLEXTORCD-RPX-W4012A1.01"},
        {"'A=B' 'C\tD' 'E' 'F'", "ABCD"},
        {"no quote in this line CD-ROM", std::nullopt},
        {"'", ""},
    };
    for (const Case& c : cases) {
        std::optional<String> model = modelText(c.description);
        EXPECT_EQ(model ? std::optional<std::string>(model->str()) : std::nullopt, c.model) << c.description;
    }
}

TEST(IdeLines, NeedThreeWordsAndOnlyCDDrivesOnTheIdeCdDriverCount) {
    struct Case {
        const char* line;
        bool parsed;
        bool onIdeCd;
    };
    // The words may be separated by blanks or tabs, and words after the third are ignored. Both
    // "ide-cdrom" and "ide-cd" name the IDE CD driver; with "ide-scsi" the line is still parsed
    // but the drive does not count. Two words are too few.
    const Case cases[] = {
        {"/dev/hdc cdrom ide-cdrom", true, true},
        {"/dev/hdd\tcdrom\tide-cd extra words", true, true},
        {"/dev/hdc cdrom ide-scsi", true, false},
        {"/dev/hda disk ide-disk", true, false},
        {"/dev/hdc cdrom", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        std::optional<IdeDrive> drive = parseIdeLine(c.line);
        ASSERT_EQ(drive.has_value(), c.parsed) << c.line;
        if (drive) {
            EXPECT_EQ(drive->onIdeCdDriver(), c.onIdeCd) << c.line;
        }
    }
    EXPECT_EQ(parseIdeLine("/dev/hdc cdrom ide-cdrom")->deviceFile, "/dev/hdc");
}

TEST(DeviceList, GroupsOfAddressAndDeviceFileInTheOrderGiven) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;  // address + " " + device file
    };
    // What stands between the brackets' groups, be it a blank, a semicolon or a comma, does not
    // matter, while the commas inside an address stay. A group with only one word is skipped
    // without harming the next one, and a group that is not closed gives nothing.
    const Case cases[] = {
        {"(0,1,0 /dev/sr1) (0,0,0 /dev/sr0)", {"0,1,0 /dev/sr1", "0,0,0 /dev/sr0"}},
        {"(0,0,0 /dev/sr0);(ATAPI:0,1,0 /dev/hdc)", {"0,0,0 /dev/sr0", "ATAPI:0,1,0 /dev/hdc"}},
        {"(0,0,0 /dev/sr0), (0,1,0\t/dev/sr1)", {"0,0,0 /dev/sr0", "0,1,0 /dev/sr1"}},
        {"(/dev/hdc /dev/hdc)", {"/dev/hdc /dev/hdc"}},
        {"(0,0,0) (0,1,0 /dev/sr1)", {"0,1,0 /dev/sr1"}},
        {"(0,0,0", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> groups;
        for (const ListedDevice& device : parseDeviceList(c.text)) groups.push_back((device.address + " " + device.rawDevice).str());
        EXPECT_EQ(groups, c.expected) << c.text;
    }
}

TEST(Capabilities, ReportedTypesFollowTheCapabilityLines) {
    // The wording has to be matched with care: "Does read CD-R" and "Does not write DVD-R" both
    // name a medium, but neither makes it a writable type.
    const std::vector<String> cdWriter = {"  Does read CD-R media", "  Does write CD-R media", "  Does read CD-RW media",
                                          "  Does write CD-RW media", "  Does not write DVD-R media"};
    const std::vector<String> dvdWriter = {"  Does read DVD-ROM media", "  Does write CD-R media", "  Does write CD-RW media", "  Does write DVD-R media",
                                           "  Does not write DVD-RAM media", "  Does write DVD+R media"};
    const std::vector<String> readOnly = {"  Does read CD-R media", "  Does not write CD-R media", "  Does not write CD-RW media"};
    // Page 2A names no BD or double-layer media; the profile list does.
    const std::vector<String> bdWriter = {"Profile: BD-RE", "Profile: BD-R sequential recording", "Profile: BD-ROM",
                                          "Profile: DVD-R/DL sequential recording", "  Does write DVD-R media"};
    const std::vector<String> dlWriter = {"Profile: DVD+R/DL", "Profile: DVD+R"};
    using Types = std::array<bool, kMediumTypes>;
    //                    CD     CD-R   CD-RW  DVD    DVD-R  DVD-RW DVD+R  DVD+RW -R-DL  +R-DL  BD-R   BD-RE
    EXPECT_EQ(reportedTypes(cdWriter, true), (Types{false, true, true, false, false, false, false, false}));
    // Writing DVD-R brings DVD-RW along, and DVD+R brings DVD+RW, though the lines mention neither
    // rewritable type. DVD itself comes from the line about reading DVD-ROM. Places left out of
    // the initializer are false.
    EXPECT_EQ(reportedTypes(dvdWriter, true), (Types{false, true, true, true, true, true, true, true}));
    EXPECT_EQ(reportedTypes(dvdWriter, false), (Types{false, true, true, false, false, false, false, false}));
    EXPECT_EQ(reportedTypes(readOnly, true), Types{});
    // DVD is false here, as none of the lines reports reading DVD-ROM. The "DVD-R/DL" profile sets
    // the double-layer type, and the plain write line sets DVD-R and DVD-RW.
    EXPECT_EQ(reportedTypes(bdWriter, true),
              (Types{false, false, false, false, true, true, false, false, true, false, true, true}));
    EXPECT_EQ(reportedTypes(bdWriter, false), Types{});
    EXPECT_EQ(reportedTypes(dlWriter, true),
              (Types{false, false, false, false, false, false, true, true, false, true, false, false}));
}

// Blanks at the end of the quoted text are padding and are cut off, while those inside, as in
// "CD-R   PX-W4012A", stay. Other inquiry lines give nothing even with quotes, and neither does a
// known line without them.
TEST(InquiryLines, TheQuotedTextsOfVendorModelAndRevision) {
    EXPECT_EQ(inquiryField("Vendor_info    : 'PLEXTOR '"), String("PLEXTOR"));
    EXPECT_EQ(inquiryField("Identifikation : 'CD-R   PX-W4012A'"), String("CD-R   PX-W4012A"));
    EXPECT_EQ(inquiryField("Revision       : '1.01'"), String("1.01"));
    EXPECT_EQ(inquiryField("Device type    : 'Removable CD-ROM'"), std::nullopt);
    EXPECT_EQ(inquiryField("Revision       : 1.01"), std::nullopt);
}

TEST(WritableTypes, NameTheWrittenTypesInTheirOrder) {
    // The places are CD, CD-R, CD-RW, DVD, DVD-R, DVD-RW, DVD+R and DVD+RW. The 16 for CD is a
    // reading speed and is not named; 8, 4, 2 and 2 name the four types expected. With nothing to
    // write the text is "-" and not empty.
    EXPECT_EQ(writableTypes({16, 8, 4, 0, 2, 0, 2, 0}), String("CD-R, CD-RW, DVD-R, DVD+R"));
    EXPECT_EQ(writableTypes({16, 0, 0, 8, 0, 0, 0, 0}), String("-"));
    EXPECT_EQ(writableTypes({0, 0, 0, 0, 0, 0, 0, 1}), String("DVD+RW"));
    EXPECT_EQ(writableTypes({0, 0, 0, 0, 0, 0, 8, 0, 0, 4, 6, 2}), String("DVD+R, DVD+R-DL, BD-R, BD-RE"));
}

TEST(Sorting, ReadersFirstThenWritersByFallingCDRSpeed) {
    struct Case {
        std::vector<Device> devices;
        std::vector<std::string> order;
    };
    // Being a writer is decided by any writable type, the order among writers by CD-R speed alone.
    // So "dvd" with CD-R 0 comes after "cd" with 8, but still behind the reader. With equal CD-R
    // speeds the given order stays, even though "second" rewrites faster.
    const Case cases[] = {
        {{withSpeeds("slow", 8, 4), withSpeeds("fast", 16, 4)}, {"fast", "slow"}},
        {{withSpeeds("writer", 8, 4), withSpeeds("reader", 0, 0)}, {"reader", "writer"}},
        // A DVD writer that writes no CD-R is a writer all the same.
        {{withSpeeds("reader", 0, 0), withSpeeds("dvd", 0, 0, 4), withSpeeds("cd", 8, 4)}, {"reader", "cd", "dvd"}},
        {{withSpeeds("first", 8, 4), withSpeeds("second", 8, 8)}, {"first", "second"}},
    };
    for (const Case& c : cases) {
        // Sorting happens in place, so it works on a copy of the constant case.
        std::vector<Device> devices = c.devices;
        sortDevices(devices);
        std::vector<std::string> order;
        for (const Device& device : devices) order.push_back(device.key.str());
        EXPECT_EQ(order, c.order);
    }
}

// Runs detection against a Config that is built together with the test object, before SetUp, which
// is why SetUp has to set the paths once more. Its root gate script prints nothing, so there are
// no IDE drives until listIdeDrives replaces it. A test prepares its drives and settings first,
// then calls detection() and reads the results from config.
class Detection : public ToolTreeFixture {
protected:
    void SetUp() override {
        ToolTreeFixture::SetUp();
        // The defaults came from the environment before the tree was set up.
        set(config, "cdrecordSimulationPath", bin() + "/cdrecord-dummy");
        set(config, "spoolDir", path("spool"));
        set(config, "simulation", "on");
        set(config, "rootGatePath", standIn("QlnrootGate", "exit 0\n"));
    }

    // A stand-in cdrecord that answers each argument list with its text and result.
    void fakeCdrecord(const std::vector<Answer>& answers) {
        // In the shell "$*" joins the arguments with blanks, the form in which an Answer gives
        // them.
        std::string body = "case \"$*\" in\n";
        // The quotes around END keep the shell from expanding anything in the prepared text. The
        // result is the exit status of the branch.
        for (const Answer& answer : answers)
            body += "'" + answer.arguments + "') cat <<'END'\n" + answer.output + "\nEND\nexit " + std::to_string(answer.result) +
                    ";;\n";
        // Arguments that match no answer end here with no output and status 0, as from a scan that
        // found nothing.
        body += "esac\nexit 0\n";
        set(config, "cdrecordSimulationPath", standIn("cdrecord", body));
    }

    // The script prints these lines whatever arguments it is called with.
    void listIdeDrives(const std::string& lines) { set(config, "rootGatePath", standIn("QlnrootGate", "cat <<'END'\n" + lines + "\nEND\n")); }

    WriterDetection detection() { return WriterDetection(config, detectionPaths()); }

    // Reads the speed from the settings item, not from the Device, so tests can check that
    // detection keeps both in step.
    int speed(const std::string& key) const { return config.getActiveInt(key); }

    Config config;
};

TEST_F(Detection, TwoIdenticalDrivesGetNumberedKeysWithTheirSpeedItemsAndNames) {
    qlnsim("create");
    qlnsim("create");
    // Only the second drive gets a device file, so the two show both outcomes of the search for a
    // name.
    write(path("dev/sr1"), "");
    WriterDetection writers = detection();
    writers.detectWriters();
    // An assertion that ends the test, because the lines below index both devices.
    ASSERT_EQ(keys(config), (std::vector<std::string>{std::string(kSimKey) + "-1", std::string(kSimKey) + "-2"}));

    const Device& first = config.devices()[0];
    EXPECT_EQ(first.address, "0,0,0");
    // Neither /dev/scd0 nor /dev/sr0 exists: the SCSI name is kept.
    EXPECT_EQ(first.rawDevice, path("dev/scd0"));
    EXPECT_EQ(config.devices()[1].rawDevice, path("dev/sr1"));
    EXPECT_EQ(first.imageFile, path("spool/cdimage0.iso"));
    EXPECT_EQ(config.devices()[1].imageFile, path("spool/cdimage1.iso"));
    EXPECT_EQ(first.speeds, (std::array<int, kMediumTypes>{16, 8, 4, 16, 2, 2, 2, 2}));
    EXPECT_EQ(first.writableTypes, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW");
    EXPECT_EQ(speed(std::string(kSimKey) + "-2.DVD+RW"), 2);
    EXPECT_EQ(speed(std::string(kSimKey) + "-2.DVD"), 16);  // the drive reads DVDs
    // The highest CD-R speed counts, not the 16 with which the drives read CDs.
    EXPECT_EQ(config.maxSpeed(), 8);
    EXPECT_TRUE(config.cdReaderPresent());

    // Detection leaves the name empty. It is filled in by checkWriterName, for one device at a
    // time, so that call has to come after detectWriters.
    EXPECT_TRUE(first.name.isEmpty());
    writers.checkWriterName(0);
    EXPECT_EQ(config.devices()[0].name, "QLNSIM DVDRW SIM-1 1.00");
}

TEST_F(Detection, SettingsOverrideTheSpeedsInBothDirectionsAndDecideTheOrder) {
    qlnsim("create --model SLOW --reads CD:24 --writes CD-R:24,CD-RW:10");
    qlnsim("create --model FAST");
    qlnsim("create --model READER --reads CD:48 --writes ''");
    // The items must exist before detection, which looks them up by the key it builds from the
    // model and a number. 16 raises the CD-R speed of FAST from 8, and 0 takes DVD+R away from it.
    config.addItem(ConfigItem("device.QLNSIMFAST-1.CD-R", 16));
    config.addItem(ConfigItem("device.QLNSIMFAST-1.DVD+R", 0));
    config.addItem(ConfigItem("device.QLNSIMSLOW-1.DVD-R", 4));
    detection().detectWriters();

    // The reader comes first, then FAST with CD-R 16, then SLOW with 8. The drives were created in
    // another order, and without its item FAST would tie with SLOW.
    EXPECT_EQ(keys(config), (std::vector<std::string>{"device.QLNSIMREADER-1", "device.QLNSIMFAST-1", "device.QLNSIMSLOW-1"}));
    const std::vector<Device>& devices = config.devices();
    EXPECT_EQ(devices[0].writableTypes, "-");
    // DVD+R is 0 but DVD+RW keeps its 2: an item changes its own type and not the related one.
    EXPECT_EQ(devices[1].speeds, (std::array<int, kMediumTypes>{16, 16, 4, 16, 2, 2, 0, 2}));
    // A type the drive does not report is enabled by its item.
    EXPECT_EQ(devices[2].speeds, (std::array<int, kMediumTypes>{16, 8, 4, 0, 4, 0, 0, 0}));
    EXPECT_EQ(devices[2].writableTypes, "CD-R, CD-RW, DVD-R");
    EXPECT_EQ(config.maxSpeed(), 16);
    // The image files follow the sorted order.
    EXPECT_EQ(devices[0].imageFile, path("spool/cdimage0.iso"));
}

// The drive is the default one, which also writes DVDs in the tests above, so the missing types
// are the effect of the setting.
TEST_F(Detection, WithDVDSupportOffOnlyCDTypesAreReported) {
    set(config, "DVDSupport", "off");
    qlnsim("create");
    detection().detectWriters();
    EXPECT_EQ(config.devices()[0].writableTypes, "CD-R, CD-RW");
}

TEST_F(Detection, ABluRayWriterGetsSpeedsForItsBluRayAndDoubleLayerMedia) {
    qlnsim("create --model BD --writes CD-R:24,DVD+R:16,DVD+R-DL:8,BD-R:12,BD-RE:2");
    detection().detectWriters();
    const Device& writer = config.devices()[0];
    // The speeds are starting values and not those of the drive: CD-R gets 8 where it offers 24,
    // and BD-R gets 2 where it offers 12. DVD+RW has a 2 because DVD+R brings it along, while
    // DVD-R-DL stays 0.
    EXPECT_EQ(writer.speeds, (std::array<int, kMediumTypes>{16, 8, 0, 16, 0, 0, 2, 2, 0, 2, 2, 2}));
    EXPECT_EQ(writer.writableTypes, "CD-R, DVD+R, DVD+RW, DVD+R-DL, BD-R, BD-RE");
    EXPECT_EQ(speed("device.QLNSIMBD-1.BD-R"), 2);
    EXPECT_EQ(speed("device.QLNSIMBD-1.DVD-R-DL"), 0);
}

TEST_F(Detection, AMountedDriveIsNoReader) {
    qlnsim("create");
    // The file must exist so that detection picks sr0 as the raw device. Otherwise it would keep
    // the scd0 name, which the line in the mounts file does not match.
    write(path("dev/sr0"), "");
    write(path("mounts"), path("dev/sr0") + " /media/cdrom iso9660 ro 0 0\n");
    detection().detectWriters();
    EXPECT_FALSE(config.cdReaderPresent());
    EXPECT_EQ(config.devices()[0].speed(MediumType::CD), 0);
}

TEST_F(Detection, ListedDrivesKeepTheirOrderAndTheirDeviceFiles) {
    qlnsim("create --model FIRST");
    qlnsim("create --model SECOND");
    set(config, "devices", "(0,1,0 /dev/second) (0,0,0 /dev/first)");
    // The list names address 0,1,0 first, so SECOND comes first although a scan would meet FIRST
    // earlier. The device files are taken as written, without a search. The keys contain the
    // revision "1.00", because listed drives are named by their inquiry.
    detection().detectWriters();
    EXPECT_EQ(keys(config), (std::vector<std::string>{"device.QLNSIMSECOND1.00-1", "device.QLNSIMFIRST1.00-1"}));
    EXPECT_EQ(config.devices()[0].rawDevice, "/dev/second");
    EXPECT_EQ(config.devices()[1].address, "0,0,0");
}

TEST_F(Detection, AListedDriveWhoseInquiryFailsFailsDetection) {
    set(config, "devices", "(9,9,9 /dev/sr9)");
    // No drive was created at this address. A drive the user has listed is not skipped in silence:
    // the failure names the command that went wrong.
    EXPECT_EQ(messageOf([&] { detection().detectWriters(); }), "Error running cdrecord dev=9,9,9 -inq");
}

TEST_F(Detection, AnIdeDriveSeenByBothScansIsAddedOnce) {
    set(config, "ATAPIRawDeviceSupport", "off");
    write(path("ide/hda/media"), "disk\n");
    write(path("ide/hdc/media"), "cdrom\n");
    write(path("ide/hdd/media"), "cdrom\n");
    listIdeDrives("/dev/hda disk ide-disk\n/dev/hdc cdrom ide-cdrom\n/dev/hdd cdrom ide-cdrom");
    // The Plextor is in both answers with the same numbers and model, and must keep the plain
    // address of the first scan. The LG is new in the second scan and gets the ATAPI address, with
    // which its capabilities are then asked.
    fakeCdrecord({
        {"-scanbus", std::string("scsibus0:\n") + kPlextorScanLine},
        {"dev=ATAPI -scanbus", "scsibus0:\n\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W4012A' '1.01' Removable CD-ROM\n" +
                                   std::string("\t0,1,0\t  1) 'HL-DT-ST' 'DVDRAM GSA-4163B' 'A102' Removable CD-ROM")},
        {"dev=0,0,0 -prcap", "  Does write CD-R media"},
        {"dev=ATAPI:0,1,0 -prcap", "  Does write CD-R media\n  Does write DVD-R media"},
    });
    detection().detectWriters();
    ASSERT_EQ(keys(config), (std::vector<std::string>{"device.PLEXTORCD-RPX-W4012A-1", "device.HL-DT-STDVDRAMGSA-4163B-1"}));
    EXPECT_EQ(config.devices()[0].address, "0,0,0");
    EXPECT_EQ(config.devices()[1].address, "ATAPI:0,1,0");
    // The first ATAPI drive added takes the first IDE CD drive's device file.
    EXPECT_EQ(config.devices()[1].rawDevice, path("dev/hdc"));
}

TEST_F(Detection, WithATAPIRawDeviceSupportTheIdeDrivesAreAddressedByTheirDeviceFiles) {
    set(config, "ATAPIRawDeviceSupport", "on");
    listIdeDrives("/dev/hdc cdrom ide-cdrom");
    // The plain scan has no answer here and so finds nothing. The capabilities are still asked
    // under ATAPI:0,1,0, while the device ends up with /dev/hdc as its address and as its raw
    // device.
    fakeCdrecord({
        {"dev=ATAPI -scanbus", std::string("scsibus0:\n") + kLgScanLine},
        {"dev=ATAPI:0,1,0 -prcap", "  Does write CD-R media"},
    });
    detection().detectWriters();
    ASSERT_EQ(config.devices().size(), 1u);
    EXPECT_EQ(config.devices()[0].address, "/dev/hdc");
    EXPECT_EQ(config.devices()[0].rawDevice, "/dev/hdc");
}

TEST_F(Detection, ThePlainScanStopsAtTheListOfATADrives) {
    // The LG line is a valid drive line, but it stands below the "ATA:" heading, where the plain
    // scan has already stopped reading.
    fakeCdrecord({
        {"-scanbus", std::string(kPlextorScanLine) + "\ndevname: 'ATA:'\n" + kLgScanLine},
        {"dev=0,0,0 -prcap", "  Does write CD-R media"},
    });
    detection().detectWriters();
    EXPECT_EQ(keys(config), std::vector<std::string>{"device.PLEXTORCD-RPX-W4012A-1"});
}

TEST_F(Detection, FailuresNameTheReasonAndWhatToDo) {
    struct Case {
        const char* name;
        std::vector<Answer> cdrecord;
        std::string ideDrives;
        std::string message;
        HintStep hint;
    };
    const HintStep simulationHint{.text = "Install a CD- or DVD-writer or try the",
                                  .linkText = "simulation mode",
                                  .linkTarget = "/config/general.html",
                                  .afterLink = "!"};
    // The second row has a usable address but no quoted model, so it counts as no drive. In the
    // third, the hint is built from the drives on the IDE CD driver: hdc and hdd appear, the disk
    // hda does not. In the last, status 1 makes the scan fail although its output lists a drive.
    const Case cases[] = {
        {"no drive", {{"-scanbus", "scsibus0:\n\t0,0,0\t  0) *"}}, "", "Cannot autodetect a writer.", simulationHint},
        {"a scan line without quotes", {{"-scanbus", "\t0,0,0\t  0) PLEXTOR CD-R Removable CD-ROM"}}, "",
         "Cannot autodetect a writer.", simulationHint},
        {"IDE drives on ide-cd", {}, "/dev/hdc cdrom ide-cdrom\n/dev/hdd cdrom ide-cd\n/dev/hda disk ide-disk",
         "Cannot autodetect a writer.", {.text = "Add \"hdc=ide-scsi hdd=ide-scsi\" to your kernel boot parameters!"}},
        {"a failed scan", {{"-scanbus", kPlextorScanLine, 1}, {"dev=0,0,0 -prcap", "  Does write CD-R media"}}, "",
         "Error running \"cdrecord -scanbus\"", simulationHint},
    };
    for (const Case& c : cases) {
        fakeCdrecord(c.cdrecord);
        listIdeDrives(c.ideDrives);
        // If detection does not fail, the empty Failure makes the comparisons below report it, and
        // the loop goes on with the next case.
        Failure failure = failureOf([&] { detection().detectWriters(); }).value_or(Failure{});
        EXPECT_EQ(failure.message, c.message) << c.name;
        EXPECT_EQ(failure.hint, ProblemHint({.steps = {c.hint}})) << c.name;
    }
    // The hint leads to a shipped page that names the steps of an installed server.
    std::string page = qlntest::readFile(std::string(QLN_SOURCE_DIR) + "/share/http/config/general.html");
    for (const char* step : {"apt-get install quillon-sim", "quillon-sim setup 2", "systemctl restart quillon"})
        EXPECT_NE(page.find(step), std::string::npos) << step;
}

TEST_F(Detection, RawDevicePathsOfScannedDrives) {
    write(path("ide/hda/media"), "disk\n");
    write(path("ide/hdb/media"), "cdrom\n");
    write(path("ide/hdd/media"), "cdrom\n");
    write(path("dev/scd1"), "");
    write(path("dev/sr1"), "");
    write(path("dev/sr2"), "");
    WriterDetection writers = detection();
    // The number counts CD drives and not IDE places: hda is a disk, so drive 0 is hdb and drive 1
    // is hdd. Their names are given although no such files were made below dev.
    EXPECT_EQ(writers.rawDevicePath(0, "ATAPI"), path("dev/hdb"));
    EXPECT_EQ(writers.rawDevicePath(1, "ATAPI"), path("dev/hdd"));
    // More ATAPI drives than IDE CD drives: the SCSI names again.
    EXPECT_EQ(writers.rawDevicePath(2, "ATAPI"), path("dev/sr2"));
    // An scd file is preferred, then an sr file, and with neither the scd name is kept. Drive 1
    // has both and gets scd1, drive 2 has only sr2.
    EXPECT_EQ(writers.rawDevicePath(0, ""), path("dev/scd0"));
    EXPECT_EQ(writers.rawDevicePath(1, ""), path("dev/scd1"));
    EXPECT_EQ(writers.rawDevicePath(2, ""), path("dev/sr2"));
}

TEST_F(Detection, RawDevicesAreCheckedAndPreparedOnlyOutsideSimulation) {
    std::string gateCalls = path("gate-calls");
    set(config, "rootGatePath", standIn("QlnrootGate", "echo \"$*\" >> '" + gateCalls + "'\n"));
    Device missing;
    missing.rawDevice = path("dev/sr0");
    config.devices() = {missing};
    // "no failure" is what messageOf answers when nothing is thrown. The raw device does not
    // exist, so passing shows that simulation skips the check.
    EXPECT_EQ(messageOf([&] { detection().checkRawDevices(); }), "no failure");

    set(config, "simulation", "off");
    EXPECT_EQ(messageOf([&] { detection().checkRawDevices(); }), "The raw device " + path("dev/sr0") + " does not exist!");
    // The gate must not be asked to prepare a device that is not there, so the check for existence
    // comes first.
    EXPECT_FALSE(std::filesystem::exists(gateCalls));

    write(path("dev/sr0"), "");
    EXPECT_EQ(messageOf([&] { detection().checkRawDevices(); }), "no failure");
    // Comparing the whole file also proves that there was exactly one call.
    EXPECT_EQ(readFile(gateCalls), "-prepareDevice dev=" + path("dev/sr0") + " uid=" + std::to_string(config.uid()) + "\n");
}

TEST_F(Detection, ARawDeviceTheDaemonCannotWriteFailsWithTheCommandsToRun) {
    // Mode 0400 does not stop root, so the failure expected here could not occur.
    if (geteuid() == 0) GTEST_SKIP() << "root reads and writes every file";
    set(config, "simulation", "off");
    write(path("dev/sr0"), "");
    ::chmod(path("dev/sr0").c_str(), 0400);
    Device device;
    device.rawDevice = path("dev/sr0");
    config.devices() = {device};
    Failure failure = failureOf([&] { detection().checkRawDevices(); }).value_or(Failure{});
    EXPECT_EQ(failure.message, "Cannot read and/or write the raw device " + path("dev/sr0") + "!");
    // Both commands are given although only the write permission is missing here: the message
    // covers a wrong owner as well as a wrong mode.
    EXPECT_EQ(failure.hint, ProblemHint({.intro = "Try",
                                         .steps = {{.text = "run",
                                                    .commands = {"chown " + config.user() + " " + path("dev/sr0"),
                                                                 "chmod u+rw " + path("dev/sr0")}}}}));
}
