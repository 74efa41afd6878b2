#include "burn/ImageCreation.h"

#include "burn/BurnMetrics.h"
#include "burn/DvdTools.h"
#include "burn/ImageArgs.h"
#include "burn/MediumInspection.h"
#include "burn/WriterJob.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "process/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <span>
#include <string>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMkisofsTimeoutSeconds = 120;
constexpr size_t kSectorSize = 2048;
// A whole number of sectors, so that no sector is cut by the ring's end.
constexpr size_t kRingBytes = 4 * Process::kWidePipeBytes;
static_assert(kRingBytes % kSectorSize == 0);
// One gathered write holds a line and a sector for each of its sectors.
constexpr size_t kSectorsPerWrite = IOV_MAX / 2;
constexpr size_t kNumberedLineMax = 32;  // "701 sector " and a number

// An eventfd that wakes a poll, closed with its owner.
class Wakeup {
public:
    Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw Exception("eventfd() failed");
    }
    ~Wakeup() { close(fd_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void signal() { eventfd_write(fd_, 1); }
    void clear() {
        eventfd_t count;
        eventfd_read(fd_, &count);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Empties mkisofs's image pipe into a ring on a thread of its own, while the
// connection thread sends what came before: reading the pipe and writing the
// socket each copy every byte, and on one thread their times would add up.
class ImageReader {
public:
    // Reads imageFd (owned by the caller, open until this ends) to its end.
    explicit ImageReader(int imageFd) : ring(std::make_unique_for_overwrite<char[]>(kRingBytes)) {
        try {
            thread = std::thread([this, imageFd] { run(imageFd); });
        } catch (const std::system_error&) {
            throw Exception("cannot start the image reader");
        }
    }
    // Stops the thread, also while it waits for room or for mkisofs, and waits for it.
    ~ImageReader() {
        stopping.store(true, std::memory_order_release);
        room.signal();
        thread.join();
    }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Readable when more of the image has come or it has ended; cleared by
    // clearReady() before looking at ended() and sectors().
    int readyFd() const { return ready.fd(); }
    void clearReady() { ready.clear(); }
    // The image has ended: what sectors() gives from now on is all there is.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // The whole sectors read and not yet released, up to the ring's end.
    std::span<char> sectors() const {
        uint64_t from = released.load(std::memory_order_relaxed);
        uint64_t to = filled.load(std::memory_order_acquire) / kSectorSize * kSectorSize;
        size_t at = from % kRingBytes;
        return {ring.get() + at, static_cast<size_t>(std::min<uint64_t>(to - from, kRingBytes - at))};
    }
    // The first bytes of sectors() have been sent: their room may be read into again.
    void release(size_t bytes) {
        released.store(released.load(std::memory_order_relaxed) + bytes, std::memory_order_release);
        room.signal();
    }

private:
    void run(int imageFd) {
        uint64_t total = 0;
        for (;;) {
            size_t free = kRingBytes - static_cast<size_t>(total - released.load(std::memory_order_acquire));
            pollfd fds[2] = {{free > 0 ? imageFd : -1, POLLIN, 0}, {room.fd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (stopping.load(std::memory_order_acquire)) return;
            if (fds[1].revents != 0) room.clear();
            if (fds[0].revents == 0) continue;
            size_t at = total % kRingBytes;
            ssize_t got = read(imageFd, ring.get() + at, std::min(free, kRingBytes - at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<uint64_t>(got);
            filled.store(total, std::memory_order_release);
            ready.signal();
        }
        ended_.store(true, std::memory_order_release);
        ready.signal();
    }

    std::unique_ptr<char[]> ring;
    std::atomic<uint64_t> filled{0};    // bytes of the image read so far; by the thread
    std::atomic<uint64_t> released{0};  // bytes of them sent; by the connection thread
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopping{false};
    Wakeup ready;  // the thread read more, or the image ended
    Wakeup room;   // room was released, or the thread is to stop
    std::thread thread;
};

}  // namespace

String imageTool(const WriterJob& job) {
    const ToolSettings::Programs& run = job.settings().tools.run;
    return job.setup().largeFile ? run.xorrisofs : run.mkisofs;
}

void startMkisofs(WriterJob& job, Process& mkisofs) {
    const JobSetup& setup = job.setup();
    const BurnOptions& options = job.options();
    MkisofsInputs inputs;
    if (job.hasWriter()) {
        MediumInfo& medium = job.slot().medium;
        // The disc in the writer decides when the job named no medium.
        if (setup.largeFile && !writtenWithGrowisofs(medium.mediumType))
            throw Exception(largeFileRefusal(*setup.largeFile, LargeFileRefusal::OnCD));
        if ((medium.lastSessionStart < 0 || medium.nextWritable < 0) && medium.blank != true &&
            medium.mediumType.startsWith("CD-R"))
            readMultisessionInfo(job);
        const Device& device = job.device();
        inputs.writer = ImageWriter{medium.mediumType, medium.lastSessionStart, medium.nextWritable,
                                    device.imageFile, device.address};
    }
    mkisofs.setOutputLog(job.nextLogName());
    inputs.dataDir = setup.dataDirectory();
    inputs.bootImage = options.bootImage;
    inputs.hfs = options.hfs;
    inputs.joliet = options.joliet;
    inputs.rockRidge = options.rockRidge;
    const Settings& settings = job.settings();
    inputs.utf8Names = settings.burn.mkisofsWithUTF8;
    inputs.largeFiles = setup.largeFile.has_value();
    inputs.volumeID = options.volumeID;
    inputs.blankTOC = options.blankTOC;
    inputs.hideContents = options.hideContents;
    inputs.mkisofsArgs = settings.tools.mkisofsArgs;
    inputs.defaultFilesDir = settings.dirs.defaultFilesDir;
    inputs.imageOnTheFly = settings.burn.imageOnTheFly;
    inputs.organization = settings.burn.organization;
    inputs.preparer = setup.preparer;
    inputs.user = setup.user;
    inputs.connectionStart = setup.connectionStart;
    inputs.now = time(nullptr);
    MkisofsCommand command = ::buildMkisofsArgs(inputs);
    for (const String& arg : command.args) mkisofs.addArg(arg);
    mkisofs.logCommand();
    mkisofs.setWideOutput();
    mkisofs.start(inputs.dataDir, command.separateStderr);
}

void runMkisofs(WriterJob& job) {
    WriterSlot& slot = job.slot();
    JobReporter& reporter = job.reporter();
    slot.percentDone = 0;
    slot.state = kCreatingImage;
    theLog().log(2, "making the image of session " + job.setup().sessionName);
    auto start = std::chrono::steady_clock::now();
    Process mkisofs(job.settings().tools.run.mkisofs);
    bool measuresOnly = job.settings().burn.imageOnTheFly;
    if (measuresOnly) mkisofs.addArg("-print-size");
    startMkisofs(job, mkisofs);
    for (;;) {
        std::optional<String> line;
        try {
            line = mkisofs.readLine(kMkisofsTimeoutSeconds);
        } catch (const Timeout&) {
            mkisofs.terminate();
            throw Exception("mkisofs timeout");
        }
        if (!line) break;
        reporter.sendTagged("MKISOFS", *line);
        MkisofsLine parsed = parseMkisofsLine(*line);
        if (parsed.totalExtents) slot.medium.imageExtents = *parsed.totalExtents;
        if (parsed.extentsWritten) {
            slot.medium.imageKB = 2 * *parsed.extentsWritten;
            theLog().logInfo("mkisofs extentsWritten = %d MB", slot.medium.imageKB / 1024);
        }
        if (parsed.kilobytes) reporter.sendHint(String("KByte ") + static_cast<long>(*parsed.kilobytes));
        if (parsed.percent) {
            reporter.sendHint(String("percentDone ") + *parsed.percent);
            slot.percentDone = static_cast<int>(*parsed.percent);
        }
    }
    if (mkisofs.getResult() != 0) throw Exception(mkisofs.withLastLine("can't make CD-image"));
    // On the fly the image is made while the disc is written.
    if (!measuresOnly) imageCreationSeconds.observeSince(start);
}

void freeImageFile(const WriterJob& job) {
    const Settings& settings = job.settings();
    if (!settings.spool.removeSessions || settings.burn.imageOnTheFly) return;
    const String& image = job.device().imageFile;
    int fd = open(image.cString(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) close(fd);
}

void streamImage(WriterJob& job, Connection& connection) {
    JobReporter& reporter = job.reporter();
    reporter.sendHint("writer reserved");
    reporter.sendHint("CD detected");
    reporter.sendHint("making image");
    auto start = std::chrono::steady_clock::now();
    Process mkisofs(imageTool(job));
    startMkisofs(job, mkisofs);
    ImageReader image(mkisofs.stdoutFd());

    int limitMB = job.settings().burn.transferLimitMB;
    int64_t allowanceKB = int64_t{limitMB} * 1024;
    // The pieces of one gathered write point into the ring and into these lines.
    std::vector<char> numbered(kSectorsPerWrite * kNumberedLineMax);
    std::deque<std::string> heads;
    std::vector<iovec> pieces;
    pieces.reserve(2 * kSectorsPerWrite);
    auto flush = [&] {
        if (!pieces.empty() && !connection.writeAll(pieces.data(), static_cast<int>(pieces.size())))
            throw Exception("Unexpected end of outStream");
        pieces.clear();
        heads.clear();
    };
    // mkisofs's ready messages; true once its error stream has ended.
    auto readMessages = [&] {
        bool ended = false;
        do {
            std::optional<String> message = mkisofs.readReadyLine(ended);
            if (!message) break;
            reporter.sendTagged("MKISOFS", *message);
            if (std::optional<double> percent = parseMkisofsLine(*message).percent)
                reporter.sendHint(String("percentDone ") + *percent);
        } while (mkisofs.hasLine());
        return ended;
    };

    int64_t sectors = 0;
    int64_t skipping = 0;
    pollfd fds[2] = {{mkisofs.stderrFd(), POLLIN, 0}, {image.readyFd(), POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, kMkisofsTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            mkisofs.terminate();
            throw Exception("mkisofs timeout");
        }
        if (fds[0].revents != 0 && readMessages()) fds[0].fd = -1;
        if (fds[1].revents == 0) continue;
        image.clearReady();
        bool ended = image.ended();
        for (std::span<char> run = image.sectors(); !run.empty(); run = image.sectors()) {
            size_t count = std::min(run.size() / kSectorSize, kSectorsPerWrite);
            char* line = numbered.data();
            for (size_t i = 0; i < count; ++i) {
                char* sector = run.data() + i * kSectorSize;
                ++sectors;
                if (skipping > 0) {
                    --skipping;
                    continue;
                }
                if (std::optional<Placeholder> head = placeholderHead(sector, kSectorSize)) {
                    heads.push_back((String::tmp + 702 + " " + head->text + "\n").str());
                    pieces.push_back({heads.back().data(), heads.back().size()});
                    skipping = head->sectorsToSkip();
                    continue;
                }
                if (allowanceKB < 1) {
                    // What the limit still allowed reaches the client before the refusal.
                    flush();
                    throw Exception(String("The transfer of image files is currently") +
                                    " limited by the owner of the server to " + limitMB + " MB!");
                }
                allowanceKB -= 2;
                int length = snprintf(line, kNumberedLineMax, "701 sector %lld\n", static_cast<long long>(sectors));
                pieces.push_back({line, static_cast<size_t>(length)});
                line += length;
                pieces.push_back({sector, kSectorSize});
            }
            flush();
            image.release(count * kSectorSize);
        }
        if (!ended) continue;
        // mkisofs wrote its last messages before its image ended.
        for (pollfd messages = fds[0]; messages.fd >= 0 && poll(&messages, 1, 0) > 0;)
            if (readMessages()) messages.fd = -1;
        break;
    }
    // A tool that failed has left a broken image: that is no success.
    if (mkisofs.getResult() != 0) throw Exception(mkisofs.withLastLine("can't make CD-image"));
    imageCreationSeconds.observeSince(start);
    theLog().logInfo("sectors = %lld", static_cast<long long>(sectors));
    theLog().log(3, "image complete");
}
