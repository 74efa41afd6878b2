// Plain HTTP requests to the real daemon's port, and the shipped web pages
// for its web directory.
#pragma once

#include "tools/fixture/DaemonFixture.h"

#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace qlntest {

struct Answer {
    std::string head;
    std::string body;
    bool has(const std::string& text) const { return (head + "\r\n\r\n" + body).find(text) != std::string::npos; }
    std::string statusLine() const { return head.substr(0, head.find("\r\n")); }
};

// Sends the raw request and reads the answer until the server closes.
inline Answer request(int port, const std::string& raw) {
    Client client(port, false);
    client.sendRaw(raw);
    std::string text;
    char buffer[4096];
    for (pollfd watched{client.fd(), POLLIN, 0}; ::poll(&watched, 1, 10000) > 0;) {
        ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    size_t split = text.find("\r\n\r\n");
    if (split == std::string::npos) return {text, ""};
    return {text.substr(0, split), text.substr(split + 4)};
}

inline Answer get(int port, const std::string& uri, const std::string& headers = "") {
    return request(port, "GET " + uri + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

// A form as a browser sends it; the body is sent as it is given.
inline Answer post(int port, const std::string& uri, const std::string& body, const std::string& headers = "") {
    return request(port, "POST " + uri + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + headers +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The hidden token of an editor page's form; empty when it has none.
inline std::string formTokenOf(const Answer& page) {
    const std::string field = "name=\"formToken\" value=\"";
    size_t at = page.body.find(field);
    if (at == std::string::npos) return "";
    at += field.size();
    return page.body.substr(at, page.body.find('"', at) - at);
}

// A settings form sent from the editor's page, as a person saves it: the
// page is fetched first and its token goes with the fields.
inline Answer editorPost(int port, const std::string& uri, const std::string& body, const std::string& headers = "") {
    return post(port, uri, body + "&formToken=" + formTokenOf(get(port, uri)), headers);
}

inline void copyWebPages(const Daemon& daemon) {
    std::filesystem::copy(QLN_TEST_SOURCE_DIR "/share/http", daemon.dir("http"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace qlntest
