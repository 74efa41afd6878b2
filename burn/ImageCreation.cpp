#include "burn/ImageCreation.h"

#include "burn/ImageArgs.h"
#include "burn/MediumInspection.h"
#include "burn/WriterJob.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "process/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMkisofsTimeoutSeconds = 120;
constexpr int kSectorSize = 2048;
// The image is read from mkisofs's wide pipe in pieces of its size; each
// piece leaves in one gathered write, its sectors straight from the read
// buffer between their numbered lines.
constexpr size_t kReadChunk = Process::kWidePipeBytes;
constexpr size_t kSectorsPerRead = kReadChunk / kSectorSize;

}  // namespace

void startMkisofs(WriterJob& job, Process& mkisofs) {
    const JobSetup& setup = job.setup();
    const BurnOptions& options = job.options();
    MkisofsInputs inputs;
    if (job.hasWriter()) {
        MediumInfo& medium = job.slot().medium;
        if ((medium.lastSessionStart < 0 || medium.nextWritable < 0) && medium.blank != 1 &&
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
    inputs.utf8Names = theConfig().mkisofsWithUTF8();
    inputs.volumeID = options.volumeID;
    inputs.blankTOC = options.blankTOC;
    inputs.hideContents = options.hideContents;
    inputs.mkisofsArgs = theConfig().getActiveValue("mkisofsArgs");
    inputs.defaultFilesDir = theConfig().getActiveValue("defaultFilesDir");
    inputs.imageOnTheFly = theConfig().imageOnTheFly();
    inputs.organization = theConfig().organization();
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
    theLog().log(2, "Server::run_mkisofs " + job.setup().sessionName);
    Process mkisofs(theConfig().getToolPath("mkisofs"));
    if (theConfig().imageOnTheFly()) mkisofs.addArg("-print-size");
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
}

void freeImageFile(const WriterJob& job) {
    if (!theConfig().removeSessions() || theConfig().imageOnTheFly()) return;
    const String& image = job.device().imageFile;
    int fd = open(image.cString(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) close(fd);
}

void streamImage(WriterJob& job, Connection& connection) {
    JobReporter& reporter = job.reporter();
    reporter.sendHint("writer reserved");
    reporter.sendHint("CD detected");
    reporter.sendHint("making image");
    Process mkisofs(theConfig().getToolPath("mkisofs"));
    startMkisofs(job, mkisofs);

    int limitMB = theConfig().getActiveInt("transferLimitMB");
    int64_t allowanceKB = int64_t{limitMB} * 1024;
    // The lines and sectors of one read not yet sent; the lines' texts keep
    // their place, as the pieces point into them.
    std::vector<std::string> lines;
    lines.reserve(kSectorsPerRead);
    std::vector<iovec> pieces;
    pieces.reserve(2 * kSectorsPerRead);
    auto flush = [&] {
        if (!pieces.empty() && !connection.writeAll(pieces.data(), static_cast<int>(pieces.size())))
            throw Exception("Unexpected end of outStream");
        pieces.clear();
        lines.clear();
    };
    auto addLine = [&](std::string text) {
        lines.push_back(std::move(text));
        pieces.push_back({lines.back().data(), lines.back().size()});
    };

    std::vector<char> image(kReadChunk);
    size_t filled = 0;  // bytes of image read and not yet handled
    int64_t sectors = 0;
    int64_t skipping = 0;
    pollfd fds[2] = {{mkisofs.stdoutFd(), POLLIN, 0}, {mkisofs.stderrFd(), POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, kMkisofsTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            mkisofs.terminate();
            throw Exception("mkisofs timeout");
        }
        if (fds[1].revents != 0) {
            bool ended = false;
            do {
                std::optional<String> message = mkisofs.readReadyLine(ended);
                if (!message) break;
                reporter.sendTagged("MKISOFS", *message);
                if (std::optional<double> percent = parseMkisofsLine(*message).percent)
                    reporter.sendHint(String("percentDone ") + *percent);
            } while (mkisofs.hasLine());
            if (ended) fds[1].fd = -1;
        }
        if (fds[0].revents == 0) continue;
        ssize_t got = read(fds[0].fd, image.data() + filled, image.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
        size_t used = 0;
        for (; filled - used >= kSectorSize; used += kSectorSize) {
            char* sector = image.data() + used;
            ++sectors;
            if (skipping > 0) {
                --skipping;
                continue;
            }
            if (std::optional<Placeholder> head = placeholderHead(sector, kSectorSize)) {
                addLine((String::tmp + 702 + " " + head->text + "\n").str());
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
            char numbered[40];
            int length = snprintf(numbered, sizeof numbered, "701 sector %lld\n", static_cast<long long>(sectors));
            addLine(std::string(numbered, static_cast<size_t>(length)));
            pieces.push_back({sector, kSectorSize});
        }
        flush();
        // A sector cut by the pipe waits at the front for its rest.
        std::memmove(image.data(), image.data() + used, filled - used);
        filled -= used;
    }
    // A tool that failed has left a broken image: that is no success.
    if (mkisofs.getResult() != 0) throw Exception(mkisofs.withLastLine("can't make CD-image"));
    theLog().logInfo("sectors = %lld", static_cast<long long>(sectors));
    theLog().log(3, "image complete");
}
