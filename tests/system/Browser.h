// Headless Chromium driven over its DevTools pipe, for tests that work a page
// as a person does: load it, fill in and submit a form, read what it shows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>

namespace qlntest {

class Browser {
public:
    // Starts Chromium with a private profile and opens one empty tab.
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Loads the address and returns once the page has loaded.
    void open(const std::string& url);
    // The value of a script run in the page (strings, numbers, flags).
    nlohmann::json evaluate(const std::string& script);
    // Runs a script that leaves the page (a form's submit) and returns once
    // the next page has loaded.
    void evaluateAndWaitForLoad(const std::string& script);
    // A PNG picture of the page as it is shown, written to the file.
    void screenshot(const std::string& path);
    // Shows pages as a screen this many CSS pixels wide does (a phone's when
    // mobile), from the next load on.
    void setScreen(int width, int height, bool mobile);
    // The languages every request asks for, as an Accept-Language header.
    void setLanguages(const std::string& acceptLanguage);

private:
    nlohmann::json call(const std::string& method, nlohmann::json params, bool inPage = true);
    void send(const nlohmann::json& message);
    nlohmann::json receive();

    pid_t pid = -1;
    int toBrowser = -1;
    int fromBrowser = -1;
    std::string profile;
    std::string pending;
    std::string sessionId;
    int nextId = 1;
    int loadsSeen = 0;
};

}  // namespace qlntest
