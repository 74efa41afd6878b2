/*
 * Plays the server's side of a line protocol on a loopback socket. The constructor is already
 * listening when it starts its thread, so port() can be used as soon as the object exists. That
 * thread hands the first connection to the script as a Peer, while later connections go to a
 * second thread that answers with pages. Lines and counted bytes are taken from one shared buffer,
 * so a script can alternate between them. An exception from the script becomes the text that
 * finish() returns once the thread has ended.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qlntest {

void Peer::receive(const char* silent, const char* closed) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) throw std::runtime_error(silent);
    char data[65536];
    ssize_t count = read(fd, data, sizeof data);
    // Zero is the end of the stream and a negative count a read error; both are reported with the
    // same text.
    if (count <= 0) throw std::runtime_error(closed);
    pending.append(data, count);
}

std::string Peer::line() {
    for (;;) {
        // One read may bring part of a line or several at once, so what follows the newline stays
        // in pending for the next line() or bytes().
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Recorded before any check, so expectClosed() can quote the unexpected line with
            // back().
            received.push_back(text);
            return text;
        }
        receive("the client sent nothing more", "the client closed the connection");
    }
}

void Peer::expect(const std::string& expected) {
    std::string got = line();
    if (got != expected) throw std::runtime_error("expected <" + expected + "> but the client sent <" + got + ">");
}

std::string Peer::bytes(size_t count) {
    while (pending.size() < count) receive("the client sent too few bytes", "the client closed the connection within the data");
    std::string result = pending.substr(0, count);
    pending.erase(0, count);
    return result;
}

void Peer::send(const std::string& line) { sendRaw(line + "\n"); }

void Peer::sendRaw(const std::string& data) {
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end the
    // test program. A partial send counts as a failure too.
    if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("the client is gone");
}

void Peer::greet(const std::vector<std::string>& features) {
    // line() removes only the newline, so the carriage return is part of the expected text, and
    // the blank line that ends the request is a lone "\r".
    expect("QlnP / HTTP/1.0\r");
    expect("\r");
    send("INFO Quillon Pro 2.6.91b");
    for (const std::string& feature : features) send("HINT " + feature);
    send("INFO Welcome.");
    send("OK connected");
}

std::string Peer::okUntil(const std::string& prefix) {
    for (;;) {
        std::string got = line();
        if (got.starts_with(prefix)) return got;
        size_t size = 0;
        // The skipped %*s does not count as a conversion, so 1 means that the size was read. A
        // space in a scanf format also matches nothing, so only the starts_with test keeps
        // "putFileStart 12" from being taken as an upload of 12 bytes.
        if (std::sscanf(got.c_str(), "putFileContinue %zu", &size) == 1 || std::sscanf(got.c_str(), "putTrack %*s %zu", &size) == 1 ||
            (got.starts_with("putFile ") && std::sscanf(got.c_str(), "putFile %*s %zu", &size) == 1))
            uploaded += bytes(size);
        send("OK ");
    }
}

void Peer::expectClosed() {
    try {
        line();
    } catch (const std::runtime_error& error) {
        // The text must stay the same as the one line() passes to receive(). A timeout carries
        // another text and is thrown on.
        if (std::string(error.what()) == "the client closed the connection") return;
        throw;
    }
    throw std::runtime_error("the client sent <" + received.back() + "> instead of closing");
}

void Peer::close() {
    if (fd >= 0) ::close(fd);
    // Makes a second call do nothing, as when a script closes the connection itself and the
    // server's thread closes it again.
    fd = -1;
}

namespace {
void answerPages(int listener, const std::function<std::string(const std::string&)>& page) {
    // The loop ends when accept fails, which the destructor brings about by shutting the listener
    // down. The answer has no length, so closing fd is what marks its end.
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0; close(fd)) {
        std::string request;
        char data[4096];
        for (ssize_t count; request.find("\r\n\r\n") == std::string::npos && (count = read(fd, data, sizeof data)) > 0;)
            request.append(data, count);
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page(request);
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}
}  // namespace

ScriptedServer::ScriptedServer(std::function<void(Peer&)> script, std::function<std::string(const std::string&)> page) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
        throw std::runtime_error("cannot listen");
    // The port was left at 0, so the system picked a free one, and getsockname tells which.
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread = std::thread([this, script = std::move(script), page = std::move(page)] {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) {
            failure = "the client did not connect";
            return;
        }
        peer_ = std::make_unique<Peer>(accept(listener, nullptr, nullptr));
        // Started only after the first accept, so that the page thread cannot take the connection
        // meant for the script.
        if (page) pages = std::thread([this, page] { answerPages(listener, page); });
        try {
            script(*peer_);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Also reached after a failed script, so the client sees the connection end instead of
        // waiting for an answer.
        peer_->close();
    });
}

std::string ScriptedServer::finish() {
    // The join comes before failure is read because the thread writes it. The joinable test lets
    // the destructor call this again after a test has.
    if (thread.joinable()) thread.join();
    return failure;
}

ScriptedServer::~ScriptedServer() {
    // Must come first: the script's thread is the one that assigns pages, so pages can be examined
    // only after it has ended.
    finish();
    // Wakes the accept of the page thread.
    shutdown(listener, SHUT_RDWR);
    if (pages.joinable()) pages.join();
    ::close(listener);
}

}  // namespace qlntest
