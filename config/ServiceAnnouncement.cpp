/*
 * Keeps avahi's service file in step with the settings. announceService() builds the wanted text
 * from a snapshot, compares it with the file on disk and writes only when they differ, so an
 * unchanged reload leaves the file untouched. With no directory set it does nothing, and other
 * obstacles are logged without stopping the caller.
 */
#include "config/ServiceAnnouncement.h"

#include "foundation/File.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Each type that some drive writes, in the order of the medium types.
String mediaWritten(const std::vector<Device>& drives) {
    String media;
    // Types outside, drives inside: the break after the first match lists a type once, so two
    // drives that both write CD-R give "CD-R" and not "CD-R,CD-R".
    for (MediumType type : kWrittenTypes)
        for (const Device& drive : drives)
            if (drive.speed(type) > 0) {
                media.append(media.isEmpty() ? "" : ",").append(mediumName(type));
                break;
            }
    return media;
}

}  // namespace

String serviceFileText(const Settings& settings) {
    return String("<?xml version=\"1.0\" standalone=\"no\"?>\n"
                  "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                  "<!-- Written by Quillon at every start and reload of its settings. -->\n"
                  "<service-group>\n"
                  "  <name replace-wildcards=\"yes\">Quillon on %h</name>\n"
                  "  <service>\n"
                  "    <type>_quillon._tcp</type>\n"
                  "    <port>") +
           settings.server.portNo +
           "</port>\n"
           "    <txt-record>txtvers=1</txt-record>\n"
           "    <txt-record>media=" +
           mediaWritten(settings.drives.table) +
           "</txt-record>\n"
           "  </service>\n"
           "</service-group>\n";
}

void announceService(const Settings& settings) {
    const String& directory = settings.dirs.avahiServiceDir;
    if (directory.isEmpty()) return;
    if (!isDirectory(directory)) {
        theLog().log(2, "The server is not announced: there is no directory " + directory + " (is avahi-daemon installed?)");
        return;
    }
    String path = directory + "/" + kServiceFileName;
    String text = serviceFileText(settings);
    std::optional<String> old = fileText(path);
    if (old && *old == text) return;
    // The && binds tighter than the ?:, so chmod belongs to the new file alone. If it fails, the
    // announcement counts as failed although the file exists.
    bool written = old ? writeOver(path, text.view()) : replaceFile(path, text.view()) && chmod(path.cString(), 0644) == 0;
    if (!written) {
        theLog().log(1, "The server is not announced: cannot write " + path + ": " + strerror(errno));
        return;
    }
    theLog().log(2, "The server is announced through " + path + " on port " + settings.server.portNo + " with the media " +
                        mediaWritten(settings.drives.table));
}
