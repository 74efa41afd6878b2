// A private directory for a fuzz target's input files, made once per run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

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

}  // namespace qlnfuzz
