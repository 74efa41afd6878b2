// The feature HINT lines of the greeting: what the client may offer its user.
#include "daemon/Server.h"

#include "config/Config.h"

void Server::sendFeatureHints() {
    Config& config = theConfig();
    for (const char* flag : {"anonymousUse", "askForProjectInfo", "audioCDSupport", "cdrdao"})
        if (config.getActiveBoolean(flag)) sendHint(flag);
    if (config.getActiveBoolean("copySupport") && config.cdReaderPresent()) sendHint("copySupport");
    sendHint(String("defaultSpeed ") + config.getActiveInt("defaultSpeed") + " " + config.getActiveInt("defaultSpeedAudio") +
             " " + config.getActiveInt("defaultSpeedCD-RW"));
    int md5 = config.getActiveInt("feature.calculateMD5");
    if (md5 != 2) sendHint(String("md5=") + md5);
    if (config.getActiveBoolean("PAM")) sendHint("managedAccounts");
    if (config.maxCopies() > 1) sendHint(String("maxCopies ") + config.maxCopies());
    sendHint(String("maxSpeed ") + config.maxSpeed());
    sendHint(String("maxMBTransferPerProject ") + config.maxMBytesPerSession());
    // Images may hold files of 4 GiB or more: the client need not refuse them before the upload.
    if (config.makesLargeFileImages()) sendHint("largeFiles");
    if (config.getActiveBoolean("MP3decoding")) sendHint("mp3");
    if (config.getActiveBoolean("oggDecoding")) sendHint("ogg");
    if (config.getActiveBoolean("overburnSupport")) sendHint("overburnSupport");
    sendHint(String("verify=") + config.getActiveInt("verify"));
}

void ServerPro::sendFeatureHints() {
    DVDplusRW::sendFeatureHints();
    Config& config = theConfig();
    if (config.getActiveBoolean("DVDSupport")) {
        String media = getSupportedMedia();
        if (!media.isEmpty()) sendHint(media);
    }
    for (const char* flag : {"managedAccounts", "saveImageAs", "writeProtection"})
        if (config.getActiveBoolean(flag)) sendHint(flag);
}
