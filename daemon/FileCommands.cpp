// The upload commands that fill the open session, and the commands on files
// of the server's export directory: linking them into the session, listing
// and inspecting them.
#include "daemon/FileCommands.h"

#include "config/Settings.h"
#include "daemon/ArgumentCodec.h"
#include "daemon/FileNames.h"
#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "storage/AudioInfo.h"
#include "storage/Md5.h"

#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kDummyNameMax = 1024;
// Room for what putDummy writes around the name: the fixed characters take 10, which leaves 10 for
// the digits of the size.
constexpr int kDummyTextMargin = 20;
constexpr int kTreeDepthMax = 10;
constexpr size_t kDigestBlock = 65536;
constexpr int64_t kDigestStretchKB = 1024;
constexpr int64_t kTreeSizeOffset = 1000000000;

template <typename T> T number(const String& text, int base = 10) {
    T value{};
    std::string_view digits = text.view();
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw Exception(ErrorCode::ErrorInCommand);
    return value;
}

int64_t sizeArg(const String& text) {
    int64_t size = number<int64_t>(text);
    if (size < 0) throw Exception(ErrorCode::ErrorInCommand);
    return size;
}

void requireCount(int count, int low, int high) {
    if (count < low || count > high) throw Exception(ErrorCode::ErrorInCommand);
}

String exportPath(const Settings& settings, const String& argument) {
    return File(settings.dirs.exportDir + "/" + argument).getPath();
}

// Only the two given spellings match: "a.Mp3" is not taken for an audio file.
bool endsWithEither(std::string_view name, std::string_view lower, std::string_view upper) {
    return name.ends_with(lower) || name.ends_with(upper);
}

// " MP3 ", " OGG " or " WAV " and the playing time for an audio file's
// name; 0 seconds when the file cannot be read as such.
String audioField(const String& path) {
    std::string_view name = path.view();
    const char* tag;
    // Tag and reader are chosen together; the lambdas capture nothing and so convert to this plain
    // function pointer.
    int64_t (*seconds)(const String&);
    if (endsWithEither(name, ".mp3", ".MP3")) {
        tag = " MP3 ";
        seconds = [](const String& file) { return readMp3Info(file).seconds(); };
    } else if (endsWithEither(name, ".ogg", ".OGG")) {
        tag = " OGG ";
        seconds = [](const String& file) { return readOggInfo(file).seconds(); };
    } else if (endsWithEither(name, ".wav", ".WAV")) {
        tag = " WAV ";
        seconds = [](const String& file) { return readWavHeader(file).seconds(); };
    } else {
        // The empty text lets callers append the result for any file without asking for its kind.
        return String();
    }
    long long value = 0;
    try {
        value = seconds(path);
    } catch (const Exception&) {
    }
    return String(tag) + value;
}

struct TreeSize {
    long long files = 0;
    int64_t kilobytes = 0;
};

void addTree(const String& dir, int depth, TreeSize& size) {
    for (const String& name : directoryEntries(dir).value_or(std::vector<String>())) {
        String path = dir + "/" + name;
        struct stat st;
        if (stat(path.cString(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < kTreeDepthMax) addTree(path, depth + 1, size);
        } else {
            ++size.files;
            size.kilobytes += (st.st_size + 1023) / 1024;
        }
    }
}

// The 711 progress and 710 digest lines of a server file or tree.
void sendDigests(Replies& replies, const String& path, const String& sessionPath) {
    if (isDirectory(path)) {
        std::optional<std::vector<String>> entries = directoryEntries(path);
        if (!entries) throw Exception("Cannot read the directory " + path + " on the server");
        for (const String& entry : *entries) sendDigests(replies, path + "/" + entry, sessionPath + "/" + entry);
        return;
    }
    int fd = open(path.cString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Exception("Cannot read " + path + " on the server");
    Md5 digest;
    std::vector<char> buffer(kDigestBlock);
    int64_t stretch = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        digest.update(buffer.data(), static_cast<size_t>(n));
        stretch += (n + 1023) / 1024;
        if (stretch >= kDigestStretchKB) {
            replies.sendNumbered(711, String() + static_cast<long long>(stretch) + " KB", 10);
            stretch = 0;
        }
    }
    close(fd);
    replies.sendNumbered(711, String() + static_cast<long long>(stretch) + " KB", 10);
    std::string_view relative = sessionPath.view();
    relative.remove_prefix(std::min(relative.find_first_not_of('/'), relative.size()));
    String hex = digest.hexDigest();
    replies.sendNumbered(710, hex + "  " + encodeName(relative), 10);
    theLog().log(5, hex + "  " + sessionPath);
}

// The size of a piece of an open upload: counted, and its bytes read past
// when no session is open.
int64_t pieceSize(CommandContext& c, const String& arg) {
    int64_t size = sizeArg(arg);
    c.bytesReceived += static_cast<unsigned>(size);
    if (!c.session) {
        c.in.skip(size);
        c.requireSession();
    }
    return size;
}
}  // namespace

// Every upload command whose size was understood takes its bytes from the
// connection also when it fails before the session does, so that file data
// is never read as command lines.
void putFileCommand(CommandContext& c) {
    requireCount(c.command.argCount, 4, 4);
    int64_t size = sizeArg(c.command.arg(2));
    c.bytesReceived += static_cast<unsigned>(size);
    int mode;
    time_t mtime;
    try {
        c.requireSession();
        checkFileName(c.command.arg(1));
        mode = number<int>(c.command.arg(3), 8);
        mtime = number<time_t>(c.command.arg(4));
    } catch (const Exception&) {
        c.in.skip(size);
        throw;
    }
    c.session->putFile(c.in, c.command.arg(1), size, mode, mtime);
    c.replies.sendOK(Done::FileStored);
}

void putFileStartCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 2);
    c.requireSession();
    checkFileName(c.command.arg(1));
    // Only a client on this machine may name its own copy of the file.
    bool local = c.command.argCount == 2 && c.identity.peerName == "127.0.0.1";
    c.localUpload.start(*c.session, c.command.arg(1), local ? std::optional<String>(c.command.arg(2)) : std::nullopt);
    c.replies.sendOK(Done::FileCreated);
}

void putFileContinueCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    int64_t size = pieceSize(c, c.command.arg(1));
    c.replies.sendOK(c.localUpload.takeBytes(*c.session, c.in, size));
}

void putFileEndCommand(CommandContext& c) {
    requireCount(c.command.argCount, 2, 2);
    int mode = number<int>(c.command.arg(1), 8);
    time_t mtime = number<time_t>(c.command.arg(2));
    c.requireSession();
    c.localUpload.end(*c.session, mode, mtime);
    c.replies.sendOK(Done::FileClosed);
}

// The uploads that a connection may have open side by side, each by its name.
void uploadStartCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    c.requireSession();
    checkFileName(c.command.arg(1));
    c.session->openUpload(c.command.arg(1));
    c.replies.sendOK(Done::FileCreated);
}

void uploadContinueCommand(CommandContext& c) {
    requireCount(c.command.argCount, 2, 2);
    int64_t size = pieceSize(c, c.command.arg(2));
    c.session->continueUpload(c.command.arg(1), c.in, size);
    c.replies.sendOK(Done::FileContinued);
}

void uploadEndCommand(CommandContext& c) {
    requireCount(c.command.argCount, 3, 3);
    int mode = number<int>(c.command.arg(2), 8);
    time_t mtime = number<time_t>(c.command.arg(3));
    c.requireSession().endUpload(c.command.arg(1), mode, mtime);
    c.replies.sendOK(Done::FileClosed);
}

void uploadDropCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    c.requireSession().dropUpload(c.command.arg(1));
    c.replies.sendOK(Done::FileRemoved);
}

void putDummy(CommandContext& c) {
    requireCount(c.command.argCount, 5, 5);
    int64_t size = sizeArg(c.command.arg(2));
    int mode = number<int>(c.command.arg(3), 8);
    time_t mtime = number<time_t>(c.command.arg(4));
    const String& name = c.command.arg(5);
    if (name.length() > kDummyNameMax || size < name.length() + kDummyTextMargin) throw Exception(ErrorCode::ErrorInCommand);
    Session& open = c.requireSession();
    checkFileName(c.command.arg(1));
    String text = String("///... ") + static_cast<long long>(size) + " " + encodeName(name.view()) + " *";
    open.putDummy(text, c.command.arg(1), size, mode, mtime);
    c.replies.sendOK(Done::DummyCreated);
}

void putTrack(CommandContext& c) {
    requireCount(c.command.argCount, 2, 2);
    int64_t size = sizeArg(c.command.arg(2));
    c.bytesReceived += static_cast<unsigned>(size);
    const String& kind = c.command.arg(1);
    try {
        Session& open = c.requireSession();
        bool mp3 = kind.equalsIgnoreCase("mp3"), ogg = kind.equalsIgnoreCase("ogg");
        const FeatureSettings& features = c.settings().features;
        if ((mp3 || ogg || kind.equalsIgnoreCase("wav")) && !features.audioCDSupport)
            throw Exception(ErrorCode::NoAudioCDSupport);
        if (mp3 && !features.mp3Decoding) throw Exception(ErrorCode::NoMP3Decoding);
        if (ogg && !features.oggDecoding) throw Exception(ErrorCode::NoOggDecoding);
        if (!(kind == "continue")) {
            open.newTrack(kind, false);
            if (kind == "inf") c.options.infTracks = true;
        }
    } catch (const Exception&) {
        c.in.skip(size);
        throw;
    }
    c.session->putTrack(c.in, size);
    c.replies.sendOK(Done::FileStored);
}

void mkdirCommand(CommandContext& c) {
    requireCount(c.command.argCount, 3, 3);
    int mode = number<int>(c.command.arg(2), 8);
    time_t mtime = number<time_t>(c.command.arg(3));
    Session& open = c.requireSession();
    checkFileName(c.command.arg(1));
    open.mkdir(c.command.arg(1), mode, mtime);
    c.replies.sendOK(Done::DirectoryCreated);
}

void removeCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    Session& open = c.requireSession();
    checkFileName(c.command.arg(1));
    open.remove(c.command.arg(1));
    c.replies.sendOK(Done::FileRemoved);
}

void linkFile(CommandContext& c) {
    requireCount(c.command.argCount, 2, 3);
    Session& open = c.requireSession();
    checkFileName(c.command.arg(1));
    checkFileName(c.command.arg(2));
    String path = exportPath(c.settings(), c.command.arg(1));
    if (!fileExists(path)) {
        // The client's verification program ships with the server.
        if (!(File(path).getName() == "MD5Verify.jar"))
            throw Exception("The file " + c.command.arg(1) + " does not exist on the server");
        path = c.settings().dirs.builtInExportDir + "/" + c.command.arg(1);
        if (!fileExists(path)) path = c.settings().dirs.builtInBinDir + "/MD5Verify.jar";
        if (!fileExists(path)) throw Exception("The file " + path + " does not exist on the server");
    }
    open.linkFile(path, c.command.arg(2));
    if (c.command.argCount == 3 && c.command.arg(3).equalsIgnoreCase("md5")) sendDigests(c.replies, path, c.command.arg(2));
    c.replies.sendOK(Done::FileLinked);
}


void linkTrack(CommandContext& c) {
    requireCount(c.command.argCount, 2, 2);
    Session& open = c.requireSession();
    checkFileName(c.command.arg(1));
    String path = exportPath(c.settings(), c.command.arg(1));
    if (!fileExists(path)) throw Exception("Track " + c.command.arg(1) + " does not exist on the server");
    open.linkTrack(path, c.command.arg(2));
    c.replies.sendOK(Done::TrackLinked);
}

void listCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    checkFileName(c.command.arg(1));
    String dir = exportPath(c.settings(), c.command.arg(1));
    std::optional<std::vector<String>> entries = directoryEntries(dir);
    if (!entries) throw Exception(ErrorCode::NotADirectory);
    for (const String& entry : *entries) {
        String path = dir + "/" + entry;
        struct stat st;
        bool known = stat(path.cString(), &st) == 0;
        bool isDir = known && S_ISDIR(st.st_mode);
        String text = String(isDir ? "d " : "f ") + static_cast<long long>(known ? st.st_size : 0) + " " + encodeName(entry.view());
        if (!isDir) text = text + audioField(path);
        c.replies.sendHint(text);
    }
    c.replies.sendOK(Done::ListDone);
}

void statCommand(CommandContext& c) {
    requireCount(c.command.argCount, 1, 1);
    checkFileName(c.command.arg(1));
    String path = exportPath(c.settings(), c.command.arg(1));
    struct stat st;
    if (stat(path.cString(), &st) != 0) throw Exception(ErrorCode::DoesNotExist);
    bool isDir = S_ISDIR(st.st_mode);
    String text = String(isDir ? "d " : "f ") + static_cast<long long>(st.st_size);
    if (isDir) {
        TreeSize size;
        addTree(path, 0, size);
        text = text + " treeSizeKB " + size.files + static_cast<long long>(kTreeSizeOffset + size.kilobytes);
    } else {
        text = text + audioField(path);
    }
    c.replies.sendHint(text);
    c.replies.sendOK();
}
