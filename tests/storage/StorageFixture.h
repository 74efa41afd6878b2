// Helpers of the storage tests: a private directory tree, audio fixtures made
// at test time with the real encoders, and a session owner without a socket.
#pragma once

#include "foundation/InStream.h"
#include "storage/Store.h"
#include "tests/common/Failure.h"
#include "tools/fixture/Files.h"

#include <functional>
#include <linux/filter.h>
#include <memory>
#include <string>
#include <vector>

namespace storagetest {

using qlntest::readFile;
void writeFile(const std::string& path, const std::string& content);
bool isLink(const std::string& path);
bool exists(const std::string& path);

using qlntest::messageOf;
// Runs an encoder on the command line's words; fails the test when it fails.
void run(const std::vector<std::string>& words);
// 16-bit WAV of a quiet sine made with sox.
std::string makeWav(const std::string& dir, const std::string& name, int rate, int channels, double seconds);
std::string makeMp3(const std::string& dir, const std::string& name, double seconds);
std::string makeOgg(const std::string& dir, const std::string& name, double seconds, int rate = 44100, int channels = 2);

// Runs body in a child process whose system calls pass the seccomp filter
// first, as a kernel or file system that refuses them would; the child's exit
// status is body's result, 100 when the filter could not be set, -1 when the
// child did not end by itself.
int inFilteredChild(std::vector<sock_filter> filter, const std::function<int()>& body);

// Bytes to be read by a Session as if they came from a connection.
class ByteSource {
public:
    explicit ByteSource(const std::string& bytes);
    ~ByteSource();
    InStream& stream() { return *stream_; }
    // What is left after the reader stopped.
    std::string rest();

private:
    int fd = -1;
    std::unique_ptr<InStream> stream_;
};

// A connection that waits for a session slot; polls are scripted.
struct TestOwner : SessionOwner {
    explicit TestOwner(int number) : number(number) {}
    int connectionNo() const override { return number; }
    void sendHint(const String& text) override;
    bool isQuiet() const override { return false; }
    void sendWriterStatus() override {}
    // Input when a cancel is scripted; otherwise waits for the line's wake-up.
    bool waitForInput(int milliseconds, int wakeFd) override;
    bool filterCancel(bool poll) override { return cancel && cancel(); }

    int number;
    std::function<bool()> cancel;
    Mutex hintsLock;
    std::vector<std::string> hints GUARDED_BY(hintsLock);
    std::vector<std::string> takeHints();
};

// A space reading that tests set by hand.
struct FakeSpace {
    int64_t blockSize = 4096;
    int64_t blocksAvailable = int64_t{1} << 30;
    SpaceSource source() {
        return [this](const String&) { return SpaceReading{blockSize, blocksAvailable}; };
    }
};

// Settings for a spool below root with generous limits and no reserve.
StoreSettings spoolSettings(const std::string& spoolDir);

}  // namespace storagetest
