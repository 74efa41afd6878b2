/*
 * Turns the features of a server's greeting into lists for people: media, limits and offers. Each
 * function reads the Greeting afresh and keeps nothing, so they can be called in any order. Limits
 * and offers depend on features found by name, while media types are recognised by the form of the
 * whole feature.
 */
#include "client/ServerFacts.h"

#include <algorithm>
#include <sstream>

namespace qlnburn {
namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The greeting's list of DVD and BD types, one run of them per writer.
bool isMediaList(const std::string& feature) {
    std::vector<std::string> types = words(feature);
    // The check for emptiness is needed because all_of holds for an empty list. One word of
    // another kind is enough to rule the feature out.
    return !types.empty() && std::all_of(types.begin(), types.end(), [](const std::string& type) {
        return type.starts_with("DVD") || type.starts_with("BD-");
    });
}

}  // namespace

// The CD types are listed whatever the greeting says. Others follow in order of first mention:
// "DVD-R DVD+R DVD-R" adds DVD-R and DVD+R once each.
std::vector<std::string> mediaWritten(const Greeting& greeting) {
    std::vector<std::string> media = {"CD-R", "CD-RW"};
    for (const std::string& feature : greeting.features)
        if (isMediaList(feature))
            for (const std::string& type : words(feature))
                if (std::find(media.begin(), media.end(), type) == media.end()) media.push_back(type);
    return media;
}

std::string limitsText(const Greeting& greeting) {
    std::vector<std::string> limits;
    if (std::string megabytes = greeting.value("maxMBTransferPerProject"); !megabytes.empty())
        limits.push_back(megabytes + " MB per project");
    std::string copies = greeting.value("maxCopies");
    // Without a maxCopies value the limit reads "1 copy per burn".
    limits.push_back((copies.empty() ? "1" : copies) + (copies.empty() ? " copy" : " copies") + " per burn");
    std::string speed = greeting.value("maxSpeed");
    std::vector<std::string> defaults = words(greeting.value("defaultSpeed"));
    if (!speed.empty()) {
        std::string text = "speed " + speed + "x at most";
        // The three defaults are taken by position, so "8 4 4" becomes "default 8x, audio 4x,
        // CD-RW 4x". With another count they are left out, and without a maxSpeed they are not
        // shown at all.
        if (defaults.size() == 3) text += " (default " + defaults[0] + "x, audio " + defaults[1] + "x, CD-RW " + defaults[2] + "x)";
        limits.push_back(text);
    }
    return listed(limits);
}

std::string offersText(const Greeting& greeting) {
    std::vector<std::string> offers;
    if (greeting.has("audioCDSupport")) {
        std::vector<std::string> decoded;
        for (const char* kind : {"mp3", "ogg"})
            if (greeting.has(kind)) decoded.push_back(kind);
        offers.push_back(decoded.empty() ? "audio CDs from wav" : "audio CDs from wav, " + listed(decoded));
    }
    // The order of this table is the order in the text.
    const std::pair<const char*, const char*> plain[] = {
        {"copySupport", "disc copies"},          {"cdrdao", "writing with cdrdao"},
        {"overburnSupport", "overburning"},      {"writeProtection", "write protection keys"},
        {"saveImageAs", "images kept on the server"}, {"anonymousUse", "use without an account"},
        {"managedAccounts", "accounts from the administrator"}, {"askForProjectInfo", "project information"},
    };
    std::string verify = greeting.value("verify");
    // Unlike the features in the table, this one counts by its value: "0" or no value means that
    // verifying is not offered.
    if (!verify.empty() && verify != "0") offers.push_back("verifying");
    for (auto [feature, text] : plain)
        if (greeting.has(feature)) offers.push_back(text);
    return listed(offers);
}

}  // namespace qlnburn
