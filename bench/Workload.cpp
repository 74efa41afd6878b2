#include "Workload.h"

#include "burn/ImageArgs.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {

void makeTree(const std::string& dir, int megabytes) {
    std::filesystem::create_directories(dir);
    std::string block(1 << 20, 0);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
    for (int file = 0; file * kFileMB < megabytes; ++file) {
        std::ofstream out(dir + "/file" + std::to_string(file) + ".bin", std::ios::binary);
        for (int mb = 0; mb < kFileMB; ++mb) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

std::vector<std::string> genisoimage(const std::string& tree, const std::string& output) {
    // The daemon's own builder with its default settings, for a client with
    // Joliet and Rock Ridge names as the benchmarks' projects ask.
    MkisofsInputs inputs;
    inputs.dataDir = tree.c_str();
    inputs.joliet = inputs.rockRidge = true;
    inputs.mkisofsArgs = "-disable-deep-relocation";
    inputs.preparer = inputs.user = "bench";
    inputs.connectionStart = inputs.now = time(nullptr);
    std::vector<std::string> words = {"genisoimage"};
    for (const String& arg : buildMkisofsArgs(inputs).args) words.emplace_back(arg.view());
    // The daemon runs it in the tree, which ends the words as ".".
    words.back() = tree;
    if (!output.empty()) words.insert(words.end() - 1, {"-o", output});
    return words;
}

std::string shellWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += "'" + word + "' ";
    return text;
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace bench
