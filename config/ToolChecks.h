// The reload's checks of files and tools: existence and rights of programs,
// access to the daemon's files and directories, and the tools' version texts.
// A failed check throws ProblemFound with what to try, or an Exception whose
// detail is the problem's help page.
#pragma once

#include "config/Config.h"
#include "foundation/String.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <sys/types.h>
#include <vector>

// The file opens for reading.
bool fileReadable(const String& path);

// Everything a tool printed on its standard and error output, and its result.
struct ToolOutput {
    std::vector<String> lines;
    int result = 0;
};
// A tool that prints nothing for this long is taken to hang.
constexpr int kToolSilenceSeconds = 60;
// Runs a tool to its end; its command and output go to the log. Throws
// "timeout running " + program when it stays silent for silenceSeconds; any
// other failure keeps its own text.
ToolOutput runTool(const String& program, std::initializer_list<String> arguments,
                   int silenceSeconds = kToolSilenceSeconds);

// Who the daemon runs as, with the names the hints show.
struct DaemonUser {
    uid_t uid;
    gid_t gid;
    String user;
    String group;

    static DaemonUser of(const Config& config) { return {config.uid(), config.gid(), config.user(), config.group()}; }
};

// Existence and, unless the daemon runs as root, set-user-id root and
// executable by the daemon's group or by everyone.
void checkSetuidRoot(const String& path, const DaemonUser& user);
// Unless the daemon runs as root: the file, or the whole tree, is readable
// and writable for the daemon's user.
void checkFileAccess(const String& what, const String& path, const DaemonUser& user);
// Read and write for whichever of owner, group or others the ids fall in,
// down to depth levels below path; links are followed.
bool isAccessibleTree(const String& path, uid_t uid, gid_t gid, int depth);
// Everything from path down belongs to uid; links are followed only for the
// path itself and its entries.
bool isOwnedTree(const String& path, uid_t uid, int depth);

// Who besides root may own, or change, a program the daemon runs. A daemon
// that root started and that dropped to its user does not trust that user:
// what runs under the daemon's rights must not be what those rights (or a
// client, through the daemon) can change. A daemon that runs as whoever
// started it has no one above that user: the user's own files are the
// user's choice, as they would be if the user ran the programs itself.
struct ToolTrust {
    uid_t uid;  // the daemon's user and group
    gid_t gid;
    bool startedByRoot;
    // Where clients' files land or are served from: no program runs from there.
    std::vector<std::pair<String, String>> clientDirectories;  // setting, path

    static ToolTrust of(const Config& config);
};
// Why the program at path may not run: under a client directory, owned by
// someone untrusted, or open to writing by others, itself, through any link
// on the way or any directory that leads to it; none when it may run (or is
// missing, which the existence checks report).
std::optional<String> untrustedBecause(const String& path, const ToolTrust& trust);
// Throws "The tool " + name + " (" + path + ") cannot be trusted: " + why,
// with the hint "/config/error/untrustedTool.html".
void checkToolTrust(const String& name, const String& path, const ToolTrust& trust);

// How a tool is checked besides its existence.
struct ToolRights {
    bool internalCopyReadable;  // outside simulation, the copy that is run must be readable
    bool setuidRoot;            // outside simulation, it must run as root
};
// The program of getToolPath(name) exists, may be trusted and has the
// rights; logs name = path.
void checkTool(const Config& config, const String& name, ToolRights rights);
// The program file of a tool holds no trace of the resource manager patch.
void checkForResMgrPatch(const Config& config, const String& tool);

// Version texts, read from the tools' own output lines.
struct MkisofsVersion {
    String version;  // program name and version
    bool withUTF8;
};
// From the first line of "mkisofs -version"; throws "Cannot get the version of mkisofs".
MkisofsVersion parseMkisofsVersion(const String& answer);
// Whether the output of "mkisofs -input-charset help" offers UTF-8 names:
// listed as a charset, or through the iconv support that reads them.
bool offersUTF8Names(const std::vector<String>& charsetListing);
// From the first line of "growisofs -version"; throws "Unexpected output of
// \"growisofs -version\"" or "growisofs M.N is to old" below 5.10.
String parseGrowisofsVersion(const String& firstLine);
// From the first line of "xorrisofs -version" ("xorriso 1.5.4 : RockRidge
// ..."): "xorriso 1.5.4"; throws "Unexpected output of \"xorrisofs -version\"".
String parseXorrisofsVersion(const String& firstLine);
// A line of "mpg123 --longhelp", "ogg123 --version" or "sox -h" that names the version.
std::optional<String> mpg123VersionOf(const String& line);
std::optional<String> ogg123VersionOf(const String& line);
std::optional<String> soxVersionOf(const String& line);
// The first line of "cdrecord -version": its first two words; throws
// "Cannot get version of cdrecord".
String parseCdrecordVersion(const String& firstLine);
// A cdrecord variant that announces DVD writing in its version is not the original.
bool isPatchedCdrecord(const String& version);
