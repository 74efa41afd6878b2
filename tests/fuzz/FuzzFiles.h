// A private directory for a fuzz target's input files, made once per run,
// and a tool's output cut into lines as its reader gets them.
#pragma once

#include "foundation/Exception.h"
#include "foundation/LineReader.h"
#include "foundation/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qlnfuzz {

inline const std::string& scratchDir() {
    static const std::string dir = [] {
        // Memory-backed where there is one: every input goes through a file.
        char pattern[] = "/dev/shm/qln-fuzz-XXXXXX";
        if (access("/dev/shm", W_OK) != 0) std::strcpy(pattern, "/tmp/qln-fuzz-XXXXXX");
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

// Writes the input to a file of the scratch directory and returns its path.
inline std::string inputFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    return path;
}

// The input as a tool's output reaches its reader: through a descriptor, cut
// into lines by the line reader the tools are read with.
inline std::vector<String> outputLines(const uint8_t* data, size_t size) {
    std::vector<String> lines;
    std::string path = inputFile("output", data, size);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    LineReader reader(fd);
    try {
        while (std::optional<String> line = reader.readLine(0)) lines.push_back(std::move(*line));
    } catch (const Exception&) {
    }
    close(fd);
    return lines;
}

}  // namespace qlnfuzz
