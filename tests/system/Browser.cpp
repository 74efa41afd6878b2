/*
 * Starts Chromium as a child process and exchanges JSON messages with it over two pipes. Each page
 * operation goes out as a numbered command, and the code then reads messages until the answer with
 * that number arrives. Page load events come in on the same stream and are counted as they are
 * read, which is how the loading methods know that a page is done. A browser that stays silent too
 * long or closes its pipe ends the operation with an exception.
 */
#include "Browser.h"

#include "tools/fixture/Files.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlntest {

namespace {
// A page of this server loads in well under a second; this only ends a hung browser.
constexpr int kAnswerMilliseconds = 30000;

// Whether the process ends within the time, without reaping it.
bool exitsWithin(pid_t pid, int milliseconds) {
    // The descriptor becomes readable when the process ends. The process stays a zombie, so the
    // caller's waitpid still finds it.
    int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return false;
    pollfd ended{process, POLLIN, 0};
    bool exited = poll(&ended, 1, milliseconds) > 0;
    close(process);
    return exited;
}

// Each character adds 6 bits, and a byte is taken off the top once 8 are there. For "TW" the
// values 19 and 22 give 12 bits, 0x4D6; the upper 8 are 0x4D, "M", and 4 bits wait for the next
// character. Padding and line breaks aren't in the alphabet and are skipped.
std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = alphabet.find(c);
        if (value == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}
}  // namespace

Browser::Browser() : profile(makeTempDir("qln-browser")) {
    // Chromium reads commands on descriptor 3 and answers on 4, each message ended by a NUL.
    int commands[2], answers[2];
    // Close-on-exec keeps the original pipe ends out of Chromium; the copies that dup2 puts on 3
    // and 4 don't inherit the flag and stay open.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
        // Moved out of the way first: a pipe end may already sit on 3 or 4.
        int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
        dup2(in, 3);
        dup2(out, 4);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string dataDir = "--user-data-dir=" + profile;
        execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-extensions", "--disable-background-networking", "--remote-debugging-pipe",
               "--window-size=1000,1400", dataDir.c_str(), static_cast<char*>(nullptr));
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(127);
    }
    // The parent must drop its copy of the answering end, or reading would never report end of
    // file after the browser dies.
    close(commands[0]);
    close(answers[1]);
    toBrowser = commands[1];
    fromBrowser = answers[0];
    // These two calls go to the browser itself, since there is no page session to name until the
    // second one returns its id.
    std::string target = call("Target.createTarget", {{"url", "about:blank"}}, false)["targetId"];
    sessionId = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false)["sessionId"];
    // Without this the browser sends no load events, and open would wait in vain.
    call("Page.enable", nlohmann::json::object());
}

Browser::~Browser() {
    // Asked to close, the browser ends its page processes and writes its
    // profile before it exits; a signal would leave them writing into the
    // profile while it is removed.
    bool asked = false;
    if (pid > 0 && toBrowser >= 0) {
        try {
            send({{"id", nextId++}, {"method", "Browser.close"}});
            asked = true;
        } catch (const std::exception&) {
        }
    }
    if (toBrowser >= 0) close(toBrowser);
    if (fromBrowser >= 0) close(fromBrowser);
    if (pid > 0) {
        // Waiting for the exit comes before waitpid, so the pid can't have been reused when the
        // signal is sent. The profile is removed only once the process has been reaped.
        if (!asked || !exitsWithin(pid, kAnswerMilliseconds)) kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    removeTree(profile);
}

void Browser::open(const std::string& url) {
    // Taken before navigating, because the load event may already pass while call is still reading
    // for its answer. Taken afterwards, it would include that load and the loop would wait for
    // another.
    int before = loadsSeen;
    call("Page.navigate", {{"url", url}});
    while (loadsSeen == before) receive();
}

nlohmann::json Browser::evaluate(const std::string& script) {
    // Asks for the result itself as JSON and not a handle to an object in the page. A script
    // without a value, such as one giving undefined, yields null.
    nlohmann::json result = call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}});
    if (result.contains("exceptionDetails")) throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    return result["result"].value("value", nlohmann::json());
}

void Browser::evaluateAndWaitForLoad(const std::string& script) {
    // Read before the script runs, for the same reason as in open.
    int before = loadsSeen;
    evaluate(script);
    while (loadsSeen == before) receive();
}

void Browser::screenshot(const std::string& path) {
    std::string data = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}})["data"];
    std::ofstream(path, std::ios::binary) << decodeBase64(data);
}

void Browser::setScreen(int width, int height, bool mobile) {
    // With a scale factor of 1, one CSS pixel is one pixel of a screenshot.
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
}

void Browser::setLanguages(const std::string& acceptLanguage) {
    call("Network.enable", nlohmann::json::object());
    call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Language", acceptLanguage}}}});
}

// Events carry no id and count as 0, which matches no command because the numbers start at 1. They
// are dropped here, but receive has already counted the loads among them. The time limit applies
// to each message, not to the whole call.
nlohmann::json Browser::call(const std::string& method, nlohmann::json params, bool inPage) {
    int id = nextId++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (inPage) message["sessionId"] = sessionId;
    send(message);
    for (;;) {
        nlohmann::json answer = receive();
        if (answer.value("id", 0) != id) continue;
        if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer["result"];
    }
}

void Browser::send(const nlohmann::json& message) {
    // The dump escapes control characters, so the NUL added here is the only one in the message
    // and ends it unmistakably.
    std::string text = message.dump();
    text.push_back('\0');
    // A pipe may take only part of a long message, so the rest is written from where it stopped.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(toBrowser, text.data() + done, text.size() - done);
        if (n <= 0) throw std::runtime_error("the browser is gone");
        done += static_cast<size_t>(n);
    }
}

// The next message; page loads are counted as they pass.
nlohmann::json Browser::receive() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
    for (;;) {
        // One read may bring several messages or a piece of one. Complete ones are handed out
        // first, without polling, and the remainder stays in pending for the next call.
        if (size_t end = pending.find('\0'); end != std::string::npos) {
            nlohmann::json message = nlohmann::json::parse(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (message.value("method", "") == "Page.loadEventFired") ++loadsSeen;
            return message;
        }
        // The remaining time is worked out anew each round, so a message trickling in piece by
        // piece can't extend the deadline.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd ready{fromBrowser, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, left) <= 0) throw std::runtime_error("the browser did not answer");
        char buffer[65536];
        ssize_t n = read(fromBrowser, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the browser is gone");
        pending.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace qlntest
