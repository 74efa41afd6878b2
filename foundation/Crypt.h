// Password hashes made by libcrypt, shared by the accounts file and the
// settings editor's password file.
#pragma once

#include "foundation/String.h"

// crypt() of the clear text under the setting (a salt, or a whole stored
// hash to check against); empty when libcrypt refuses the setting.
String cryptText(const String& clear, const char* setting);
// The clear text under libcrypt's preferred method with a fresh random salt;
// throws when libcrypt cannot make one.
String saltedHash(const String& clear);
// Whether the text has the form of such a hash ("$" + method + "$" ...).
bool isSaltedHash(const String& stored);
// Whether the clear text is the one hashed into a salted hash.
bool matchesSaltedHash(const String& clear, const String& stored);
