// The feature HINT lines of the greeting: what the client may offer its user.
#include "daemon/Server.h"

#include "config/Config.h"

void Server::sendFeatureHints() {
    Config& config = theConfig();
    for (const char* flag : {"anonymousUse", "askForProjectInfo", "audioCDSupport", "cdrdao"})
        if (config.getActiveBoolean(flag)) sendTagged("HINT", flag);
    if (config.getActiveBoolean("copySupport") && config.cdReaderPresent()) sendTagged("HINT", "copySupport");
    sendTagged("HINT", "defaultSpeed %d %d %d", config.getActiveInt("defaultSpeed"), config.getActiveInt("defaultSpeedAudio"),
               config.getActiveInt("defaultSpeedCD-RW"));
    int md5 = config.getActiveInt("feature.calculateMD5");
    if (md5 != 2) sendTagged("HINT", "md5=%d", md5);
    if (config.getActiveBoolean("PAM")) sendTagged("HINT", "managedAccounts");
    if (config.maxCopies() > 1) sendTagged("HINT", "maxCopies %d", config.maxCopies());
    sendTagged("HINT", "maxSpeed %d", config.maxSpeed());
    sendTagged("HINT", "maxMBTransferPerProject %d", config.maxMBytesPerSession());
    if (config.getActiveBoolean("MP3decoding")) sendTagged("HINT", "mp3");
    if (config.getActiveBoolean("oggDecoding")) sendTagged("HINT", "ogg");
    if (config.getActiveBoolean("overburnSupport")) sendTagged("HINT", "overburnSupport");
    sendTagged("HINT", "verify=%d", config.getActiveInt("verify"));
}

void ServerPro::sendFeatureHints() {
    DVDplusRW::sendFeatureHints();
    Config& config = theConfig();
    if (config.getActiveBoolean("DVDSupport")) {
        String media = getSupportedMedia();
        if (!media.isEmpty()) sendTagged("HINT", media);
    }
    for (const char* flag : {"managedAccounts", "saveImageAs", "writeProtection"})
        if (config.getActiveBoolean(flag)) sendTagged("HINT", flag);
}
