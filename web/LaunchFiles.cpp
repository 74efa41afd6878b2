#include "web/LaunchFiles.h"

#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "web/Escape.h"

#include <chrono>
#include <thread>

namespace {

// Launch-file arguments wait this long for their launch, and a later
// launch of the same host takes them within the longer time.
constexpr auto kArgumentsHeld = std::chrono::seconds(10);
constexpr auto kArgumentsValid = std::chrono::seconds(20);

// The pending arguments of a launch file and who left them.
struct ArgumentSlot {
    Mutex mutex;
    String text GUARDED_BY(mutex);
    String host GUARDED_BY(mutex);
    std::chrono::steady_clock::time_point left GUARDED_BY(mutex);
};
ArgumentSlot& argumentSlot() {
    // Never destroyed: a request's thread may still use it while exit() runs.
    static ArgumentSlot* slot = new ArgumentSlot;
    return *slot;
}

std::optional<String> argumentsFor(const String& host) {
    ArgumentSlot& slot = argumentSlot();
    MutexGuard guard(slot.mutex);
    if (slot.text.isEmpty() || !(slot.host == host) || std::chrono::steady_clock::now() - slot.left >= kArgumentsValid)
        return std::nullopt;
    return slot.text;
}

}  // namespace

void rememberArguments(const String& host, const String& uri) {
    int at = uri.indexOf(".jnlp?");
    if (at < 0) return;
    String arguments = uri.substring(at + 6);
    String text;
    for (int from = 0; from <= arguments.length();) {
        int end = arguments.indexOf('&', from);
        if (end < 0) end = arguments.length();
        text.append("<argument>").append(xmlEscape(arguments.substring(from, end).view())).append("</argument>\n\t\t");
        from = end + 1;
    }
    ArgumentSlot& slot = argumentSlot();
    for (;;) {
        std::chrono::steady_clock::time_point until;
        {
            MutexGuard guard(slot.mutex);
            if (slot.text.isEmpty() || std::chrono::steady_clock::now() - slot.left > kArgumentsHeld) {
                slot.text = std::move(text);
                slot.host = host;
                slot.left = std::chrono::steady_clock::now();
                return;
            }
            until = slot.left + kArgumentsHeld + std::chrono::milliseconds(1);
        }
        std::this_thread::sleep_until(until);
    }
}

void insertArguments(String& text, const String& host) {
    if (std::optional<String> arguments = argumentsFor(host)) {
        if (int at = text.indexOf("<argument>"); at >= 0) {
            text = text.substring(0, at) + *arguments + text.substring(at);
            theLog().log(1, "Insert args: " + *arguments);
        }
    }
}
