// The burn page's HTTP API as a browser's script speaks it: a session cookie,
// its token and the page's origin on every request.
#pragma once

#include "WebClient.h"

#include <string>

namespace qlntest {

// The raw text of a JSON member: a string without its quotes, a number or a
// word; empty when the member is missing.
inline std::string jsonField(const std::string& json, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}]", at) - at);
}

class BurnPage {
public:
    explicit BurnPage(const Daemon& daemon) : port(daemon.port()) {}

    std::string head(const std::string& method, const std::string& uri, size_t bodyLength, const std::string& headers = "") const {
        std::string text = method + " " + uri + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        if (!origin.empty()) text += "Origin: " + origin + "\r\n";
        if (!cookie.empty()) text += "Cookie: theme=dark; qlnsession=" + cookie + "\r\n";
        if (!token.empty()) text += "X-Quillon-Token: " + token + "\r\n";
        return text + headers + "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
    }
    Answer call(const std::string& method, const std::string& uri, const std::string& body = "", const std::string& headers = "") const {
        return request(port, head(method, "/burn/api/" + uri, body.size(), headers) + body);
    }
    // Logs in (user "" for anonymous use) and keeps the cookie and token.
    Answer login(const std::string& user, const std::string& password) {
        Answer answer = call("POST", "login", "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}");
        size_t at = answer.head.find("Set-Cookie: qlnsession=");
        if (at != std::string::npos) {
            at += std::string("Set-Cookie: qlnsession=").size();
            cookie = answer.head.substr(at, answer.head.find(';', at) - at);
        }
        token = jsonField(answer.body, "token");
        return answer;
    }

    int port;
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::string cookie, token;
};

inline int statusOf(const Answer& answer) {
    std::string line = answer.statusLine();
    return line.size() > 12 ? std::stoi(line.substr(9, 3)) : 0;
}

}  // namespace qlntest

namespace qlntest {

// The page's event stream, read event by event.
class EventStream {
public:
    explicit EventStream(const BurnPage& page, const std::string& lastEventId = "") : client(page.port, false) {
        client.sendRaw(page.head("GET", "/burn/api/events", 0, lastEventId.empty() ? "" : "Last-Event-ID: " + lastEventId + "\r\n"));
    }
    // The data of the next event; nothing once the stream has ended.
    std::optional<std::string> next() {
        while (std::optional<std::string> line = client.readLine(30000)) {
            if (line->starts_with("id: ")) lastId = line->substr(4);
            if (line->starts_with("data: ")) return line->substr(6);
        }
        return std::nullopt;
    }
    // The events up to and including the first that holds the text (all when none does).
    std::vector<std::string> until(const std::string& text) {
        std::vector<std::string> events;
        while (std::optional<std::string> event = next()) {
            events.push_back(*event);
            if (event->find(text) != std::string::npos) break;
        }
        return events;
    }

    Client client;
    std::string lastId;
};

}  // namespace qlntest
