/*
 * Plans and carries out the transfer of local files to the server. planUpload walks the given
 * paths with a Planner and fails on clashing or overlong disc paths before anything is sent;
 * upload then replays the plan's items in order, and uploadTracks does similar work for audio
 * without a plan. Both read through a LocalFile into one shared buffer and send through a
 * Pipeline, which runs ahead of the server's replies and passes the bytes of answered commands to
 * a Meter. On a Failure they drain the outstanding replies before passing it on.
 */
#include "client/Upload.h"

#include "client/Interrupt.h"
#include "foundation/WordCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qlnburn {
namespace {

// One putFileContinue carries this much; progress and Ctrl-C are seen between
// pieces. A file that fits into one piece goes as a single putFile.
constexpr size_t kPieceSize = 1 << 20;
// Commands and bytes sent ahead of their replies at most.
constexpr size_t kWindowCommands = 64;
// Four full pieces may be under way at once.
constexpr size_t kWindowBytes = 4 * kPieceSize;

// "/music/cd/" gives "cd". The loop leaves a lone "/" standing, for which the result is "".
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Modes go over the wire in octal without a leading zero, 0644 as "644". Sixteen characters hold
// any 32-bit value, which takes at most 11 digits.
std::string octal(unsigned mode) {
    char text[16];
    snprintf(text, sizeof text, "%o", mode);
    return text;
}

// Shared by the planner's length check and the actual sending, so that the line measured is the
// line sent. The same holds for mkdirLine.
std::string putFileStartLine(const UploadItem& item) { return "putFileStart " + encodeWord(item.target); }
std::string mkdirLine(const UploadItem& item) {
    return "mkdir " + encodeWord(item.target) + " " + octal(item.mode) + " " + std::to_string(item.mtime);
}

class Planner {
public:
    UploadPlan plan;

    void add(const std::string& path) {
        struct stat info;
        // stat follows links, so a link given as a path stands for what it points to. A path the
        // user named must be readable, whereas an unreadable entry met inside a directory is
        // skipped with a reason.
        if (stat(path.c_str(), &info) != 0) throw Failure("cannot read " + path + ": " + strerror(errno));
        if (S_ISDIR(info.st_mode))
            walk(path, "", info);
        else if (S_ISREG(info.st_mode))
            addFile(path, "/" + baseName(path), info);
        else
            throw Failure(path + " is neither a file nor a directory");
    }

private:
    void walk(const std::string& directory, const std::string& target, const struct stat& info) {
        // A link back to a directory above would never end.
        auto key = std::make_pair(info.st_dev, info.st_ino);
        // open holds the directories between the starting point and here, by device and inode, and
        // not everything visited. Two links side by side to one directory are therefore both
        // uploaded; a link to a directory still being walked is skipped.
        if (!open.insert(key).second) {
            plan.skipped.push_back(directory + ": a link that loops back");
            return;
        }
        DIR* listing = opendir(directory.c_str());
        if (!listing) throw Failure("cannot read the directory " + directory + ": " + strerror(errno));
        struct Entry {
            std::string name;
            struct stat info;
            int error;
        };
        std::vector<Entry> entries;
        while (dirent* entry = readdir(listing))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) entries.push_back({entry->d_name, {}, 0});
        // Each looked up in the open directory, not by its whole path; the
        // directory is closed before the walk goes deeper.
        for (Entry& entry : entries)
            if (fstatat(dirfd(listing), entry.name.c_str(), &entry.info, 0) != 0) entry.error = errno;
        closedir(listing);
        // readdir gives no particular order; sorting makes the plan the same for the same tree.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& entry : entries) {
            std::string source = directory + "/" + entry.name;
            if (entry.error != 0) {
                plan.skipped.push_back(source + ": " + strerror(entry.error));
            } else if (S_ISDIR(entry.info.st_mode)) {
                walk(source, target + "/" + entry.name, entry.info);
            } else if (S_ISREG(entry.info.st_mode)) {
                addFile(source, target + "/" + entry.name, entry.info);
            } else {
                plan.skipped.push_back(source + ": not a regular file");
            }
        }
        open.erase(key);
        // The starting directory has an empty target and gets no item of its own, as its contents
        // go to the top level of the disc.
        if (!target.empty()) addItem({UploadItem::Kind::Directory, directory, target, info.st_mode & 07777u, info.st_mtime, 0});
    }

    void addFile(const std::string& source, const std::string& target, const struct stat& info) {
        addItem({UploadItem::Kind::File, source, target, info.st_mode & 07777u, info.st_mtime,
                 static_cast<unsigned long long>(info.st_size)});
        // The total comes from the sizes at planning time. A file that changes before it is sent
        // makes the progress differ from it, but not the transfer, which reads to the end of the
        // file.
        plan.totalBytes += info.st_size;
    }

    void addItem(UploadItem item) {
        std::string line = item.kind == UploadItem::Kind::File ? putFileStartLine(item) : mkdirLine(item);
        // One byte of the limit is kept back, so a line of kCommandLineMax - 1 bytes still passes.
        // Files are measured by their putFileStart line, the shorter form that upload can fall
        // back on.
        if (line.size() + 1 > kCommandLineMax)
            throw Failure("the disc path " + item.target + " is too long for the server (" + std::to_string(line.size()) +
                          " bytes in a command line of at most " + std::to_string(kCommandLineMax - 1) + ")");
        // Remembers which source claimed a disc path first. Given a and b that both contain a
        // directory docs, the two merge, and mkdir is sent for each, after the contents of its
        // own. Two files, or a file and a directory, for one path are refused with both sources
        // named.
        auto [earlier, isNew] = sources.try_emplace(item.target, item.source, item.kind);
        bool merged = !isNew && item.kind == UploadItem::Kind::Directory && earlier->second.second == item.kind;
        if (!isNew && !merged)
            throw Failure(earlier->second.first + " and " + item.source + " would both be " + item.target + " on the disc");
        plan.items.push_back(std::move(item));
    }

    std::set<std::pair<dev_t, ino_t>> open;
    std::map<std::string, std::pair<std::string, UploadItem::Kind>> sources;
};

// Progress of a whole upload, with its rate.
class Meter {
public:
    Meter(Output& out, unsigned long long total) : out(out), total(total) {}

    void advance(unsigned long long bytes) {
        done += bytes;
        // An empty upload counts as complete, which also avoids dividing by zero.
        double fraction = total ? static_cast<double>(done) / total : 1.0;
        // Rounded down, so that 100% does not appear before the last byte is answered; capped at
        // 100 for files that grew after being measured.
        int percent = static_cast<int>(std::floor(std::min(fraction, 1.0) * 100));
        // An event goes out when the whole percentage changes, not for every reply. lastPercent
        // starts at -1, so the callers' advance(0) already shows the first one.
        if (percent == lastPercent) return;
        lastPercent = percent;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double rate = seconds > 0 ? done / seconds : 0;
        char detail[80];
        snprintf(detail, sizeof detail, "%.1f of %.1f MB, %.1f MB/s", done / 1048576.0, total / 1048576.0, rate / 1048576.0);
        Event event("progress", "uploading " + std::to_string(percent) + "%");
        event.with("phase", "uploading").with("percent", fraction * 100).with("bytes", done).with("total", total);
        event.with("rate", rate).with("detail", detail);
        event.progress = Progress{"uploading", fraction, detail};
        out.event(event);
    }

private:
    Output& out;
    unsigned long long total, done = 0;
    int lastPercent = -1;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

void checkInterrupt() {
    if (interrupt::pending()) throw Failure("cancelled", kExitCancelled);
}

// Upload commands sent ahead of their replies, so that a small file costs no
// round trip of its own. The first refusal ends the upload with the server's
// text, once the commands already under way have been answered.
class Pipeline {
public:
    Pipeline(Server& server, Meter& meter) : server(server), meter(meter) {}

    void send(const std::string& line, std::string_view data = {}) {
        // Checked before anything of this command is written, so an interrupt never leaves a
        // command half sent and abandon() can still match replies to commands.
        checkInterrupt();
        while (!due.empty() && (due.size() >= kWindowCommands || bytesDue + data.size() > kWindowBytes)) takeReply();
        server.sendAhead(line, data);
        // Recorded once sendAhead has returned: due must hold one entry per command sent, with 0
        // for those without data. With four pieces of 1 MiB due, a fifth waits for the first
        // reply. A command is sent regardless of size when nothing is due.
        due.push_back(data.size());
        bytesDue += data.size();
    }

    void finish() {
        while (!due.empty()) takeReply();
    }

    // After a failure of the client's own: what is still due is read and
    // ignored, so that the connection stays in step for what follows.
    void abandon() {
        try {
            while (!due.empty()) {
                // Removed before the reply is read, so the loop shrinks in any case. If reading
                // fails, the Failure is swallowed here, because the caller is about to throw the
                // one that matters.
                due.pop_front();
                server.reply();
            }
        } catch (const Failure&) {
        }
    }

private:
    void takeReply() {
        ReplyLine reply = server.reply();
        // Replies are matched to commands by order alone, so the oldest entry belongs to this one.
        size_t bytes = due.front();
        due.pop_front();
        bytesDue -= bytes;
        if (reply.kind == ReplyLine::Kind::Err) {
            // The commands behind the refused one are answered too, and those replies must be read
            // before the connection can serve another command. The caller's own abandon() then
            // normally finds nothing due.
            abandon();
            throw Failure(reply.text);
        }
        meter.advance(bytes);
    }

    Server& server;
    Meter& meter;
    std::deque<size_t> due;  // the data size of each command whose reply is due
    size_t bytesDue = 0;
};

// A local file read piece by piece into the caller's buffer of kPieceSize,
// which serves one file after another.
class LocalFile {
public:
    LocalFile(const std::string& path, std::string& buffer)
        : path(path), fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer(buffer) {
        // A throwing constructor means the destructor does not run, so close never sees the failed
        // descriptor.
        if (fd < 0) throw Failure("cannot read " + path + ": " + strerror(errno));
    }
    ~LocalFile() { close(fd); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // The next piece, valid until the next call; an empty one at the end.
    std::string_view piece() {
        size_t filled = 0;
        while (filled < buffer.size()) {
            // read may return less than asked, so the loop goes on until the buffer is full or the
            // file ends. A piece shorter than the buffer therefore proves that the end was
            // reached, which upload relies on.
            ssize_t count = read(fd, buffer.data() + filled, buffer.size() - filled);
            if (count < 0 && errno == EINTR) {
                // A signal that interrupts read may be Ctrl-C: it ends the upload here, and
                // otherwise the read is repeated.
                checkInterrupt();
                continue;
            }
            if (count < 0) throw Failure("cannot read " + path + ": " + strerror(errno));
            if (count == 0) break;
            filled += count;
        }
        return std::string_view(buffer).substr(0, filled);
    }

private:
    std::string path;
    int fd;
    std::string& buffer;
};

}  // namespace

UploadPlan planUpload(const std::vector<std::string>& paths) {
    Planner planner;
    for (const std::string& path : paths) planner.add(path);
    return std::move(planner.plan);
}

void upload(Server& server, const UploadPlan& plan, Output& out) {
    for (const std::string& reason : plan.skipped) out.event(Event("skipped", "skipped " + reason).with("reason", reason));
    Meter meter(out, plan.totalBytes);
    meter.advance(0);
    Pipeline pipeline(server, meter);
    // All files share this buffer, and the next piece() overwrites it, so sendAhead has to be done
    // with the data when it returns.
    std::string buffer(kPieceSize, '\0');
    try {
        for (const UploadItem& item : plan.items) {
            if (item.kind == UploadItem::Kind::Directory) {
                pipeline.send(mkdirLine(item));
                continue;
            }
            LocalFile file(item.source, buffer);
            std::string modeAndTime = octal(item.mode) + " " + std::to_string(item.mtime);
            std::string_view data = file.piece();
            // The one line is longer than putFileStart's: a name near the limit goes the long way.
            std::string whole = "putFile " + encodeWord(item.target) + " " + std::to_string(data.size()) + " " + modeAndTime;
            // A short first piece is the whole file. One of exactly 1 MiB takes the long way,
            // since more might follow: putFileStart, one putFileContinue, an empty piece,
            // putFileEnd. An empty file goes as putFile with size 0.
            if (data.size() < kPieceSize && whole.size() < kCommandLineMax) {
                pipeline.send(whole, data);
                continue;
            }
            pipeline.send(putFileStartLine(item));
            for (; !data.empty(); data = file.piece()) pipeline.send("putFileContinue " + std::to_string(data.size()), data);
            pipeline.send("putFileEnd " + modeAndTime);
        }
        pipeline.finish();
    } catch (const Failure&) {
        pipeline.abandon();
        throw;
    }
}

std::string trackKind(const std::string& path) {
    std::string name = baseName(path);
    // Looks at the last dot of the name alone: "Song.MP3" gives "mp3", while a dot in a
    // directory's name does not count.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ending = name.substr(dot + 1);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == "wav" || ending == "mp3" || ending == "ogg" ? ending : "";
}

void uploadTracks(Server& server, const std::vector<std::string>& tracks, Output& out) {
    unsigned long long total = 0;
    for (const std::string& track : tracks) {
        struct stat info;
        // Every track is looked up before the first is sent, so a missing file is noticed while
        // the server has received nothing.
        if (stat(track.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw Failure("cannot read the track " + track);
        total += info.st_size;
    }
    Meter meter(out, total);
    meter.advance(0);
    Pipeline pipeline(server, meter);
    std::string buffer(kPieceSize, '\0');
    try {
        int number = 0;
        for (const std::string& track : tracks) {
            ++number;
            out.event(Event("track", "track " + std::to_string(number) + ": " + track).with("number", number).with("file", track));
            LocalFile file(track, buffer);
            std::string kind = trackKind(track);
            for (std::string_view data = file.piece(); !data.empty(); data = file.piece()) {
                pipeline.send("putTrack " + kind + " " + std::to_string(data.size()), data);
                // The kind is sent with a track's first piece and marks its beginning. An mp3 of
                // 2.5 MiB goes as "putTrack mp3 1048576", "putTrack continue 1048576" and
                // "putTrack continue 524288".
                kind = "continue";
            }
        }
        pipeline.finish();
    } catch (const Failure&) {
        pipeline.abandon();
        throw;
    }
}

}  // namespace qlnburn
