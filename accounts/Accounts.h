// The accounts file of the command protocol's logins: one line
// name:password:e-mail per account, read anew by every operation. A command
// of the daemon makes one on the file its settings name; each password tool
// has its own. All of them meet at a lock on the file itself: reads share it,
// a change holds it alone and puts a whole new file in place, so that no
// process sees half a change.
#pragma once

#include "foundation/String.h"

#include <optional>

class Accounts {
public:
    explicit Accounts(String path);
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    // Appends an account; throws "invalid user name" for a name that cannot
    // be a path part and "ID already in use." for a known user.
    void addAccount(const String& user, const String& storedPassword, const String& email);
    // Checks a clear password and returns the user's stored form; a name that
    // cannot be a path part is an unknown user. An entry
    // still in the old fixed-salt form is renewed with the strong form here.
    String checkPassword(const String& user, const String& password);
    // Replaces the stored password on every line of the user; an unknown user
    // is left alone.
    void changePassword(const String& user, const String& storedPassword);
    void removeAccount(const String& user);
    // Whether the accounts file names the user; false when it cannot be read.
    bool hasAccount(const String& user);

    // ":" separates the fields and a line break the accounts: both become "_".
    static String sanitise(const String& value);
    // A user name is one component of the spool's, the projects' and the
    // log's paths: it is not empty, does not start with "." and has no "/".
    static bool isPathSafe(const String& user);

private:
    String path_;
};
