// A project's info and owner files as a crashed daemon or a hand may leave
// them: reading them fails with an exception or a missing record, never worse.
#include "FuzzFiles.h"
#include "foundation/Exception.h"
#include "storage/SessionInfo.h"

#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        std::string made = qlnfuzz::scratchDir() + "/project";
        mkdir(made.c_str(), 0700);
        return made;
    }();
    qlnfuzz::inputFile(std::string("project/") + kInfoFileName, data, size);
    qlnfuzz::inputFile(std::string("project/") + kOwnerFileName, data, size);
    try {
        readSessionInfo(String(dir));
    } catch (const Exception&) {
    }
    readSessionOwner(String(dir));
    return 0;
}
