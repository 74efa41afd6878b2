// The WAV, MP3 and Ogg header readers take any file, and the judge of an
// uploaded track's start any bytes: a header they cannot read is an
// exception or a reason, never a crash or a read outside the data.
#include "FuzzFiles.h"
#include "foundation/Exception.h"
#include "storage/AudioInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    String path(qlnfuzz::inputFile("track", data, size));
    try {
        readWavHeader(path);
    } catch (const Exception&) {
    }
    try {
        readMp3Info(path);
    } catch (const Exception&) {
    }
    try {
        readOggInfo(path);
    } catch (const Exception&) {
    }
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* kind : {"wav", "mp3", "ogg"})
        for (bool whole : {true, false}) trackStartFault(kind, bytes, whole);
    return 0;
}
