#include "foundation/Crypt.h"

#include "foundation/Exception.h"

#include <crypt.h>
#include <memory>
#include <string.h>

namespace {
// libcrypt's work area holds copies of the clear password: wiped before it is freed.
struct CryptArea {
    crypt_data data{};
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};
}  // namespace

String cryptText(const String& clear, const char* setting) {
    auto area = std::make_unique<CryptArea>();
    const char* result = crypt_rn(clear.cString(), setting, &area->data, sizeof area->data);
    if (!result || result[0] == '*') return String();
    return String(result);
}

String saltedHash(const String& clear) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null prefix picks libcrypt's preferred method; no random bytes given
    // makes it take them from the system.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting)) throw Exception("Cannot make a password salt.");
    String stored = cryptText(clear, setting);
    if (stored.isEmpty()) throw Exception("Cannot hash the password.");
    return stored;
}

bool isSaltedHash(const String& stored) {
    return stored.startsWith("$") && stored.indexOf('$', 1) > 1 && stored.indexOf('$', stored.indexOf('$', 1) + 1) > 0;
}

bool matchesSaltedHash(const String& clear, const String& stored) {
    return isSaltedHash(stored) && cryptText(clear, stored.cString()) == stored;
}
