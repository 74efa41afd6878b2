// How account passwords are stored and checked: libcrypt's preferred method
// with a fresh salt for every new entry, and the older fixed-salt form that
// existing accounts files still hold. Also the random passwords of new accounts.
#pragma once

#include "foundation/String.h"

// The stored form of a clear password; throws when libcrypt cannot make one.
String hashPassword(const String& clear);
// Whether the clear password belongs to the stored form (either kind).
bool passwordMatches(const String& clear, const String& stored);
// The old form: the fixed-salt DES result without its two salt characters.
bool isLegacyStoredForm(const String& stored);
// Capital letters "A" to "Z" from the system's cryptographic random source.
String randomPassword(int letters = 8);
