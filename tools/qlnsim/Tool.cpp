/*
 * Gives the simulated tools line output, time that can run faster than real, a copy through
 * modelled drive buffers, exclusive use of a drive, and file and process helpers. A writing tool
 * takes a DriveClaim, opens its input, for instance with spawn, and runs pacedCopy, whose
 * callbacks store the data and report progress. Lasting changes to a drive go through updateDrive,
 * which locks and reloads the state, so a caller's Drive is only a snapshot. The claim's
 * destructor applies the caller's change and frees the drive.
 */
#include "tools/qlnsim/Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <climits>
#include <cmath>
#include <poll.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlnsim {

std::string toolName = "qlnsim";

namespace {

// Formats a line of at most 4094 characters, cutting off the rest, and adds the newline. vsnprintf
// returns the length the full text would have, hence the minimum before the buffer is indexed.
void writeLine(int fd, const char* format, va_list args)
{
    char buffer[4096];
    int length = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    if (length < 0)
        return;
    length = std::min<int>(length, sizeof buffer - 2);
    buffer[length++] = '\n';
    for (int done = 0; done < length;) {
        ssize_t n = ::write(fd, buffer + done, length - done);
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? n : 0;
    }
}

double now()
{
    timespec time;
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec + time.tv_nsec / 1e9;
}

} // namespace

void sleepSeconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec time{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    // nanosleep stores the time left back into time, so a signal does not shorten the sleep.
    while (::nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(2, format, args);
    va_end(args);
}

void print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(1, format, args);
    va_end(args);
}

Pacer::Pacer(double bytesPerSecond) : bytesPerSecond(bytesPerSecond), factor(paceFactor()), startTime(now()) {}

// Aims at a point counted from the start, so delays do not add up. At 1 MB/s and factor 0.5, 10 MB
// are due after 5 seconds; if 4.2 have passed it sleeps 0.8, and if it is late it returns at once.
void Pacer::wait(long long bytesDone) { sleepSeconds(startTime + bytesDone / bytesPerSecond * factor - now()); }

double Pacer::elapsed() const { return now() - startTime; }

void Pacer::pause(double seconds) { sleepSeconds(seconds * factor); }

// The floor counts only up to the nominal time: with a floor of 3 and factor 0.1, 9 seconds become
// 3 and 2 seconds stay 2.
void Pacer::grace(int seconds) { sleepSeconds(std::max(seconds * factor, std::min<double>(seconds, graceFloor()))); }

namespace {

// Reads what the input has, waiting at most until the model's next event;
// 0 when nothing came in time, -1 at the end of the input.
ssize_t readUntil(int fd, char* buffer, size_t size, double wake, double start)
{
    // wake counts in seconds from start. An infinite one skips the poll and lets read block; one
    // already past polls without waiting.
    double wait = wake - (now() - start);
    if (std::isfinite(wait)) {
        wait = std::max(wait, 0.0);
        timespec timeout{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
        pollfd input{fd, POLLIN, 0};
        int ready = ::ppoll(&input, 1, &timeout, nullptr);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return 0;
    }
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

} // namespace

// Stores each piece as soon as it is read, while WriteBuffers decides when it counts as written,
// so report trails store. A negative limit reads to the end of the input. At pace 0 the model is
// skipped and the buffers are reported as full.
CopyResult pacedCopy(int fd, long long limit, const BufferSizes& sizes, double bytesPerSecond, bool burnProof,
                       const std::function<void(long long, const char*, size_t)>& store,
                       const std::function<void(const BufferFill&)>& report)
{
    double factor = paceFactor();
    // The model runs in real seconds, so factor 0.5 doubles the drive's rate.
    WriteBuffers buffers(sizes, factor > 0 ? bytesPerSecond / factor : INFINITY, burnProof);
    std::vector<char> buffer(1 << 20);
    long long done = 0;
    auto wanted = [&](long long room) {
        return static_cast<size_t>(std::min<long long>({room, static_cast<long long>(buffer.size()),
                                                        limit >= 0 ? limit - done : LLONG_MAX}));
    };
    double start = now();
    if (factor <= 0) {
        for (ssize_t n; wanted(LLONG_MAX) > 0 && (n = readUntil(fd, buffer.data(), wanted(LLONG_MAX), INFINITY, 0)) > 0;) {
            store(done, buffer.data(), static_cast<size_t>(n));
            done += n;
            report({done, 100, 100});
        }
        CopyResult result;
        result.bytes = done;
        result.seconds = now() - start;
        return result;
    }
    bool ended = false;
    long long reported = 0;
    // One read of what the input holds, waiting at most until wake; false when nothing came.
    auto readInput = [&](double wake) {
        size_t room = ended ? 0 : wanted(buffers.fifoRoom());
        ssize_t n = room == 0 ? 0 : readUntil(fd, buffer.data(), room, wake, start);
        if (n > 0) {
            store(done, buffer.data(), static_cast<size_t>(n));
            done += n;
            buffers.input(n, now() - start);
        }
        if (!ended && (n < 0 || (limit >= 0 && done >= limit))) {
            ended = true;
            buffers.inputEnded(now() - start);
        }
        return n != 0;
    };
    for (;;) {
        double at = now() - start;
        // Catches a limit of 0, reached before any read, ahead of the first transfer.
        if (!ended && limit >= 0 && done >= limit) {
            ended = true;
            buffers.inputEnded(at);
        }
        buffers.transfer(at);
        // The tool's reader runs beside its writer: the fifo gets what the
        // input holds before the figures are shown.
        while (readInput(at)) {
        }
        if (buffers.moved() != reported) {
            reported = buffers.moved();
            report({reported, buffers.fifoPercent(), buffers.drivePercent(now() - start)});
        }
        if (buffers.failed() || buffers.finished()) {
            CopyResult result;
            static_cast<WriteRecord&>(result) = {buffers.minDrivePercent(), buffers.minFifoPercent(), buffers.underruns(),
                                                 buffers.moved(), now() - start};
            result.underrun = buffers.failed();
            result.fifoEmpty = buffers.fifoEmptyCount();
            result.fifoFull = buffers.fifoFullCount();
            return result;
        }
        double wake = buffers.nextEvent(now() - start);
        // With nothing to read it sleeps until the model's next event, or 1 ms if that is not
        // finite. Otherwise it waits on the input, so that new data wakes it early.
        if (ended || wanted(buffers.fifoRoom()) == 0)
            sleepSeconds(std::isfinite(wake) ? wake - (now() - start) : 0.001);
        else
            readInput(wake);
    }
}

void BufferRecord::add(const CopyResult& track)
{
    minDrive = std::min(minDrive, track.minDrive);
    minFifo = std::min(minFifo, track.minFifo);
    underruns += track.underruns;
    fifoEmpty += track.fifoEmpty;
    fifoFull += track.fifoFull;
    bytes += track.bytes;
}

void recordWrite(const Drive& drive, const WriteRecord& record)
{
    char text[160];
    std::snprintf(text, sizeof text, "minBuffer %d minFifo %d underruns %d bytes %lld seconds %.3f", record.minDrive,
                  record.minFifo, record.underruns, record.bytes, record.seconds);
    updateDrive(drive, [&](Drive& current) { current.lastWrite = text; });
}

// SIGKILL runs no destructors, so busyPid stays set; DriveClaim gets past it once that process is
// no longer alive. A hang rereads the state every 10 ms and ends when hangAt is cleared or raised
// above percent, or the drive is gone.
void faultPoint(const Drive& drive, int percent)
{
    const Faults& faults = drive.faults;
    if (faults.dieAt >= 0 && percent >= faults.dieAt)
        ::raise(SIGKILL);
    // The drive's own copy of the faults is the one that a release changes.
    if (faults.hangAt >= 0 && percent >= faults.hangAt)
        while (std::optional<Drive> current = findDrive(drive.address())) {
            if (current->faults.hangAt < 0 || percent < current->faults.hangAt)
                return;
            sleepSeconds(0.01);
        }
}

Drive loadDisc(const Drive& drive)
{
    return updateDrive(drive, [](Drive& current) {
        current.closeTray();
        current.faults.becomingReady = 0;
    });
}

DriveClaim::DriveClaim(const Drive& wanted)
{
    bool busy = false;
    // Test and entry happen in one locked update, so two tools cannot both get the drive. An entry
    // of this process or of a dead one does not count as busy.
    drive = updateDrive(wanted, [&](Drive& current) {
        busy = current.busyPid != ::getpid() && pidAlive(current.busyPid);
        if (!busy)
            current.busyPid = ::getpid();
    });
    // As the constructor does not finish, the destructor does not run and the other tool's busyPid
    // stays.
    if (busy)
        throw Failure{"Device or resource busy. Cannot open or use SCSI driver.", 255};
}

DriveClaim::~DriveClaim()
{
    // change sees freshly loaded state, not the copy in drive, and its result is saved together
    // with the release.
    updateDrive(drive, [&](Drive& current) {
        change(current);
        current.busyPid = 0;
    });
}

// Finds the samples: a WAVE file's data chunk, or the whole file when there is no such header or
// no data chunk. A format chunk met on the way must say 44100 Hz, 16 bits and two channels.
SampleRange audioSamples(int fd, long long fileSize, const std::string& path)
{
    SampleRange range{0, fileSize};
    unsigned char header[12];
    if (::pread(fd, header, 12, 0) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return range;
    for (long long at = 12; at + 8 <= fileSize;) {
        unsigned char chunk[24];
        if (::pread(fd, chunk, 8, at) != 8)
            break;
        long long size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<long long>(chunk[7]) << 24;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && ::pread(fd, chunk + 8, 16, at + 8) == 16) {
            int channels = chunk[10] | chunk[11] << 8;
            int rate = chunk[12] | chunk[13] << 8 | chunk[14] << 16;
            int bits = chunk[22] | chunk[23] << 8;
            if (channels != 2 || rate != 44100 || bits != 16)
                throw Failure{"Inappropriate audio coding in '" + path + "'.", 255};
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            range.offset = at + 8;
            // The size in the header may exceed the file, so it is capped at what is there.
            range.bytes = std::min(size, fileSize - range.offset);
            return range;
        }
        // Chunks are padded to even length: a size of 5 moves on by 14.
        at += 8 + size + (size & 1);
    }
    return range;
}

// Returns false only on a read error; at the end of the input got may be less than size.
bool readWholly(int fd, char* buffer, size_t size, size_t& got)
{
    got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

bool writeAt(int fd, long long offset, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, offset + done);
        if (n <= 0)
            break;
        done += n;
    }
    return done == size;
}

bool writeAt(const std::string& path, long long offset, const char* data, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = writeAt(fd, offset, data, size);
    ::close(fd);
    return written;
}

bool writeSparse(int fd, long long offset, const char* data, size_t size)
{
    // Comparing the data with itself shifted by one byte shows that all bytes equal the first,
    // which is 0.
    bool zeros = size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
    if (!zeros)
        return writeAt(fd, offset, data, size);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    // Zeros past the end are not written and do not lengthen the file, so callers set the final
    // size, as copyFile does with ftruncate.
    if (offset >= info.st_size)
        return true;
    // Earlier contents there must read as zeros too.
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size)) == 0 ||
           writeAt(fd, offset, data, size);
}

bool copyFile(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(64 * 1024);
    off_t offset = 0;
    for (ssize_t n; ok && (n = ::read(in, buffer.data(), buffer.size())) > 0; offset += n)
        ok = writeSparse(out, offset, buffer.data(), n);
    ok = ok && ::ftruncate(out, offset) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

// Returns the child's pid, or -1 on failure, and leaves the read end for the caller to close. dup2
// clears the close-on-exec flag on the copy, so the program keeps its standard output but not the
// pipe's own descriptors.
int spawn(const std::vector<std::string>& args, int* stdoutFd, int stderrFd)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    // A writer takes the image in large pieces, as a drive's buffer does; the
    // system's per-user limit may refuse the wider pipe, which only costs speed.
    ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (stderrFd >= 0)
            ::dup2(stderrFd, 2);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Reached only when execvp fails; the parent then sees exit status 127.
        say("%s: cannot execute %s: %s", toolName.c_str(), argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    *stdoutFd = pipeFds[0];
    return pid;
}

} // namespace qlnsim
