// Who a command client is: its peer address, what it reported of itself
// (system, user id, user name) and, after a login, its account.
#pragma once

#include "foundation/String.h"

struct ClientIdentity {
    bool loggedIn() const { return !(passwordHash == "unknown"); }
    // How pages name the connection's holder: by the name its records
    // give it, the login name or the one formed from its reports.
    String holder() const { return user + "@" + peerName; }
    // Whose sessions the connection works on: the login name, or ":" and
    // the name formed from the client's reports.
    String sessionUserPart() const { return loggedIn() ? user : ":" + user; }

    String peerName{"unknown"};
    String systemName{"unknown"}, userID{"unknown"}, clientUserName{"unknown"};
    // The login name, or the name formed from the client's reports.
    String user{"unknown"};
    String passwordHash{"unknown"};
    bool isAccount = false;  // the name formed from the client's reports is an account's
};
