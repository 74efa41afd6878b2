#include "burn/ImageArgs.h"

#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"
#include "foundation/TimeText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSyslinuxLoader = "/usr/lib/syslinux/isolinux.bin";
// The three floppy sizes get floppy emulation, which needs no option.
constexpr off_t kFloppySizes[] = {1228800, 1474560, 2949120};
constexpr off_t kHardDiskBootMin = 10485760;

String cut(const String& text, int max) { return text.length() > max ? text.substring(0, max) : text; }

// A loader that is a link (or missing) becomes a regular file of its own:
// mkisofs patches the boot information table into it.
void makeLoaderPrivate(const String& loader) {
    struct stat st;
    bool present = lstat(loader.cString(), &st) == 0;
    if (present && !S_ISLNK(st.st_mode)) return;
    // Read before the unlink, while the link still leads to its target; a missing loader is filled
    // from the system's copy.
    std::string bytes = fileText(present ? loader : String(kSyslinuxLoader)).value_or(String()).str();
    unlink(loader.cString());
    // O_EXCL and O_NOFOLLOW: the file written is always the new one in the session.
    int fd = open(loader.cString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    ssize_t written = 0;
    if (fd >= 0) {
        written = write(fd, bytes.data(), bytes.size());
        close(fd);
    }
    theLog().log(5, "boot: " + loader + " " + static_cast<long>(written < 0 ? 0 : written) + " of " +
                        static_cast<unsigned long>(bytes.size()) + " bytes");
}

// The isolinux tree of a session, at "isolinux" or "boot/isolinux". Only
// real directories count: a linked directory would point the changes made to
// the loader below outside the session.
std::vector<String> isolinuxArgs(const String& dataDir) {
    String prefix;
    String directory = dataDir + "/isolinux";
    if (!isRealDirectory(directory)) {
        // boot is checked on its own because a check of boot/isolinux alone would pass through a
        // linked boot.
        if (!isRealDirectory(dataDir + "/boot")) return {};
        prefix = "boot/";
        directory = dataDir + "/boot/isolinux";
        if (!isRealDirectory(directory)) return {};
    }
    String config = directory + "/isolinux.cfg";
    if (!fileExists(config)) return {};
    theLog().log(5, "boot: " + config + " found");
    String loader = directory + "/isolinux.bin";
    makeLoaderPrivate(loader);
    // The loader may have arrived read-only, and mkisofs needs to write into it. If it still
    // cannot be written, the session gets no boot options and is built as a plain data disc.
    if (fileExists(loader)) chmod(loader.cString(), 0644);
    if (access(loader.cString(), W_OK) != 0) return {};
    theLog().log(5, "boot: " + loader + " OK");
    return {"-b", prefix + "isolinux/isolinux.bin", "-c", prefix + "isolinux/boot.cat", "-no-emul-boot",
            "-boot-load-size", "4", "-boot-info-table"};
}

// The prefix also matches CD-RW.
bool isCDR(const std::optional<ImageWriter>& writer) { return writer && writer->mediumType.startsWith("CD-R"); }

// The number at the start of a text and where it ends.
std::optional<std::pair<long long, const char*>> leadingNumber(const char* text) {
    while (*text == ' ') ++text;
    char* end;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would reject a good number.
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0) return std::nullopt;
    return std::make_pair(value, static_cast<const char*>(end));
}

}  // namespace

std::vector<String> bootArgs(const String& dataDir, const String& bootImage) {
    if (bootImage.isEmpty()) return isolinuxArgs(dataDir);
    // The catalog goes beside the image; mkisofs cannot find a catalog
    // named "//boot.cat" for an image at the top of the tree.
    int slash = bootImage.lastIndexOf("/");
    // boot/disk.img gives boot/boot.cat; disk.img and /disk.img both give boot.cat.
    String catalog = slash > 0 ? bootImage.substring(0, slash) + "/boot.cat" : String("boot.cat");
    std::vector<String> args{"-eltorito-boot", bootImage, "-eltorito-catalog", catalog};
    struct stat st;
    // An image that cannot be found counts as size 0 and so ends up with -no-emul-boot.
    off_t size = stat((dataDir + "/" + bootImage).cString(), &st) == 0 ? st.st_size : 0;
    for (off_t floppy : kFloppySizes)
        if (size == floppy) return args;
    args.emplace_back(size < kHardDiskBootMin ? "-no-emul-boot" : "-hard-disk-boot");
    return args;
}

MkisofsCommand buildMkisofsArgs(const MkisofsInputs& in) {
    MkisofsCommand command;
    std::vector<String>& args = command.args;
    args = splitWords(in.mkisofsArgs.view());
    for (String& arg : bootArgs(in.dataDir, in.bootImage)) args.push_back(std::move(arg));
    if (in.largeFiles) {
        args.emplace_back("-iso-level");
        args.emplace_back("3");
    }
    // xorrisofs writes no plain HFS; HFS+ holds the large files too.
    if (in.hfs) args.emplace_back(in.largeFiles ? "-hfsplus" : "-hfs");
    if (in.joliet) args.emplace_back("-joliet");
    args.emplace_back("-follow-links");
    args.emplace_back("-full-iso9660-filenames");
    if (in.rockRidge) args.emplace_back("-rational-rock");
    args.emplace_back("-verbose");
    args.emplace_back("-gui");
    // The names' encoding is the server's choice, not the locale mkisofs runs in.
    args.emplace_back("-input-charset");
    args.emplace_back(in.utf8Names ? "utf-8" : "iso8859-1");
    if (isCDR(in.writer) && !in.imageOnTheFly) {
        args.emplace_back("-o");
        args.push_back(in.writer->imageFile);
    }
    String volumeID = in.volumeID;
    if (volumeID.isEmpty()) {
        volumeID = localTimeText(in.now, "%Y-%m-%d %H:%M");
        if (in.hfs) volumeID = volumeID.replace(':', '_');
    }
    args.emplace_back("-volid");
    args.push_back(cut(volumeID, kVolumeIDMax));
    args.emplace_back("-preparer");
    args.push_back(cut(in.preparer, kPreparerMax));
    args.emplace_back("-publisher");
    args.push_back(cut(localTimeText(in.connectionStart, "%Y%m%d %H:%M:%S") + ", User: " + in.user + ", Org: " + in.organization,
                       kPublisherMax));
    if (isCDR(in.writer) && in.writer->nextWritable > 0) {
        args.emplace_back("-C");
        args.push_back(String::tmp + in.writer->lastSessionStart + "," + in.writer->nextWritable);
        if (!in.blankTOC && !in.hideContents) {
            args.emplace_back("-M");
            args.push_back(in.writer->deviceAddress);
        }
    }
    String defaults = in.defaultFilesDir;
    while (defaults.length() > 1 && defaults.endsWith("/")) defaults = defaults.substring(0, defaults.length() - 1);
    if (!defaults.isEmpty() && fileExists(defaults)) args.push_back(defaults);
    args.emplace_back(".");
    command.separateStderr = !in.writer || (in.imageOnTheFly && isCDR(in.writer));
    return command;
}

MkisofsLine parseMkisofsLine(const String& line) {
    MkisofsLine parsed;
    const char* text = line.cString();
    int extents;
    double percent;
    // xorrisofs's other progress lines ("2 files added") are no kilobyte counts.
    if (line.startsWith("xorriso : ")) {
        int end = 0;
        if (std::sscanf(text, "xorriso : UPDATE : %lf%n", &percent, &end) == 1 && text[end] == '%') parsed.percent = percent;
        return parsed;
    }
    if (std::sscanf(text, "ISO image produced: %d sectors", &extents) == 1 && extents >= 0) {
        parsed.totalExtents = extents;
        return parsed;
    }
    if (std::sscanf(text, "Written to medium : %d sectors", &extents) == 1 && extents >= 0) {
        parsed.extentsWritten = extents;
        return parsed;
    }
    if (std::sscanf(text, "Total extents scheduled to be written = %d", &extents) == 1) parsed.totalExtents = extents;
    auto number = leadingNumber(text);
    if (!number) return parsed;
    auto [n, rest] = *number;
    // No image holds a negative count or more kilobytes than the counts take.
    if (n < 0 || n > INT_MAX / 2) return parsed;
    if (std::strncmp(rest, " extents written", 16) == 0) parsed.extentsWritten = static_cast<int>(n);
    if (*rest == ' ') parsed.kilobytes = static_cast<int>(2 * n);
    if (*rest == '.' && std::sscanf(text, "%lf", &percent) == 1) parsed.percent = percent;
    return parsed;
}

namespace {

// Directories already walked, so that a link back up ends the walk.
using Walked = std::set<std::pair<dev_t, ino_t>>;

std::optional<String> tooLargeBelow(const String& dir, const String& relative, Walked& walked) {
    struct Entry {
        String name;
        struct stat info;
    };
    std::vector<Entry> entries;
    {
        DirHandle listing(opendir(dir.cString()));
        if (!listing) return std::nullopt;
        // Each looked up in the open directory, not by its whole path; the
        // directory is closed before the walk goes deeper.
        while (dirent* entry = readdir(listing.get())) {
            std::string_view name = entry->d_name;
            struct stat info;
            if (name != "." && name != ".." && fstatat(dirfd(listing.get()), entry->d_name, &info, 0) == 0)
                entries.push_back({String(name), info});
        }
    }
    for (const Entry& entry : entries) {
        auto shown = [&] { return relative.isEmpty() ? entry.name : relative + "/" + entry.name; };
        if (S_ISDIR(entry.info.st_mode)) {
            if (!walked.insert({entry.info.st_dev, entry.info.st_ino}).second) continue;
            if (std::optional<String> found = tooLargeBelow(dir + "/" + entry.name, shown(), walked)) return found;
        } else if (entry.info.st_size >= kIsoFileLimit) {
            return shown();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<String> fileTooLargeForImage(const String& dataDir) {
    Walked walked;
    struct stat info;
    if (::stat(dataDir.cString(), &info) == 0) walked.insert({info.st_dev, info.st_ino});
    return tooLargeBelow(dataDir, String(), walked);
}

String largeFileRefusal(const String& file, LargeFileRefusal reason) {
    String text = "The file " + file + " is 4 GiB or larger, more than ";
    return reason == LargeFileRefusal::OnCD ? text + "a CD image can hold" : text + "a disc image can hold without xorrisofs";
}

// "///... 5000 film.avi *" gives size 5000 and text "5000 film.avi". The head and the 2 sectors
// skipped after it make 6144 bytes, enough for the 5000.
std::optional<Placeholder> placeholderHead(const char* sector, size_t length) {
    constexpr std::string_view kMark = "///... ";
    std::string_view text(sector, length);
    if (!text.starts_with(kMark)) return std::nullopt;
    size_t at = kMark.size();
    size_t digits = at;
    int64_t size = 0;
    // Eighteen digits fit into int64_t. A longer number stops at the limit with a digit where the
    // space must be, and is refused below.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits - at < 18)
        size = size * 10 + (text[digits++] - '0');
    if (digits == at || size <= 0 || digits >= text.size() || text[digits] != ' ') return std::nullopt;
    size_t word = digits + 1;
    size_t wordEnd = word;
    while (wordEnd < text.size() && text[wordEnd] != ' ' && text[wordEnd] != '\0') ++wordEnd;
    // The bounds test must come before the look at the star, for a name may end at the sector's
    // edge.
    if (wordEnd == word || wordEnd + 1 >= text.size() || text[wordEnd] != ' ' || text[wordEnd + 1] != '*')
        return std::nullopt;
    return Placeholder{size, String(text.substr(at, wordEnd - at))};
}
