/*
 * Prepares input data and command lines for benchmark runs, and runs the commands. Both image
 * tools' lines come from one helper that asks the daemon's own argument builder, so they follow it
 * when it changes. The word lists keep the program first and the tree last, and can be run
 * directly through a pipe or joined into text for sh. A command that fails surfaces as a
 * std::runtime_error.
 */
#include "Workload.h"

#include "burn/ImageArgs.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

void makeTree(const std::string& dir, int megabytes) {
    std::filesystem::create_directories(dir);
    std::string block(1 << 20, 0);
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one in each 4 KiB block,
    // so byte 0 is 0 and byte 4096 is 28672 + 1, stored as 1.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
    // Only whole files are made, so the total rounds up: 25 gives three files, 30 MB.
    for (int file = 0; file * kFileMB < megabytes; ++file) {
        std::ofstream out(dir + "/file" + std::to_string(file) + ".bin", std::ios::binary);
        for (int mb = 0; mb < kFileMB; ++mb) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

namespace {
// The daemon's own builder with its default settings, for a client with
// Joliet and Rock Ridge names as the benchmarks' projects ask.
std::vector<std::string> imageToolWords(const char* tool, const std::string& tree, bool largeFiles) {
    MkisofsInputs inputs;
    inputs.dataDir = tree.c_str();
    inputs.joliet = inputs.rockRidge = true;
    inputs.largeFiles = largeFiles;
    inputs.mkisofsArgs = "-disable-deep-relocation";
    inputs.preparer = inputs.user = "bench";
    inputs.connectionStart = inputs.now = time(nullptr);
    std::vector<std::string> words = {tool};
    for (const String& arg : buildMkisofsArgs(inputs).args) words.emplace_back(arg.view());
    // The daemon runs it in the tree, which ends the words as ".".
    words.back() = tree;
    return words;
}
}  // namespace

std::vector<std::string> genisoimage(const std::string& tree, const std::string& output) {
    std::vector<std::string> words = imageToolWords("genisoimage", tree, false);
    // Goes in before the last word, because the tree has to stay at the end.
    if (!output.empty()) words.insert(words.end() - 1, {"-o", output});
    return words;
}

std::vector<std::string> xorrisofs(const std::string& tree) { return imageToolWords("xorrisofs", tree, true); }

namespace {
bool writeAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        // write may take only part of the data, so the next call goes on from done.
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

void intoWidePipe(const std::vector<std::string>& words, const std::string& output) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        // The copies made by dup2 lack close-on-exec, so they survive execvp while both original
        // pipe ends close.
        if (dup2(ends[1], 1) < 0 || dup2(quiet, 2) < 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // If the parent kept its write end, the read loop would never see the end of the pipe.
    close(ends[1]);
    int out = output.empty() ? -1 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Starts false when output cannot be opened; the command still runs to its end, and its own
    // failure is reported first.
    bool written = output.empty() || out >= 0;
    std::vector<char> piece(1 << 20);
    // On a failed write the pipe is still read to its end, so that the command ends.
    for (ssize_t n; (n = read(ends[0], piece.data(), piece.size())) > 0;)
        if (out >= 0 && written) written = writeAll(out, piece.data(), static_cast<size_t>(n));
    close(ends[0]);
    if (out >= 0) close(out);
    int status = 0;
    // A failed fork ends here too: with no writer left, the read loop stops at once.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + words[0]);
    if (!written) throw std::runtime_error("cannot write " + output);
}

// Each word is followed by a space, so more shell text can be appended directly.
std::string shellWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += "'" + word + "' ";
    return text;
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace bench
