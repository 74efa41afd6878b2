/*
 * Hashes, checks and draws passwords; a check tells the two stored forms apart by shape alone,
 * then hashes the clear text again with that form's salt and compares.
 */
#include "accounts/Passwords.h"

#include "foundation/Crypt.h"
#include "foundation/Exception.h"

#include <cerrno>
#include <sys/random.h>

namespace {
constexpr const char* kLegacySalt = "Qz";
constexpr int kLegacyLength = 11;

bool isCryptCharacter(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

String hashPassword(const String& clear) { return saltedHash(clear); }

bool isLegacyStoredForm(const String& stored) {
    if (stored.length() != kLegacyLength) return false;
    for (char c : stored.view())
        if (!isCryptCharacter(c)) return false;
    return true;
}

bool passwordMatches(const String& clear, const String& stored) {
    // An empty entry matches no password, not even an empty one.
    if (stored.isEmpty()) return false;
    if (isLegacyStoredForm(stored)) {
        // The old form lacks its salt, so the fixed one is supplied for hashing and its two
        // characters are cut off again: 13 characters become 11.
        String legacy = cryptText(clear, kLegacySalt);
        return legacy.length() == kLegacyLength + 2 && legacy.substring(2) == stored;
    }
    // The stored text doubles as the salt argument, since it carries its own method and salt.
    return cryptText(clear, stored.cString()) == stored;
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
