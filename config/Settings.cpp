// The settings snapshot: which field each key fills, and how the settings
// object makes and hands out a new snapshot.
#include "config/Settings.h"

#include "config/Config.h"

namespace {

template <auto group, auto member>
SettingField fieldOf(Settings& settings) {
    return &(settings.*group.*member);
}

constexpr auto F = &Settings::features;
constexpr auto B = &Settings::burn;
constexpr auto S = &Settings::spool;
constexpr auto T = &Settings::tools;
constexpr auto D = &Settings::drives;
constexpr auto V = &Settings::server;
constexpr auto A = &Settings::accounts;
constexpr auto W = &Settings::web;
constexpr auto L = &Settings::log;
constexpr auto R = &Settings::dirs;

// In the order of the key table.
constexpr SettingBinding kBindings[] = {
    {"anonymousUse", fieldOf<A, &AccountSettings::anonymousUse>},
    {"askForProjectInfo", fieldOf<F, &FeatureSettings::askForProjectInfo>},
    {"ATAPIRawDeviceSupport", fieldOf<D, &DriveSettings::atapiRawDeviceSupport>},
    {"audioCDSupport", fieldOf<F, &FeatureSettings::audioCDSupport>},
    {"binDir", fieldOf<R, &DirectorySettings::binDir>},
    {"burnProof", fieldOf<F, &FeatureSettings::burnProof>},
    {"cdrdao", fieldOf<F, &FeatureSettings::cdrdao>},
    {"cdrdaoArgs", fieldOf<T, &ToolSettings::cdrdaoArgs>},
    {"cdrdaoInternalPath", fieldOf<T, &ToolSettings::cdrdaoInternalPath>},
    {"cdrdaoPath", fieldOf<T, &ToolSettings::cdrdaoPath>},
    {"cdrdaoSimulationPath", fieldOf<T, &ToolSettings::cdrdaoSimulationPath>},
    {"cdrecordArgs", fieldOf<T, &ToolSettings::cdrecordArgs>},
    {"cdrecordInternalPath", fieldOf<T, &ToolSettings::cdrecordInternalPath>},
    {"cdrecordPath", fieldOf<T, &ToolSettings::cdrecordPath>},
    {"cdrecordSimulationPath", fieldOf<T, &ToolSettings::cdrecordSimulationPath>},
    {"cdrecordWantsTAO", fieldOf<B, &BurnSettings::cdrecordWantsTAO>},
    {"copySupport", fieldOf<F, &FeatureSettings::copySupport>},
    {"CSSFile", fieldOf<W, &WebSettings::cssFile>},
    {"debug", fieldOf<L, &LogSettings::debug>},
    {"defaultFilesDir", fieldOf<R, &DirectorySettings::defaultFilesDir>},
    {"defaultSpeed", fieldOf<B, &BurnSettings::defaultSpeed>},
    {"defaultSpeedAudio", fieldOf<B, &BurnSettings::defaultSpeedAudio>},
    {"defaultSpeedCD-RW", fieldOf<B, &BurnSettings::defaultSpeedCDRW>},
    {"devices", fieldOf<D, &DriveSettings::devices>},
    {"dvd+rw-formatPath", fieldOf<T, &ToolSettings::dvdRwFormatPath>},
    {"dvd+rw-formatSimulationPath", fieldOf<T, &ToolSettings::dvdRwFormatSimulationPath>},
    {"dvd+rw-mediainfoPath", fieldOf<T, &ToolSettings::dvdRwMediainfoPath>},
    {"DVDSupport", fieldOf<F, &FeatureSettings::dvdSupport>},
    {"ejectOnDone", fieldOf<B, &BurnSettings::ejectOnDone>},
    {"ejectOnReservation", fieldOf<B, &BurnSettings::ejectOnReservation>},
    {"eMailOnError", fieldOf<V, &ServerSettings::eMailOnError>},
    {"exportArchive", fieldOf<F, &FeatureSettings::exportArchive>},
    {"exportDir", fieldOf<R, &DirectorySettings::exportDir>},
    {"feature.calculateMD5", fieldOf<F, &FeatureSettings::calculateMD5>},
    {"footerLink", fieldOf<W, &WebSettings::footerLink>},
    {"gracetime", fieldOf<B, &BurnSettings::gracetime>},
    {"growisofsPath", fieldOf<T, &ToolSettings::growisofsPath>},
    {"growisofsSimulationPath", fieldOf<T, &ToolSettings::growisofsSimulationPath>},
    {"historyLength", fieldOf<W, &WebSettings::historyLength>},
    {"httpDir", fieldOf<W, &WebSettings::httpDir>},
    {"idleTimeout", fieldOf<V, &ServerSettings::idleTimeout>},
    {"imageOnTheFly", fieldOf<B, &BurnSettings::imageOnTheFly>},
    {"laser", fieldOf<B, &BurnSettings::laser>},
    {"logDir", fieldOf<L, &LogSettings::logDir>},
    {"logLevel", fieldOf<L, &LogSettings::logLevel>},
    {"loginFailureDelay", fieldOf<A, &AccountSettings::loginFailureDelay>},
    {"logoURL", fieldOf<W, &WebSettings::logoURL>},
    {"managedAccounts", fieldOf<A, &AccountSettings::managedAccounts>},
    {"maxCopies", fieldOf<B, &BurnSettings::maxCopies>},
    {"maxMBytesInSpoolDir", fieldOf<S, &SpoolSettings::maxMBytesInSpoolDir>},
    {"maxMBytesPerSession", fieldOf<S, &SpoolSettings::maxMBytesPerSession>},
    {"maxOpenConnections", fieldOf<V, &ServerSettings::maxOpenConnections>},
    {"maxOpenSessions", fieldOf<S, &SpoolSettings::maxOpenSessions>},
    {"mkisofsArgs", fieldOf<T, &ToolSettings::mkisofsArgs>},
    {"mkisofsInternalPath", fieldOf<T, &ToolSettings::mkisofsInternalPath>},
    {"mkisofsPath", fieldOf<T, &ToolSettings::mkisofsPath>},
    {"MP3decoding", fieldOf<F, &FeatureSettings::mp3Decoding>},
    {"mpg123Args", fieldOf<T, &ToolSettings::mpg123Args>},
    {"mpg123Path", fieldOf<T, &ToolSettings::mpg123Path>},
    {"ogg123Path", fieldOf<T, &ToolSettings::ogg123Path>},
    {"oggDecoding", fieldOf<F, &FeatureSettings::oggDecoding>},
    {"overburnSupport", fieldOf<F, &FeatureSettings::overburnSupport>},
    {"overburnSupportArgs", fieldOf<T, &ToolSettings::overburnSupportArgs>},
    {"organization", fieldOf<B, &BurnSettings::organization>},
    {"PAM", fieldOf<A, &AccountSettings::pam>},
    {"passwordPlaceholder", fieldOf<A, &AccountSettings::passwordPlaceholder>},
    {"portNo", fieldOf<V, &ServerSettings::portNo>},
    {"projectsDir", fieldOf<R, &DirectorySettings::projectsDir>},
    {"QuillpadDir", fieldOf<W, &WebSettings::quillpadDir>},
    {"readcdInternalPath", fieldOf<T, &ToolSettings::readcdInternalPath>},
    {"readcdPath", fieldOf<T, &ToolSettings::readcdPath>},
    {"removeSessions", fieldOf<S, &SpoolSettings::removeSessions>},
    {"requestTimeout", fieldOf<V, &ServerSettings::requestTimeout>},
    {"reservedMBytes", fieldOf<S, &SpoolSettings::reservedMBytes>},
    {"rootGatePath", fieldOf<T, &ToolSettings::rootGatePath>},
    {"saveImageAs", fieldOf<F, &FeatureSettings::saveImageAs>},
    {"setSchedulerPath", fieldOf<T, &ToolSettings::setSchedulerPath>},
    {"showPeers", fieldOf<W, &WebSettings::showPeers>},
    {"showUsers", fieldOf<W, &WebSettings::showUsers>},
    {"simulation", fieldOf<B, &BurnSettings::simulation>},
    {"soxPath", fieldOf<T, &ToolSettings::soxPath>},
    {"spoolDir", fieldOf<S, &SpoolSettings::spoolDir>},
    {"statusPortNo", fieldOf<V, &ServerSettings::statusPortNo>},
    {"supportForm", fieldOf<L, &LogSettings::supportForm>},
    {"transferLimitMB", fieldOf<B, &BurnSettings::transferLimitMB>},
    {"tryPatchedCdrecord", fieldOf<T, &ToolSettings::tryPatchedCdrecord>},
    {"useBurnFree", fieldOf<B, &BurnSettings::useBurnFree>},
    {"useUTF8", fieldOf<B, &BurnSettings::useUTF8>},
    {"verify", fieldOf<F, &FeatureSettings::verify>},
    {"verifyPath", fieldOf<T, &ToolSettings::verifyPath>},
    {"verifySimulationPath", fieldOf<T, &ToolSettings::verifySimulationPath>},
    {"waitForCD", fieldOf<B, &BurnSettings::waitForCD>},
    {"writeProtection", fieldOf<B, &BurnSettings::writeProtection>},
    {"xorrisofsPath", fieldOf<T, &ToolSettings::xorrisofsPath>},
};

bool differsFromDefault(const Config& config, const char* key) {
    const ConfigItem& item = config.item(config.getIndex(key));
    return item.loadedValue != item.defaultValue;
}

}  // namespace

std::span<const SettingBinding> settingBindings() { return kBindings; }

Settings Config::makeSettings() const {
    Settings settings;
    for (const SettingBinding& binding : kBindings) {
        const ConfigValue& value = activeOf(binding.key);
        // A field of another type than its key is a fault of the table above; its test finds it.
        std::visit([&](auto* field) { *field = std::get<std::remove_pointer_t<decltype(field)>>(value); }, binding.field(settings));
    }
    settings.burn.gracetimeChanged = differsFromDefault(*this, "gracetime");
    settings.burn.mkisofsWithUTF8 = mkisofsWithUTF8_;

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

    settings.drives.table = devices_;
    settings.drives.cdReaderPresent = cdReaderPresent_;
    settings.drives.maxSpeed = maxSpeed_;

    settings.server.user = user_;
    settings.server.uid = uid_;
    settings.server.group = group_;
    settings.server.gid = gid_;

    settings.web.mimeTypes = mimeTypes_;
    settings.web.toolVersions = toolVersions_;

    DirectorySettings& dirs = settings.dirs;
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
    auto fresh = std::make_shared<const Settings>(makeSettings());
    MutexGuard guard(settingsSnapshotLock);
    settings_ = std::move(fresh);
}

std::shared_ptr<const Settings> Config::settings() const {
    MutexGuard guard(settingsSnapshotLock);
    return settings_;
}
