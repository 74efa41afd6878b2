// The settings as one read-only value, grouped by concern. The settings
// object fills a new one from its key table at the end of every load and
// reload and hands it out whole; a command, a burn order and a web request
// each hold one from their start to their end and read fields, not keys.
#pragma once

#include "config/Devices.h"
#include "foundation/String.h"

#include <span>
#include <sys/types.h>
#include <variant>
#include <vector>

// What the last reload found the tools to be, for the About page.
struct ToolVersions {
    String cdrecord = "cdrecord";
    String mkisofs = "mkisofs";
    String growisofs;
    String mpg123;
    String ogg123;
    String sox;
    String xorrisofs;  // empty: no xorrisofs, so no files of 4 GiB or more
};

// What clients are offered and told in the greeting.
struct FeatureSettings {
    bool askForProjectInfo = false;
    bool audioCDSupport = false;
    bool burnProof = false;
    bool cdrdao = false;  // copies are made with cdrdao
    bool copySupport = false;
    bool dvdSupport = false;
    bool exportArchive = false;
    bool mp3Decoding = false;
    bool oggDecoding = false;
    bool overburnSupport = false;
    bool saveImageAs = false;
    int calculateMD5 = 0;
    int verify = 0;  // 0 never, 1 optional and off, 2 optional and on, 3 always
};

// How jobs write, inspect and eject discs.
struct BurnSettings {
    bool cdrecordWantsTAO = false;
    bool ejectOnDone = false;
    bool ejectOnReservation = false;
    bool imageOnTheFly = false;
    bool laser = false;  // off: every write is a test write
    bool simulation = false;
    bool useBurnFree = false;
    bool useUTF8 = false;
    bool writeProtection = false;
    int defaultSpeed = 0;
    int defaultSpeedAudio = 0;
    int defaultSpeedCDRW = 0;
    int gracetime = 0;
    // cdrecord is given "gracetime=" only when the setting left its built-in value.
    bool gracetimeChanged = false;
    int maxCopies = 0;
    int transferLimitMB = 0;
    int waitForCD = 0;  // minutes a reserved writer waits for a disc
    String organization;
    bool mkisofsWithUTF8 = false;  // found by the image tool's check
};

// The spool and its limits.
struct SpoolSettings {
    String spoolDir;
    int maxOpenSessions = 0;
    int maxMBytesInSpoolDir = 0;
    int maxMBytesPerSession = 0;
    int reservedMBytes = 0;
    bool removeSessions = false;
};

// The programs the server runs, their arguments and the copies actually run.
struct ToolSettings {
    String cdrdaoArgs;
    String cdrdaoInternalPath;
    String cdrdaoPath;
    String cdrdaoSimulationPath;
    String cdrecordArgs;
    String cdrecordInternalPath;
    String cdrecordPath;
    String cdrecordSimulationPath;
    String dvdRwFormatPath;
    String dvdRwFormatSimulationPath;
    String dvdRwMediainfoPath;
    String growisofsPath;
    String growisofsSimulationPath;
    String mkisofsArgs;
    String mkisofsInternalPath;
    String mkisofsPath;
    String mpg123Args;
    String mpg123Path;
    String ogg123Path;
    String overburnSupportArgs;
    String readcdInternalPath;
    String readcdPath;
    String rootGatePath;
    String setSchedulerPath;
    String soxPath;
    String verifyPath;
    String verifySimulationPath;
    String xorrisofsPath;
    bool tryPatchedCdrecord = false;

    // The program each tool runs as, simulation mode taken into account.
    struct Programs {
        String cdrdao;
        String cdrecord;
        String dvdRwFormat;
        String dvdRwMediainfo;
        String growisofs;
        String mkisofs;
        String readcd;
        String rootGate;
        String verify;
        String xorrisofs;
    } run;
    // The administrator named a dvd+rw-mediainfo; in simulation mode only
    // such a one (the simulator's) can tell DVDs apart.
    bool dvdRwMediainfoConfigured = false;
};

// The drives: how they are found and what detection found.
struct DriveSettings {
    String devices;  // "auto", or the drives listed
    bool atapiRawDeviceSupport = false;
    // Numbered from 0; each drive's speeds are its "device." keys.
    std::vector<Device> table;
    bool cdReaderPresent = false;  // some unmounted drive reads CDs
    int maxSpeed = 0;              // the highest CD-R speed of the writers
};

// The ports, the connection limits and the daemon's own account.
struct ServerSettings {
    int portNo = 0;
    int statusPortNo = 0;  // 0: no status server
    int maxOpenConnections = 0;
    int idleTimeout = 0;     // seconds; 0: no limit
    int requestTimeout = 0;  // seconds a web client has for its request head
    String eMailOnError;     // empty: no mail
    String user;
    uid_t uid = 0;
    String group;
    gid_t gid = 0;
};

// Who may work, and how passwords are checked.
struct AccountSettings {
    bool anonymousUse = false;
    bool managedAccounts = false;
    bool pam = false;
    int loginFailureDelay = 0;  // milliseconds after a peer's first failure
    String passwordPlaceholder;
    String adminUsers;  // login names, separated by commas or blanks

    // Whether the login name is one of adminUsers; names match exactly.
    bool isAdministrator(const String& loginName) const;
};

// The web pages.
struct WebSettings {
    String cssFile;
    String footerLink;  // empty: the server's About page
    int historyLength = 0;
    String httpDir;
    String logoURL;
    String quillpadDir;
    bool showPeers = false;
    bool showUsers = false;
    String mimeTypes;  // the configuration directory's "mime.types"
    ToolVersions toolVersions;
};

struct LogSettings {
    String logDir;
    int logLevel = 0;
    String debug;
    bool supportForm = false;  // the log keeps recent lines for the support form
};

// Directories and the files of the configuration directory.
struct DirectorySettings {
    String avahiServiceDir;  // where the service file announcing the server goes; "" for none
    String binDir;
    String defaultFilesDir;
    String exportDir;
    String projectsDir;
    // Where the package puts the client's files, whatever the settings say.
    String builtInBinDir;
    String builtInExportDir;
    String configDir;
    String configFile;
    String rootConfigFile;
    String accountsFile;
    String greetingFile;
    String reservationFile;
};

struct Settings {
    FeatureSettings features;
    BurnSettings burn;
    SpoolSettings spool;
    ToolSettings tools;
    DriveSettings drives;
    ServerSettings server;
    AccountSettings accounts;
    WebSettings web;
    LogSettings log;
    DirectorySettings dirs;

    // Images may hold files of 4 GiB or more: the last reload found xorrisofs working.
    bool makesLargeFileImages() const { return !web.toolVersions.xorrisofs.isEmpty(); }
};

// The field a key of the settings table fills.
using SettingField = std::variant<bool*, int*, String*>;
struct SettingBinding {
    const char* key;
    SettingField (*field)(Settings& settings);
};
// One entry per key the settings object registers, but the editor's password field.
std::span<const SettingBinding> settingBindings();
