// The burn options of one command connection: set one by one by the option
// commands; an order takes a copy of them when it starts. The answers a
// client gives while a job waits for a disc change a part of them.
#pragma once

#include "foundation/String.h"

#include <algorithm>
#include <array>

struct BurnOptions {
    static constexpr int kKeyMax = 32;  // keys and volume IDs keep their first 32 characters
    static String cutKey(const String& text) { return text.substring(0, std::min(text.length(), kKeyMax)); }

    int protocol = 1;
    String acceptKey;
    bool blankTOC = false;
    String bootImage;
    bool burnOffline = false;
    bool infTracks = false;
    bool closeCD = true;
    int copies = 1;
    bool dao = false;
    bool dvdVideo = false;
    bool format = false;
    bool hfs = false;
    bool hideContents = false;
    bool joliet = true;
    bool laserOff = false;
    String medium;
    bool overburn = false;
    bool rejectEmptyCD = false;
    bool rejectWithoutUserID = false;
    bool rockRidge = true;
    int speed = 0;
    bool verify = false;
    String volumeID;
    String writeProtectionKey;
    String writer;
    std::array<String, 4> projectInfo{"-", "-", "-", "-"};  // from, to, label, contents

    // Back to the defaults; protocol and infTracks stay, and level 1 clients
    // get a closed disc with Joliet and Rock Ridge names.
    void reset() {
        BurnOptions fresh;
        fresh.protocol = protocol;
        fresh.infTracks = infTracks;
        fresh.closeCD = fresh.joliet = fresh.rockRidge = protocol == 1;
        *this = std::move(fresh);
    }
};

// The options that the client's answers change while the jobs of an order
// wait for discs ("setAcceptKey", "setAcceptEmptyCD", ...).
struct Acceptance {
    String medium;
    bool rejectEmptyCD = false;
    bool rejectWithoutUserID = false;
    String acceptKey;
    bool burnOffline = false;

    static Acceptance of(const BurnOptions& options) {
        return {options.medium, options.rejectEmptyCD, options.rejectWithoutUserID, options.acceptKey, options.burnOffline};
    }
    // The answers stay with the connection for its next order.
    void applyTo(BurnOptions& options) const {
        options.medium = medium;
        options.rejectEmptyCD = rejectEmptyCD;
        options.rejectWithoutUserID = rejectWithoutUserID;
        options.acceptKey = acceptKey;
        options.burnOffline = burnOffline;
    }
};
