// The burn options of one command connection: set one by one by the option
// commands, read by the burn job when it starts.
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
