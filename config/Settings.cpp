// The settings snapshot: which field each key fills, and how the settings
// object makes and hands out a new snapshot.
#include "config/Settings.h"

#include "config/Config.h"
#include "foundation/StringTokenizer.h"

namespace {

// The two template arguments are pointers to members: the first picks the group within Settings,
// the second the field within that group. Each instance is a plain function without state, which
// is why its address can stand in a constexpr table. drive<&DriveSettings::devices>, for example,
// returns the address of settings.drives.devices.
template <auto group, auto member>
SettingField fieldOf(Settings& settings) {
    // The address turns into the SettingField alternative of its own type, so a bound field must
    // be a bool, an int or a String; binding a uid_t or a vector does not compile. The pointer is
    // good only as long as the Settings object lives.
    return &(settings.*group.*member);
}

using FieldOf = SettingField (*)(Settings&);
// These aliases fix the group, so a table entry names just the field, and a field of another
// group's struct is rejected by the compiler. A new group in Settings needs its own alias before
// keys can fill it.
template <auto member> constexpr FieldOf feature = fieldOf<&Settings::features, member>;
template <auto member> constexpr FieldOf burn = fieldOf<&Settings::burn, member>;
template <auto member> constexpr FieldOf spool = fieldOf<&Settings::spool, member>;
template <auto member> constexpr FieldOf tool = fieldOf<&Settings::tools, member>;
template <auto member> constexpr FieldOf drive = fieldOf<&Settings::drives, member>;
template <auto member> constexpr FieldOf server = fieldOf<&Settings::server, member>;
template <auto member> constexpr FieldOf account = fieldOf<&Settings::accounts, member>;
template <auto member> constexpr FieldOf web = fieldOf<&Settings::web, member>;
template <auto member> constexpr FieldOf logging = fieldOf<&Settings::log, member>;
// Not every directory is bound through this one: logDir goes through logging, spoolDir through
// spool, httpDir and QuillpadDir through web.
template <auto member> constexpr FieldOf directory = fieldOf<&Settings::dirs, member>;

// In the order of the key table.
constexpr SettingBinding kBindings[] = {
    {"adminUsers", account<&AccountSettings::adminUsers>},
    {"anonymousUse", account<&AccountSettings::anonymousUse>},
    {"askForProjectInfo", feature<&FeatureSettings::askForProjectInfo>},
    {"ATAPIRawDeviceSupport", drive<&DriveSettings::atapiRawDeviceSupport>},
    {"audioCDSupport", feature<&FeatureSettings::audioCDSupport>},
    {"avahiServiceDir", directory<&DirectorySettings::avahiServiceDir>},
    {"binDir", directory<&DirectorySettings::binDir>},
    {"burnProof", feature<&FeatureSettings::burnProof>},
    {"cdrdao", feature<&FeatureSettings::cdrdao>},
    {"cdrdaoArgs", tool<&ToolSettings::cdrdaoArgs>},
    {"cdrdaoInternalPath", tool<&ToolSettings::cdrdaoInternalPath>},
    {"cdrdaoPath", tool<&ToolSettings::cdrdaoPath>},
    {"cdrdaoSimulationPath", tool<&ToolSettings::cdrdaoSimulationPath>},
    {"cdrecordArgs", tool<&ToolSettings::cdrecordArgs>},
    {"cdrecordInternalPath", tool<&ToolSettings::cdrecordInternalPath>},
    {"cdrecordPath", tool<&ToolSettings::cdrecordPath>},
    {"cdrecordSimulationPath", tool<&ToolSettings::cdrecordSimulationPath>},
    {"cdrecordWantsTAO", burn<&BurnSettings::cdrecordWantsTAO>},
    {"copySupport", feature<&FeatureSettings::copySupport>},
    {"CSSFile", web<&WebSettings::cssFile>},
    {"debug", logging<&LogSettings::debug>},
    {"defaultFilesDir", directory<&DirectorySettings::defaultFilesDir>},
    {"defaultSpeed", burn<&BurnSettings::defaultSpeed>},
    {"defaultSpeedAudio", burn<&BurnSettings::defaultSpeedAudio>},
    {"defaultSpeedCD-RW", burn<&BurnSettings::defaultSpeedCDRW>},
    {"devices", drive<&DriveSettings::devices>},
    {"dvd+rw-formatPath", tool<&ToolSettings::dvdRwFormatPath>},
    {"dvd+rw-formatSimulationPath", tool<&ToolSettings::dvdRwFormatSimulationPath>},
    {"dvd+rw-mediainfoPath", tool<&ToolSettings::dvdRwMediainfoPath>},
    {"DVDSupport", feature<&FeatureSettings::dvdSupport>},
    {"ejectOnDone", burn<&BurnSettings::ejectOnDone>},
    {"ejectOnReservation", burn<&BurnSettings::ejectOnReservation>},
    {"eMailOnError", server<&ServerSettings::eMailOnError>},
    {"exportArchive", feature<&FeatureSettings::exportArchive>},
    {"exportDir", directory<&DirectorySettings::exportDir>},
    {"feature.calculateMD5", feature<&FeatureSettings::calculateMD5>},
    {"footerLink", web<&WebSettings::footerLink>},
    {"gracetime", burn<&BurnSettings::gracetime>},
    {"growisofsPath", tool<&ToolSettings::growisofsPath>},
    {"growisofsSimulationPath", tool<&ToolSettings::growisofsSimulationPath>},
    {"historyLength", web<&WebSettings::historyLength>},
    {"httpDir", web<&WebSettings::httpDir>},
    {"idleTimeout", server<&ServerSettings::idleTimeout>},
    {"imageOnTheFly", burn<&BurnSettings::imageOnTheFly>},
    {"laser", burn<&BurnSettings::laser>},
    {"logDir", logging<&LogSettings::logDir>},
    {"logLevel", logging<&LogSettings::logLevel>},
    {"loginFailureDelay", account<&AccountSettings::loginFailureDelay>},
    {"logoURL", web<&WebSettings::logoURL>},
    {"managedAccounts", account<&AccountSettings::managedAccounts>},
    {"maxCopies", burn<&BurnSettings::maxCopies>},
    {"maxMBytesInSpoolDir", spool<&SpoolSettings::maxMBytesInSpoolDir>},
    {"maxMBytesPerSession", spool<&SpoolSettings::maxMBytesPerSession>},
    {"maxOpenConnections", server<&ServerSettings::maxOpenConnections>},
    {"maxOpenSessions", spool<&SpoolSettings::maxOpenSessions>},
    {"mkisofsArgs", tool<&ToolSettings::mkisofsArgs>},
    {"mkisofsInternalPath", tool<&ToolSettings::mkisofsInternalPath>},
    {"mkisofsPath", tool<&ToolSettings::mkisofsPath>},
    {"MP3decoding", feature<&FeatureSettings::mp3Decoding>},
    {"mpg123Args", tool<&ToolSettings::mpg123Args>},
    {"mpg123Path", tool<&ToolSettings::mpg123Path>},
    {"ogg123Path", tool<&ToolSettings::ogg123Path>},
    {"oggDecoding", feature<&FeatureSettings::oggDecoding>},
    {"overburnSupport", feature<&FeatureSettings::overburnSupport>},
    {"overburnSupportArgs", tool<&ToolSettings::overburnSupportArgs>},
    {"organization", burn<&BurnSettings::organization>},
    {"PAM", account<&AccountSettings::pam>},
    {"passwordPlaceholder", account<&AccountSettings::passwordPlaceholder>},
    {"portNo", server<&ServerSettings::portNo>},
    {"projectsDir", directory<&DirectorySettings::projectsDir>},
    {"QuillpadDir", web<&WebSettings::quillpadDir>},
    {"readcdInternalPath", tool<&ToolSettings::readcdInternalPath>},
    {"readcdPath", tool<&ToolSettings::readcdPath>},
    {"removeSessions", spool<&SpoolSettings::removeSessions>},
    {"requestTimeout", server<&ServerSettings::requestTimeout>},
    {"reservedMBytes", spool<&SpoolSettings::reservedMBytes>},
    {"rootGatePath", tool<&ToolSettings::rootGatePath>},
    {"saveImageAs", feature<&FeatureSettings::saveImageAs>},
    {"setSchedulerPath", tool<&ToolSettings::setSchedulerPath>},
    {"showPeers", web<&WebSettings::showPeers>},
    {"showUsers", web<&WebSettings::showUsers>},
    {"simulation", burn<&BurnSettings::simulation>},
    {"soxPath", tool<&ToolSettings::soxPath>},
    {"spoolDir", spool<&SpoolSettings::spoolDir>},
    {"statusPortNo", server<&ServerSettings::statusPortNo>},
    {"supportForm", logging<&LogSettings::supportForm>},
    {"transferLimitMB", burn<&BurnSettings::transferLimitMB>},
    {"tryPatchedCdrecord", tool<&ToolSettings::tryPatchedCdrecord>},
    {"useBurnFree", burn<&BurnSettings::useBurnFree>},
    {"useUTF8", burn<&BurnSettings::useUTF8>},
    {"verify", feature<&FeatureSettings::verify>},
    {"verifyPath", tool<&ToolSettings::verifyPath>},
    {"verifySimulationPath", tool<&ToolSettings::verifySimulationPath>},
    {"waitForCD", burn<&BurnSettings::waitForCD>},
    {"writeProtection", burn<&BurnSettings::writeProtection>},
    {"xorrisofsPath", tool<&ToolSettings::xorrisofsPath>},
};

// Compares values and does not ask whether a file named the key, so a setting written out with its
// default counts as unchanged. It reads the loaded value, which includes what a check stored, such
// as the gracetime from probeCdrecordOptions().
bool differsFromDefault(const Config& config, const char* key) {
    const ConfigItem& item = config.item(config.getIndex(key));
    return item.loadedValue != item.defaultValue;
}

}  // namespace

// The table is a constant with static lifetime, so a caller may keep the span.
std::span<const SettingBinding> settingBindings() { return kBindings; }

bool AccountSettings::isAdministrator(const String& loginName) const {
    // Blank, tab and comma all separate, so "anna, bert" lists two names. Comparing whole tokens
    // instead of searching the text keeps "ann" from passing as "anna".
    StringTokenizer names(adminUsers.view(), " \t,");
    while (names.hasMoreTokens())
        if (names.nextToken() == loginName) return true;
    return false;
}

// Fills a snapshot in two parts: the loop copies the plain settings through the binding table, and
// the assignments after it add what no single key holds, such as detected drives, ids, resolved
// programs and file names. A new plain setting needs a field and a table entry; a new derived
// value needs a line here, or each snapshot carries the field's initial value.
Settings Config::makeSettings() const {
    Settings settings;
    for (const SettingBinding& binding : kBindings) {
        // The pointer type held by the variant selects the type asked of the value: portNo is
        // bound to an int*, so std::get<int> is used. A mismatch throws std::bad_variant_access.
        const ConfigValue& value = activeOf(binding.key);
        // A field of another type than its key is a fault of the table above; its test finds it.
        std::visit([&](auto* field) { *field = std::get<std::remove_pointer_t<decltype(field)>>(value); },
                   binding.field(settings));
    }
    // Worked out here because a snapshot holds no defaults to compare with later.
    settings.burn.gracetimeChanged = differsFromDefault(*this, "gracetime");
    settings.burn.mkisofsWithUTF8 = mkisofsWithUTF8_;

    // Simulation mode is resolved once, at this point. A job that keeps its snapshot therefore
    // runs the same set of programs to its end, even if the mode is switched meanwhile.
    ToolSettings::Programs& run = settings.tools.run;
    run.cdrdao = getToolPath("cdrdao");
    run.cdrecord = getToolPath("cdrecord");
    run.dvdRwFormat = getToolPath("dvd+rw-format");
    run.dvdRwMediainfo = getToolPath("dvd+rw-mediainfo");
    run.growisofs = getToolPath("growisofs");
    run.mkisofs = getToolPath("mkisofs");
    run.readcd = getToolPath("readcd");
    run.rootGate = getToolPath("rootGate");
    run.verify = getToolPath("verify");
    run.xorrisofs = getToolPath("xorrisofs");
    settings.tools.dvdRwMediainfoConfigured = differsFromDefault(*this, "dvd+rw-mediainfoPath");

    // A copy, so holders of this snapshot keep a stable drive table while a later detection
    // changes devices_.
    settings.drives.table = devices_;
    settings.drives.cdReaderPresent = cdReaderPresent_;
    settings.drives.maxSpeed = maxSpeed_;

    settings.server.user = user_;
    settings.server.uid = uid_;
    settings.server.group = group_;
    settings.server.gid = gid_;

    settings.web.mimeTypes = mimeTypes_;
    // makesLargeFileImages() reads the xorrisofs version from this copy, so its answer cannot
    // change within one snapshot.
    settings.web.toolVersions = toolVersions_;

    DirectorySettings& dirs = settings.dirs;
    // The defaults are wanted here, not the active values: the loop above has already put those
    // into binDir and exportDir, and the administrator may have changed them.
    dirs.builtInBinDir = getDefaultValue("binDir");
    dirs.builtInExportDir = getDefaultValue("exportDir");
    dirs.configDir = configDir_;
    dirs.configFile = configFile_;
    dirs.rootConfigFile = rootConfigFile();
    dirs.accountsFile = accountsFile_;
    dirs.greetingFile = greetingFile_;
    dirs.reservationFile = reservationFile_;
    return settings;
}

void Config::publishSettings() {
    // Built before the lock is taken, so readers in settings() wait for a pointer move at most and
    // not for all the copying. The const in the type keeps a snapshot from being altered through
    // the shared pointer.
    auto fresh = std::make_shared<const Settings>(makeSettings());
    MutexGuard guard(settingsSnapshotLock);
    // Replaces only the config's own reference. Whoever fetched the former snapshot keeps it alive
    // until done; if nobody holds it, it is destroyed right here.
    settings_ = std::move(fresh);
}

// Copies the shared pointer under the lock, since copying it while publishSettings() assigns it
// would be a data race. Fetch it once per piece of work and keep it: two calls can return
// different snapshots when a reload falls between them, and references into the fields last only
// as long as a pointer is held.
std::shared_ptr<const Settings> Config::settings() const {
    MutexGuard guard(settingsSnapshotLock);
    return settings_;
}
