// The argument decoding of every protocol level takes any word, and decoding
// undoes encodeName: the characters of a name survive the trip.
#include "daemon/ArgumentCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view word(reinterpret_cast<const char*>(data), size);
    for (int protocol : {3, 4})
        for (bool utf8 : {false, true}) decodeArgument(word, protocol, utf8);

    // Names hold no NUL; the decoding writes the NUL character as "_".
    if (word.find('\0') != std::string_view::npos) return 0;
    String encoded = encodeName(word);
    for (char c : encoded.view())
        if (c < 33 || c > 126) std::abort();  // one word of printable characters
    String decoded = decodeArgument(encoded.view(), 4, true);
    if (!(encodeName(decoded.view()) == encoded)) std::abort();
    bool ascii = true;
    for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 128;
    if (ascii && decoded.view() != word) std::abort();
    return 0;
}
