#include "daemon/FeatureHints.h"

#include "foundation/Log.h"

#include <utility>

void sendFeatureHints(CommandContext& c) {
    const Settings& current = c.settings();
    const FeatureSettings& features = current.features;
    const BurnSettings& burn = current.burn;
    Replies& replies = c.replies;
    for (auto [flag, on] : {std::pair{"anonymousUse", current.accounts.anonymousUse},
                            {"askForProjectInfo", features.askForProjectInfo},
                            {"audioCDSupport", features.audioCDSupport},
                            {"cdrdao", features.cdrdao}})
        if (on) replies.sendHint(flag);
    if (features.copySupport && current.drives.cdReaderPresent) replies.sendHint("copySupport");
    replies.sendHint(String("defaultSpeed ") + burn.defaultSpeed + " " + burn.defaultSpeedAudio + " " + burn.defaultSpeedCDRW);
    if (features.calculateMD5 != 2) replies.sendHint(String("md5=") + features.calculateMD5);
    if (current.accounts.pam) replies.sendHint("managedAccounts");
    if (burn.maxCopies > 1) replies.sendHint(String("maxCopies ") + burn.maxCopies);
    replies.sendHint(String("maxSpeed ") + current.drives.maxSpeed);
    replies.sendHint(String("maxMBTransferPerProject ") + current.spool.maxMBytesPerSession);
    // Images may hold files of 4 GiB or more: the client need not refuse them before the upload.
    if (current.makesLargeFileImages()) replies.sendHint("largeFiles");
    if (features.mp3Decoding) replies.sendHint("mp3");
    if (features.oggDecoding) replies.sendHint("ogg");
    if (features.overburnSupport) replies.sendHint("overburnSupport");
    replies.sendHint(String("verify=") + features.verify);
    if (features.dvdSupport) {
        String media = supportedMedia(current);
        if (!media.isEmpty()) replies.sendHint(media);
    }
    for (auto [flag, on] : {std::pair{"managedAccounts", current.accounts.managedAccounts},
                            {"saveImageAs", features.saveImageAs},
                            {"writeProtection", burn.writeProtection}})
        if (on) replies.sendHint(flag);
}

String supportedMedia(const Settings& settings) {
    static constexpr MediumType kDVDTypes[] = {MediumType::DVDR,   MediumType::DVDRW,      MediumType::DVDPlusR,
                                               MediumType::DVDPlusRW, MediumType::DVDRDL, MediumType::DVDPlusRDL,
                                               MediumType::BDR,    MediumType::BDRE};
    String media;
    for (const Device& device : settings.drives.table)
        for (MediumType type : kDVDTypes)
            if (device.speed(type) != 0) media.append(media.isEmpty() ? "" : " ").append(mediumName(type));
    theLog().log(5, "DVD and BD media of the writers: <" + media + ">");
    return media;
}
