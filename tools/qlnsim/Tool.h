// What every simulated tool shares: unbuffered output (stdout and stderr keep
// their order when a caller reads both through one pipe), pacing by the
// drive's speed, the fault plan, and claiming a drive for a long operation.
#pragma once

#include "tools/qlnsim/Buffers.h"
#include "tools/qlnsim/Drive.h"

#include <functional>
#include <string>
#include <vector>

namespace qlnsim {

// Ends a tool run: main prints the message (when there is one) and exits with status.
struct Failure {
    std::string message;
    int status;
};

// The message prefix, "cdrecord" for cdrecord and cdrecord-dummy.
extern std::string toolName;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));   // stderr
void print(const char* format, ...) __attribute__((format(printf, 1, 2))); // stdout

void sleepSeconds(double seconds);

constexpr double kCdSpeedBytes = 150 * 1024.0;

// Sleeps so that the work done keeps to the speed times the pace factor.
class Pacer {
public:
    explicit Pacer(double bytesPerSecond);
    void wait(long long bytesDone);
    double elapsed() const;
    void pause(double seconds); // a fixed duration at pace factor 1
    void grace(int seconds);    // the window after "Last chance to quit"

private:
    double bytesPerSecond;
    double factor;
    double startTime;
};

// What a write's buffers went through, and its bytes and real seconds from
// its first write command until the drive had written them.
struct WriteRecord {
    int minDrive = 100, minFifo = 100, underruns = 0;
    long long bytes = 0;
    double seconds = 0;
};
// A track's copy: its record, whether the drive ran empty without burn-proof,
// and how often the fifo was found empty and full.
struct CopyResult : WriteRecord {
    bool underrun = false;
    int fifoEmpty = 0, fifoFull = 0;
};

// What the buffers went through over all tracks of a write; the caller sets
// its seconds.
struct BufferRecord : WriteRecord {
    int fifoEmpty = 0, fifoFull = 0;

    void add(const CopyResult& track);
};

// What a writing tool reports of its buffers after a piece reached the drive.
struct BufferFill {
    long long moved; // bytes the drive has taken
    int fifo, drive; // percent
};

// Copies a track's input to the drive through the tool's fifo and the drive's
// buffer, with the drive emptying it at bytesPerSecond times the pace factor:
// reads up to limit bytes (all of the input when limit is negative), gives
// each piece read to store at its offset in the track and calls report
// whenever the drive took more. At pace 0 the drive keeps up with any input,
// and its buffers show full.
CopyResult pacedCopy(int fd, long long limit, const BufferSizes& sizes, double bytesPerSecond, bool burnProof,
                       const std::function<void(long long offset, const char* data, size_t size)>& store,
                       const std::function<void(const BufferFill&)>& report);

// Keeps the record of the drive's last write in its state (qlnsim show).
void recordWrite(const Drive& drive, const WriteRecord& record);

// Applies the die and hang faults once the write reaches percent; a hung
// tool goes on once the drive's hang is released.
void faultPoint(const Drive& drive, int percent);

// The tools close the tray themselves and wait until the drive is ready; the
// returned drive holds no disc when there is none to load.
Drive loadDisc(const Drive& drive);

// Holds a drive busy for a tool that works on it for a while: loads it and
// fails like a real tool when another one holds the drive; on release it
// applies change, which a run sets once it has succeeded.
class DriveClaim {
public:
    explicit DriveClaim(const Drive& drive);
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;

    Drive drive;
    std::function<void(Drive&)> change = [](Drive&) {};
};

// Where the samples of an audio file lie: the data chunk of a WAV file
// (which must be CD audio, else a Failure), the whole of any other file.
struct SampleRange {
    long long offset = 0;
    long long bytes = 0;
};
SampleRange audioSamples(int fd, long long fileSize, const std::string& path);

bool readWholly(int fd, char* buffer, size_t size, size_t& got);
// Copies a file, leaving holes where it holds zeros.
bool copyFile(const std::string& from, const std::string& to);
bool writeAt(const std::string& path, long long offset, const char* data, size_t size);
bool writeAt(int fd, long long offset, const char* data, size_t size);
// As writeAt, but zeros become a hole: a disc of large empty files takes no
// room. The file is not extended over a hole at its end; the caller sets its size.
bool writeSparse(int fd, long long offset, const char* data, size_t size);

// Runs program with args; its stdout is returned in fd (the caller reads it).
int spawn(const std::vector<std::string>& args, int* stdoutFd, int stderrFd);

} // namespace qlnsim
