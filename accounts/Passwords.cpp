#include "accounts/Passwords.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <crypt.h>
#include <memory>
#include <string.h>
#include <sys/random.h>

namespace {
constexpr const char* kLegacySalt = "Qz";
constexpr int kLegacyLength = 11;

// libcrypt's work area holds copies of the clear password: wiped before it is freed.
struct CryptArea {
    crypt_data data{};
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

// The crypt result, or an empty text when libcrypt refuses the setting.
String cryptWith(const String& clear, const char* setting) {
    auto area = std::make_unique<CryptArea>();
    const char* result = crypt_rn(clear.cString(), setting, &area->data, sizeof area->data);
    if (!result || result[0] == '*') return String();
    return String(result);
}

bool isCryptCharacter(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

String hashPassword(const String& clear) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null prefix picks libcrypt's preferred method; no random bytes given
    // makes it take them from the system.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting)) throw Exception("Cannot make a password salt.");
    String stored = cryptWith(clear, setting);
    if (stored.isEmpty()) throw Exception("Cannot hash the password.");
    return stored;
}

bool isLegacyStoredForm(const String& stored) {
    if (stored.length() != kLegacyLength) return false;
    for (char c : stored.view())
        if (!isCryptCharacter(c)) return false;
    return true;
}

bool passwordMatches(const String& clear, const String& stored) {
    if (stored.isEmpty()) return false;
    if (isLegacyStoredForm(stored)) {
        String legacy = cryptWith(clear, kLegacySalt);
        return legacy.length() == kLegacyLength + 2 && legacy.substring(2) == stored;
    }
    return cryptWith(clear, stored.cString()) == stored;
}

String randomPassword(int letters) {
    String password;
    while (password.length() < letters) {
        unsigned char bytes[32];
        ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception("Cannot read random bytes.");
        }
        // 234 is the largest multiple of 26 below 256: the letters come out even.
        for (ssize_t i = 0; i < got && password.length() < letters; ++i)
            if (bytes[i] < 234) password.append(static_cast<char>('A' + bytes[i] % 26));
    }
    return password;
}
