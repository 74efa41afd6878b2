// Which DVD and BD media the writers of this server can write, for the
// greeting and for the medium check of setMedium.
#include "daemon/Server.h"

#include "config/Settings.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"

String DVDplusRW::getSupportedMedia() const {
    static constexpr MediumType kDVDTypes[] = {MediumType::DVDR,   MediumType::DVDRW,      MediumType::DVDPlusR,
                                               MediumType::DVDPlusRW, MediumType::DVDRDL, MediumType::DVDPlusRDL,
                                               MediumType::BDR,    MediumType::BDRE};
    String media;
    for (const Device& device : settings().drives.table)
        for (MediumType type : kDVDTypes)
            if (device.speed(type) != 0) media.append(media.isEmpty() ? "" : " ").append(mediumName(type));
    theLog().log(5, "getSupportedMedia(): <" + media + ">");
    return media;
}

void DVDplusRW::noSupport(const String& feature) {
    if (!settings().features.dvdSupport) throw Exception(feature + " support disabled!");
    // Whole names only: a part such as "R" of "DVD-R" is no medium.
    StringTokenizer media(getSupportedMedia().view(), " ");
    while (media.hasMoreTokens())
        if (media.nextToken() == feature) return;
    throw Exception("No " + feature + " writer available!");
}
