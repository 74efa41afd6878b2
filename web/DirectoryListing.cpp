/*
 * Builds an HTML table of a folder by sorting its names, looking each one up with stat and
 * escaping what goes into the markup.
 */
#include "web/DirectoryListing.h"

#include "foundation/File.h"
#include "foundation/TimeText.h"
#include "web/Escape.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace {
constexpr int kListingMax = 400;
}  // namespace

String directoryListing(const String& uri, const String& dir) {
    // "/docs/index.html" gives the heading "/docs/".
    String listing = "<h1>Directory " + htmlEscape(uri.substring(0, uri.lastIndexOf("/") + 1).view()) +
                     "</h1>\n<table>\n<tr><th><i18n>Name</i18n></th><th><i18n>Size</i18n></th><th><i18n>Date</i18n></th></tr>\n";
    // An unreadable folder counts as empty, so the table still offers "..", which is added before
    // sorting and takes its place in the order.
    std::vector<String> names = directoryEntries(dir).value_or(std::vector<String>{});
    names.push_back("..");
    std::sort(names.begin(), names.end());
    int shown = 0;
    for (const String& name : names) {
        if (name == "toc.html") continue;
        // Counted before stat, so an entry that has vanished or is a broken link still uses up one
        // of the 400.
        if (++shown > kListingMax) break;
        struct stat info;
        if (::stat((dir + "/" + name).cString(), &info) != 0) continue;
        String shownName = htmlEscape(name.view()) + (S_ISDIR(info.st_mode) ? "/" : "");
        listing.append("<tr><td><a href=\"" + shownName + "\">" + shownName + "</a></td><td align=\"right\">" +
                       static_cast<long long>(info.st_size) + "</td><td align=\"right\">" +
                       localTimeText(info.st_mtime, "%Y%m%d %H:%M:%S") + "</td></tr>\n");
    }
    return listing + "</table>\n";
}
