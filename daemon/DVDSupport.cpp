// Which DVD media the writers of this server can write, for the greeting
// and the medium check of setMedium; the DVD step of a burn job and the
// blanking of rewritable DVDs, handed to the DVD writer of burn.
#include "daemon/Server.h"

#include "burn/DvdWriting.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"
#include "process/Process.h"

String DVDplusRW::getSupportedMedia() const {
    static constexpr MediumType kDVDTypes[] = {MediumType::DVDR, MediumType::DVDRW, MediumType::DVDPlusR,
                                               MediumType::DVDPlusRW};
    String media;
    for (const Device& device : theConfig().devices())
        for (MediumType type : kDVDTypes)
            if (device.speed(type) != 0) media.append(media.isEmpty() ? "" : " ").append(mediumName(type));
    theLog().log(5, "getSupportedMedia(): <" + media + ">");
    return media;
}

void DVDplusRW::noSupport(const String& feature) {
    if (!theConfig().getActiveBoolean("DVDSupport")) throw Exception(feature + " support disabled!");
    // Whole names only: a part such as "R" of "DVD-R" is no medium.
    StringTokenizer media(getSupportedMedia().view(), " ");
    while (media.hasMoreTokens())
        if (media.nextToken() == feature) return;
    throw Exception("No " + feature + " writer available!");
}

DvdWriter DVDplusRW::dvdWriter() {
    const Config& config = theConfig();
    DvdSettings settings{config.getToolPath("growisofs"), config.getToolPath("dvd+rw-format"),
                         config.getToolPath("mkisofs"), config.laser(),
                         config.getActiveBoolean("overburnSupport")};
    return DvdWriter(ownSlot(), ownDevice().rawDevice, std::move(settings), *this);
}

void DVDplusRW::prepareDVD() {
    DvdJob job;
    job.format = options.format;
    job.blankTOC = options.blankTOC;
    job.laserOff = options.laserOff;
    job.dvdVideo = options.dvdVideo;
    job.speed = options.speed;
    job.dataSession = isDataSession();
    job.firstTrack = dataDirectory();
    job.startWithImageArgs = [this](Process& growisofs) { buildMkisofsArgs(growisofs); };
    dvdWriter().prepareAndWrite(job);
}

void DVDplusRW::run_cdrecordBlank(const String& mode) {
    const String& type = ownSlot().medium.mediumType;
    if (!(type == "DVD-RW" || type == "DVD+RW")) {
        Server::run_cdrecordBlank(mode);
        return;
    }
    // cdrecord only lists its modes for "help"; growisofs would empty the disc.
    if (mode == "help") throw Exception("blank all | fast | session");
    dvdWriter().blank(mode, options.laserOff || !theConfig().laser(), options.speed);
}
