// A stand-in server on loopback that plays one scripted conversation with
// the client: for the client's side of situations that the real server only
// reaches with drives and discs in a given state (a refused disc, a job to
// cancel, a connection that breaks mid-upload, a streamed image).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qlntest {

class Peer {
public:
    explicit Peer(int fd) : fd(fd) {}
    // The client's next line; throws at the end of the connection or after 20 seconds.
    std::string line();
    // Reads the next line and throws unless it is the expected one.
    void expect(const std::string& expected);
    std::string bytes(size_t count);
    void send(const std::string& line);
    void sendRaw(const std::string& data);
    // Reads the "QlnP" request and greets like the real server.
    void greet(const std::vector<std::string>& features = {"audioCDSupport", "mp3", "ogg"});
    // Answers "OK " to every line until one starts with prefix, which is returned unanswered.
    // Upload commands take their bytes with them.
    std::string okUntil(const std::string& prefix);
    // Throws unless the client ends the connection without sending more.
    void expectClosed();
    void close();

    std::vector<std::string> received;  // every line the client sent
    std::string uploaded;                // the bytes after putFile, putFileContinue and putTrack lines

private:
    // Appends what the client sends next; throws with silent after 20 seconds without data, or with closed at the end.
    void receive(const char* silent, const char* closed);

    int fd;
    std::string pending;
};

class ScriptedServer {
public:
    // The connections after the first one get what page makes of their request, as an HTTP answer.
    explicit ScriptedServer(std::function<void(Peer&)> script, std::function<std::string(const std::string&)> page = {});
    ~ScriptedServer();
    int port() const { return port_; }
    // Waits for the script's end; "" when every expectation held, else what went wrong.
    std::string finish();
    // What the client sent, once the script has ended.
    const Peer& peer() const { return *peer_; }

private:
    int listener = -1;
    int port_ = 0;
    std::string failure;
    std::unique_ptr<Peer> peer_;
    std::thread thread, pages;
};

}  // namespace qlntest
