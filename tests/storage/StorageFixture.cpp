#include "StorageFixture.h"

#include "foundation/Wait.h"

#include "config/Config.h"
#include "tools/fixture/RunTool.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storagetest {

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// symlink_status looks at the link itself, so isLink can see one, and exists below is true even
// for a link whose target is gone.
bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void run(const std::vector<std::string>& words) { ASSERT_TRUE(qlntest::runTool(words)) << words[0] << " failed"; }

std::string makeWav(const std::string& dir, const std::string& name, int rate, int channels, double seconds) {
    std::string path = dir + "/" + name;
    run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path, "synth",
         std::to_string(seconds), "sine", "440", "vol", "0.5"});
    return path;
}

std::string makeMp3(const std::string& dir, const std::string& name, double seconds) {
    std::string wav = makeWav(dir, name + ".source.wav", 44100, 2, seconds);
    std::string path = dir + "/" + name;
    run({"lame", "--silent", "-b", "128", wav, path});
    fs::remove(wav);
    return path;
}

std::string makeOgg(const std::string& dir, const std::string& name, double seconds, int rate, int channels) {
    std::string wav = makeWav(dir, name + ".source.wav", rate, channels, seconds);
    std::string path = dir + "/" + name;
    run({"oggenc", "-Q", wav, "-o", path});
    fs::remove(wav);
    return path;
}

int inFilteredChild(std::vector<sock_filter> filter, const std::function<int()>& body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

ByteSource::ByteSource(const std::string& bytes) {
    char path[] = "/tmp/qlnbytesXXXXXX";
    fd = mkstemp(path);
    // The name goes at once, but the file lives until the destructor closes fd, so nothing stays
    // behind in /tmp.
    unlink(path);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "short write";
    // Writing left the offset at the end; without the rewind the stream would start at end of
    // file.
    lseek(fd, 0, SEEK_SET);
    stream_ = std::make_unique<InStream>(fd, 16384);
}

ByteSource::~ByteSource() { close(fd); }

std::string ByteSource::rest() {
    std::string text;
    char buffer[4096];
    for (int n; (n = stream_->read(buffer, 0, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

void TestOwner::sendHint(const String& text) {
    MutexGuard guard(hintsLock);
    hints.push_back(text.str());
}

bool TestOwner::waitForInput(int, int wakeFd) {
    if (cancel) return true;
    // The bound is far beyond any real wait: only a missed wake-up reaches it.
    if (waitForDescriptor(wakeFd, POLLIN, 30000) != 1) ADD_FAILURE() << "the line moved without waking connection " << number;
    return false;
}

std::vector<std::string> TestOwner::takeHints() {
    MutexGuard guard(hintsLock);
    // Swapping in an empty list under the lock hands out each hint once, even while another thread
    // is adding one.
    return std::exchange(hints, {});
}

StoreSettings spoolSettings(const std::string& spoolDir) {
    StoreSettings settings = StoreSettings::from(*theConfig().settings());
    settings.spoolDir = spoolDir;
    settings.maxOpenSessions = 3;
    settings.maxMBytesInSpoolDir = 4000;
    settings.maxMBytesPerSession = 800;
    settings.reservedMBytes = 0;
    settings.spaceRecheck = std::chrono::milliseconds(0);
    return settings;
}

}  // namespace storagetest
