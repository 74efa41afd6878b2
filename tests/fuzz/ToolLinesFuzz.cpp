// A tool's output cut into lines (redraws with backspaces included) and the
// growisofs and dvd+rw-format progress readers on every line.
#include "FuzzFiles.h"
#include "burn/DvdTools.h"
#include "foundation/Exception.h"
#include "foundation/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = qlnfuzz::inputFile("output", data, size);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    LineReader reader(fd);
    try {
        while (std::optional<String> line = reader.readLine(0)) {
            formatPercent(*line);
            bytesProgress(*line);
        }
    } catch (const Exception&) {
    }
    close(fd);
    return 0;
}
