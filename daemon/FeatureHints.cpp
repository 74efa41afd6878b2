// The feature HINT lines of the greeting: what the client may offer its user.
#include "daemon/Server.h"

#include "config/Settings.h"

#include <utility>

void Server::sendFeatureHints() {
    const Settings& current = settings();
    const FeatureSettings& features = current.features;
    const BurnSettings& burn = current.burn;
    for (auto [flag, on] : {std::pair{"anonymousUse", current.accounts.anonymousUse},
                            {"askForProjectInfo", features.askForProjectInfo},
                            {"audioCDSupport", features.audioCDSupport},
                            {"cdrdao", features.cdrdao}})
        if (on) sendHint(flag);
    if (features.copySupport && current.drives.cdReaderPresent) sendHint("copySupport");
    sendHint(String("defaultSpeed ") + burn.defaultSpeed + " " + burn.defaultSpeedAudio + " " + burn.defaultSpeedCDRW);
    if (features.calculateMD5 != 2) sendHint(String("md5=") + features.calculateMD5);
    if (current.accounts.pam) sendHint("managedAccounts");
    if (burn.maxCopies > 1) sendHint(String("maxCopies ") + burn.maxCopies);
    sendHint(String("maxSpeed ") + current.drives.maxSpeed);
    sendHint(String("maxMBTransferPerProject ") + current.spool.maxMBytesPerSession);
    // Images may hold files of 4 GiB or more: the client need not refuse them before the upload.
    if (current.makesLargeFileImages()) sendHint("largeFiles");
    if (features.mp3Decoding) sendHint("mp3");
    if (features.oggDecoding) sendHint("ogg");
    if (features.overburnSupport) sendHint("overburnSupport");
    sendHint(String("verify=") + features.verify);
}

void ServerPro::sendFeatureHints() {
    DVDplusRW::sendFeatureHints();
    const Settings& current = settings();
    if (current.features.dvdSupport) {
        String media = getSupportedMedia();
        if (!media.isEmpty()) sendHint(media);
    }
    for (auto [flag, on] : {std::pair{"managedAccounts", current.accounts.managedAccounts},
                            {"saveImageAs", current.features.saveImageAs},
                            {"writeProtection", current.burn.writeProtection}})
        if (on) sendHint(flag);
}
