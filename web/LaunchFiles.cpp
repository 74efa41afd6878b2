#include "web/LaunchFiles.h"

#include "foundation/Log.h"
#include "web/Escape.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Launch-file arguments wait this long for their launch, and a later
// launch of the same host takes them within the longer time.
constexpr auto kArgumentsHeld = std::chrono::seconds(10);
constexpr auto kArgumentsValid = std::chrono::seconds(20);

// The pending arguments of a launch file and who left them.
struct ArgumentSlot {
    std::mutex mutex;
    String text;
    String host;
    std::chrono::steady_clock::time_point left;
};
ArgumentSlot& argumentSlot() {
    // Never destroyed: a request's thread may still use it while exit() runs.
    static ArgumentSlot* slot = new ArgumentSlot;
    return *slot;
}

std::optional<String> argumentsFor(const String& host) {
    ArgumentSlot& slot = argumentSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.text.isEmpty() || !(slot.host == host) || std::chrono::steady_clock::now() - slot.left >= kArgumentsValid)
        return std::nullopt;
    return slot.text;
}

}  // namespace

void rememberArguments(const String& host, const String& uri) {
    int at = uri.indexOf(".jnlp?");
    if (at < 0) return;
    String arguments = uri.substring(at + 6);
    ArgumentSlot& slot = argumentSlot();
    std::unique_lock lock(slot.mutex);
    while (!slot.text.isEmpty() && std::chrono::steady_clock::now() - slot.left <= kArgumentsHeld) {
        auto until = slot.left + kArgumentsHeld + std::chrono::milliseconds(1);
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
    }
    slot.text = String();
    for (int from = 0; from <= arguments.length();) {
        int end = arguments.indexOf('&', from);
        if (end < 0) end = arguments.length();
        slot.text.append("<argument>").append(xmlEscape(arguments.substring(from, end).view())).append("</argument>\n\t\t");
        from = end + 1;
    }
    slot.host = host;
    slot.left = std::chrono::steady_clock::now();
}

void insertArguments(String& text, const String& host) {
    if (std::optional<String> arguments = argumentsFor(host)) {
        if (int at = text.indexOf("<argument>"); at >= 0) {
            text = text.substring(0, at) + *arguments + text.substring(at);
            theLog().log(1, "Insert args: " + *arguments);
        }
    }
}
