/*
 * Decides whether the external programs can be used: whether others could replace or alter them,
 * whether the daemon's user has the rights it needs, and which version they report. checkTool runs
 * the checks on one tool in a fixed order, from its existence through trust to the setuid bit. The
 * trust check follows a path link by link and examines each directory on the way. Version parsers
 * work on text that was already read, such as the lines runTool collects. Failed checks leave as
 * exceptions, while the helpers below them return a reason, a bool or an empty optional.
 */
#include "config/ToolChecks.h"

#include "process/Process.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 may have.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Copies what the trust check needs out of the active settings, so that the check itself works
// without the configuration. Each directory keeps its setting's name for the message.
ToolTrust ToolTrust::of(const Config& config) {
    ToolTrust trust{config.uid(), config.gid(), config.startedByRoot(), {}};
    for (const char* key : {"spoolDir", "projectsDir", "exportDir", "httpDir"})
        trust.clientDirectories.emplace_back(key, config.getActiveValue(key));
    return trust;
}

namespace {

// Links followed one by one, as the kernel would, at most this many.
constexpr int kLinksMax = 40;

// Resolves links and ".." parts. With a null buffer realpath allocates the result, which has to be
// freed here; a path that cannot be resolved comes back unchanged.
String canonical(const String& path) {
    char* resolved = realpath(path.cString(), nullptr);
    if (!resolved) return path;
    String text(resolved);
    std::free(resolved);
    return text;
}

// The slash at the end keeps "/var/spool2" from counting as below "/var/spool". The directory
// itself does count.
bool isBelow(const String& path, const String& dir) {
    String prefix = dir.endsWith("/") ? dir : dir + "/";
    return path == dir || path.startsWith(prefix.view());
}

// Why one file, link or directory is not safe from others; none when it is.
std::optional<String> openToOthers(const String& path, const struct stat& status, const ToolTrust& trust, bool itself) {
    bool directory = S_ISDIR(status.st_mode);
    String what = itself ? String("it") : (directory ? "the directory " : "the link ") + path;
    // Started by root, the daemon accepts only root as owner, and its own user counts as one of
    // the others. Otherwise that user could alter the file anyway, so its files and its group
    // pass.
    bool ownUser = !trust.startedByRoot && status.st_uid == trust.uid;
    bool ownGroup = !trust.startedByRoot && status.st_gid == trust.gid;
    // Ownership is tested before the exception for links and sticky directories, since the owner
    // can replace a link or change a directory's mode whatever the mode says now.
    if (status.st_uid != 0 && !ownUser) return what + " belongs to the user " + userName(status.st_uid);
    // A link's own mode means nothing; in a sticky directory others may add
    // names but not replace ours.
    if (S_ISLNK(status.st_mode) || (directory && (status.st_mode & S_ISVTX))) return std::nullopt;
    if (status.st_mode & S_IWOTH) return "everyone may write " + what;
    // Mode 0775 with root as owner passes for group 0, but is refused for a group such as staff,
    // unless that is the daemon's own group and the daemon was not started by root.
    if ((status.st_mode & S_IWGRP) && status.st_gid != 0 && !ownGroup)
        return "the group " + groupName(status.st_gid) + " may write " + what;
    return std::nullopt;
}

// Every directory from the root down to dir, as named and as resolved.
std::optional<String> pathOpenToOthers(const String& dir, const ToolTrust& trust) {
    // Both walks are needed: the first sees the links by which the path is named, the second the
    // directories they lead to. For "/opt/tools/bin" each walk also examines "/opt/tools", "/opt"
    // and "/".
    for (const String& named : {dir, canonical(dir)}) {
        for (String at = named;; at = File(at).getParent()) {
            struct stat status;
            // lstat judges a link itself instead of its target. What cannot be examined counts as
            // a reason for refusal.
            if (lstat(at.cString(), &status) != 0) return "the directory " + at + " cannot be examined";
            if (std::optional<String> why = openToOthers(at, status, trust, false)) return why;
            if (at == "/") break;
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns the first reason found, worded to follow "cannot be trusted: ", or none. A missing file
// gives no reason either, so callers have to test for existence themselves, as checkTool does.
std::optional<String> untrustedBecause(const String& path, const ToolTrust& trust) {
    if (!fileExists(path)) return std::nullopt;
    String real = canonical(path);
    // Compared both resolved and as named, so that a link cannot hide that the tool lies there. If
    // spoolDir is a link to "/data/spool", the tool "/data/spool/x" is caught by the resolved
    // comparison.
    for (const auto& [key, dir] : trust.clientDirectories)
        if (!dir.isEmpty() && (isBelow(real, canonical(dir)) || isBelow(path, dir))) return "it lies in " + key + " " + dir;
    String at = path;
    // Round 0 looks at the path itself, so 40 links may be followed and the file behind the last
    // is still examined; a 41st link ends in the message after the loop.
    for (int hop = 0; hop <= kLinksMax; ++hop) {
        // Repeated for each hop, because every link may lie in a different directory, and whoever
        // can write there can redirect the chain.
        if (std::optional<String> why = pathOpenToOthers(File(at).getParent(), trust)) return why;
        struct stat status;
        if (lstat(at.cString(), &status) != 0) return at + " cannot be examined";
        // The first thing that is no link is the tool itself and ends the chain.
        if (!S_ISLNK(status.st_mode)) return openToOthers(at, status, trust, true);
        if (std::optional<String> why = openToOthers(at, status, trust, false)) return why;
        char target[4096];
        ssize_t length = readlink(at.cString(), target, sizeof target - 1);
        if (length < 0) return at + " cannot be examined";
        // readlink adds no zero byte, so the text has to be built from the returned length.
        String next(std::string_view(target, static_cast<size_t>(length)));
        // A relative target counts from the directory of the link: "/usr/bin/mkisofs" pointing to
        // "genisoimage" leads on to "/usr/bin/genisoimage".
        at = next.startsWith("/") ? next : File(at).getParent() + "/" + next;
    }
    return "it is a chain of too many links";
}

void checkToolTrust(const String& name, const String& path, const ToolTrust& trust) {
    if (std::optional<String> why = untrustedBecause(path, trust))
        throw Exception("The tool " + name + " (" + path + ") cannot be trusted: " + *why, "/config/error/untrustedTool.html");
}

// Tries the open itself instead of judging mode bits, so the answer holds for the user the process
// runs as at this moment.
bool fileReadable(const String& path) {
    int fd = open(path.cString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Collects the output line by line until it ends. The time limit is passed to each readLine call,
// so it bounds the wait for one line and not the whole run.
ToolOutput runTool(const String& program, std::initializer_list<String> arguments, int silenceSeconds) {
    Process process(program);
    for (const String& argument : arguments) process.addArg(argument);
    process.setOutputLog(String());
    process.logCommand();
    process.start();
    // A tool that reads its standard input then finds its end at once instead of waiting for text
    // that never comes.
    process.closeStdin();
    ToolOutput output;
    try {
        while (std::optional<String> line = process.readLine(silenceSeconds)) output.lines.push_back(*line);
    } catch (const Timeout&) {
        throw Exception("timeout running " + program);
    }
    output.result = process.getResult();
    return output;
}

void checkSetuidRoot(const String& path, const DaemonUser& user) {
    struct stat status;
    if (stat(path.cString(), &status) != 0) throw Exception("Cannot find " + path);
    // Root needs no setuid bit, but the file must exist even then, so this comes after the stat.
    if (user.uid == 0) return;
    // The owner's execute bit is left out, because the owner has to be root. With mode 4750 the
    // daemon's user gets in through its group, which therefore has to be the file's group.
    bool runnable = ((status.st_mode & S_IXGRP) && status.st_gid == user.gid) || (status.st_mode & S_IXOTH);
    // In the suggested commands chown comes before chmod, since a change of owner can clear the
    // setuid bit.
    if (status.st_uid != 0 || !(status.st_mode & S_ISUID) || !runnable)
        throw ProblemFound("Cannot run " + path + " as root",
                           {.intro = "Try",
                            .steps = {{.text = "run", .commands = {"chown root:" + user.group + " " + path, "chmod 4750 " + path}}}});
}

// Judges by owner, group and mode for the given user, not for the user the process runs as. The
// depth passed on bounds the descent.
void checkFileAccess(const String& what, const String& path, const DaemonUser& user) {
    if (user.uid == 0 || isAccessibleTree(path, user.uid, user.gid, 1024)) return;
    throw ProblemFound("The user \"" + user.user + "\" cannot read and/or write the " + what + " \"" + path + "\"",
                       ProblemHint{.intro = "Try", .steps = {{.text = "run", .commands = {"chown " + user.user + " " + path}}}});
}

// Follows links, so a link back to a higher directory would lead round in circles; the falling
// depth ends that. Depth 0 looks at the path alone.
bool isAccessibleTree(const String& path, uid_t uid, gid_t gid, int depth) {
    struct stat status;
    if (stat(path.cString(), &status) != 0) return false;
    // Just one class of bits counts, as in the kernel: a file of mode 0466 is refused to its
    // owner, who may only read it, although others could write it.
    mode_t needed = status.st_uid == uid   ? S_IRUSR | S_IWUSR
                    : status.st_gid == gid ? S_IRGRP | S_IWGRP
                                           : S_IROTH | S_IWOTH;
    if ((status.st_mode & needed) != needed) return false;
    if (!S_ISDIR(status.st_mode) || depth <= 0) return true;
    std::optional<std::vector<String>> names = directoryEntries(path);
    // A directory that cannot be listed counts as a failure, since nothing is known about its
    // entries.
    if (!names) return false;
    for (const String& name : *names)
        if (!isAccessibleTree(path + "/" + name, uid, gid, depth - 1)) return false;
    return true;
}

// depth counts upwards here, unlike in isAccessibleTree, and does not limit the descent.
bool isOwnedTree(const String& path, uid_t uid, int depth) {
    struct stat status;
    // Up to depth 1 a link is followed; deeper down it is judged by its own owner and not entered.
    // A call with depth 1 thus follows only the top path, one with depth 0 also the links directly
    // in it.
    int examined = depth <= 1 ? stat(path.cString(), &status) : lstat(path.cString(), &status);
    if (examined != 0 || status.st_uid != uid) return false;
    if (!S_ISDIR(status.st_mode)) return true;
    std::optional<std::vector<String>> names = directoryEntries(path);
    if (!names) return false;
    for (const String& name : *names)
        if (!isOwnedTree(path + "/" + name, uid, depth + 1)) return false;
    return true;
}

// Simulation drops the checks of the internal copy and the setuid bit, while the tool must still
// exist and pass the trust check.
void checkTool(const Config& config, const String& name, ToolRights rights) {
    bool simulation = config.getActiveBoolean("simulation");
    if (!simulation && rights.internalCopyReadable) {
        // The setting's name is built from the tool's: "cdrecord" gives "cdrecordInternalPath".
        String internal = config.getActiveValue((name + "InternalPath").view());
        if (!fileReadable(internal))
            throw Exception("Cannot read the required tool " + internal, "/config/error/" + name + ".html");
    }
    String path = File(config.getToolPath(name)).getPath();
    if (!fileExists(path)) throw Exception("The tool " + name + " (" + path + ") does not exist", "/config/tools.html#" + name);
    // Comes before the setuid check, so the advice to make a file setuid root is given only for
    // one that has passed here.
    checkToolTrust(name, path, ToolTrust::of(config));
    if (!simulation && rights.setuidRoot) checkSetuidRoot(path, DaemonUser::of(config));
    theLog().log(2, name + " = " + path);
}

// Searches the program file for the word "resmgr" without running it; finding the word anywhere is
// enough to refuse the tool.
void checkForResMgrPatch(const Config& config, const String& tool) {
    String path = config.getToolPath(tool);
    theLog().log(3, "checking " + path + " for the resmgr patch");
    std::optional<String> program = fileText(path);
    if (!program) throw Exception("Cannot read " + tool + " (" + path + ")", "/config/error/" + tool + ".html");
    if (program->indexOf("resmgr") >= 0)
        throw Exception(tool + " with resmgr patch", "/config/error/resmgrPatch.html");
}

// The first two words form the version, as in "mkisofs 2.01". The UTF-8 flag looks at the second
// word alone.
MkisofsVersion parseMkisofsVersion(const String& answer) {
    std::vector<String> parts = splitWords(answer.view());
    if (parts.size() < 2) throw Exception("Cannot get the version of mkisofs");
    return {parts[0] + " " + parts[1], parts[1].indexOf("UTF-8") >= 0};
}

// A charset name has to fill its whole line, apart from blanks around it, while "iconv support"
// may stand anywhere in one.
bool offersUTF8Names(const std::vector<String>& charsetListing) {
    return std::any_of(charsetListing.begin(), charsetListing.end(), [](const String& line) {
        String name = line.trim();
        return compareIgnoreCase(name.view(), "utf-8") == 0 || compareIgnoreCase(name.view(), "utf8") == 0 ||
               line.indexOf("iconv support") >= 0;
    });
}

// Knows two forms, "growisofs 5.21" and a line with "growisofs by" and "version 7.1,". In the
// second the text from the number on is kept and later cut at the comma, giving "7.1".
String parseGrowisofsVersion(const String& firstLine) {
    String text;
    if (firstLine.startsWith("growisofs "))
        text = firstLine.substring(10);
    else if (firstLine.indexOf("growisofs by") >= 0 && firstLine.indexOf("version ") >= 0)
        text = firstLine.substring(firstLine.indexOf("version ") + 8);
    int major = 0;
    int minor = 0;
    // For any other line the text is still empty, so no number is read and this throws as well.
    if (std::sscanf(text.cString(), "%d.%d", &major, &minor) != 2) throw Exception("Unexpected output of \"growisofs -version\"");
    // Major and minor are compared as whole numbers: 5.9 is refused, 5.10 and 6.0 pass.
    if (major < 5 || (major == 5 && minor < 10)) throw Exception(String("growisofs ") + major + "." + minor + " is to old");
    int comma = text.indexOf(',');
    return comma < 0 ? text : text.substring(0, comma);
}

// The first word must be "xorriso", although the tool is called xorrisofs. For "xorriso 1.5.4" the
// scan reads 1 and 5 to prove the form, and the words are returned whole.
String parseXorrisofsVersion(const String& firstLine) {
    std::vector<String> parts = splitWords(firstLine.view());
    int major = 0;
    int minor = 0;
    if (parts.size() < 2 || !(parts[0] == "xorriso") || std::sscanf(parts[1].cString(), "%d.%d", &major, &minor) != 2)
        throw Exception("Unexpected output of \"xorrisofs -version\"");
    return parts[0] + " " + parts[1];
}

// Returns none for a line without a version, so a caller can try one line after another.
std::optional<String> mpg123VersionOf(const String& line) {
    std::vector<String> parts = splitWords(line.view());
    if (parts.size() < 2) return std::nullopt;
    // splitWords drops leading blanks, so startsWith is what demands that this form begins at the
    // very start of the line.
    if (line.startsWith("Version") && parts[0] == "Version") return parts[1];
    // Newer releases print an indented "version 1.31.2; written and ..." instead.
    if (parts[0] == "version" && parts[1].endsWith(";")) return parts[1].substring(0, parts[1].length() - 1);
    return std::nullopt;
}

std::optional<String> ogg123VersionOf(const String& line) {
    std::string_view text = line.view();
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t wordEnd = i;
    while (wordEnd < text.size() && !isBlank(text[wordEnd])) ++wordEnd;
    if (wordEnd == i) return std::nullopt;
    size_t rest = wordEnd;
    while (rest < text.size() && isBlank(text[rest])) ++rest;
    // The version is all that follows the first word, up to a colon or the end: "ogg123 from
    // vorbis-tools 1.4.0" gives "from vorbis-tools 1.4.0".
    size_t restEnd = std::min(text.find(':', rest), text.size());
    if (restEnd == rest) return std::nullopt;
    return String(text.substr(rest, restEnd - rest));
}

std::optional<String> soxVersionOf(const String& line) {
    int colon = line.indexOf(':');
    // Something has to stand before the colon; a line that begins with one is no version line.
    if (colon <= 0) return std::nullopt;
    std::vector<String> parts = splitWords(line.substring(colon + 1).view());
    // Takes "12.17.5" from "sox: Version 12.17.5".
    if (parts.size() >= 2 && parts[0] == "Version") return parts[1];
    // Releases from 14 on print "sox:      SoX v14.4.2".
    if (parts.size() >= 2 && parts[0] == "SoX" && parts[1].startsWith("v") && parts[1].length() > 1) return parts[1].substring(1);
    return std::nullopt;
}

String parseCdrecordVersion(const String& firstLine) {
    std::vector<String> parts = splitWords(firstLine.view());
    if (parts.size() < 2) throw Exception("Cannot get version of cdrecord");
    return parts[0] + " " + parts[1];
}

// Expects the two words that parseCdrecordVersion returns. "Cdrecord-ProDVD 2.01" counts through
// its first word, "cdrecord 2.01-dvd" through its second, and a plain "cdrecord 2.01" does not.
bool isPatchedCdrecord(const String& version) {
    std::vector<String> parts = splitWords(version.view());
    return parts.size() >= 2 && (parts[0].indexOf("DVD") >= 0 || parts[0].indexOf("dvd") >= 0 || parts[1].indexOf("dvd") >= 0);
}
