// The web front end against nginx serving the same files on loopback, side
// by side in interleaved rounds: status pages built per second with 16
// clients (nginx sends a copy of the page the daemon built, as a static
// file), and the throughput of a 1 MB static file.
#include "tools/fixture/DaemonFixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qlntest;
using Clock = std::chrono::steady_clock;

namespace {

// Kept odd so that median() returns a measured value, not one of two middle ones. The headings
// printed in main spell out 5 rounds and 16 clients, so they have to change along with these
// constants.
constexpr int kRounds = 5;
constexpr int kClients = 16;
constexpr size_t kBigFile = 1024 * 1024;

// A fresh connection that has sent one GET of uri.
int sendGet(int port, const std::string& uri) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect failed");
    std::string request = "GET " + uri + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        throw std::runtime_error("send failed");
    return fd;
}

// One GET on a fresh connection; the bytes of the whole answer.
size_t fetch(int port, const std::string& uri) {
    int fd = sendGet(port, uri);
    size_t total = 0;
    static thread_local std::vector<char> buffer(256 * 1024);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        if (total == 0 && std::string_view(buffer.data(), 12) != "HTTP/1.0 200" && std::string_view(buffer.data(), 12) != "HTTP/1.1 200")
            throw std::runtime_error("not 200 for " + uri);
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

// The body of one GET's answer.
std::string body(int port, const std::string& uri) {
    int fd = sendGet(port, uri);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    size_t start = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.0 200") || start == std::string::npos) throw std::runtime_error("not 200 for " + uri);
    return answer.substr(start + 4);
}

// The CPU seconds a process and its children have used so far: user and
// system time of the process itself (all its threads) and of its living
// child processes (nginx's workers).
double cpuSeconds(pid_t pid) {
    auto of = [](const std::string& stat) {
        std::string text = readFile(stat);
        size_t end = text.rfind(')');
        if (end == std::string::npos) return std::pair<double, pid_t>{0, 0};
        std::istringstream fields(text.substr(end + 2));
        std::string state;
        pid_t parent = 0;
        long long skip, user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> user >> system;
        return std::pair<double, pid_t>{static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK)), parent};
    };
    double total = of("/proc/" + std::to_string(pid) + "/stat").first;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(pid)) continue;
        auto [seconds, parent] = of(entry.path().string() + "/stat");
        if (parent == pid) total += seconds;
    }
    return total;
}

// Requests per second and bytes per second of clients fetching uri count times each.
std::pair<double, double> load(int port, const std::string& uri, int clients, int count) {
    std::atomic<size_t> bytes{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < count; ++i) bytes += fetch(port, uri);
        });
    // Joining comes before the clock is read and before the locals captured by reference go away.
    for (std::thread& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With 16 clients and a count of 200 this is 3200 requests divided by the elapsed seconds.
    return {clients * count / seconds, static_cast<double>(bytes) / seconds};
}

// nginx with a private configuration on a loopback port, serving root.
class Nginx {
public:
    explicit Nginx(const std::string& root) : dir("qln-nginx"), port_(freePort()) {
        std::string config = std::string(::geteuid() == 0 ? "user root root;\n" : "") +
                             "worker_processes auto;\npid " + dir.path() + "/nginx.pid;\nerror_log " + dir.path() +
                             "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log " + dir.path() +
                             "/access.log;\n  client_body_temp_path " + dir.path() + ";\n  proxy_temp_path " + dir.path() +
                             ";\n  fastcgi_temp_path " + dir.path() + ";\n  uwsgi_temp_path " + dir.path() +
                             ";\n  scgi_temp_path " + dir.path() + ";\n  sendfile on;\n  server {\n    listen 127.0.0.1:" +
                             std::to_string(port_) + ";\n    root " + root + ";\n  }\n}\n";
        writeFile(dir.path() + "/nginx.conf", config);
        pid = fork();
        if (pid == 0) {
            execlp("nginx", "nginx", "-p", dir.path().c_str(), "-c", (dir.path() + "/nginx.conf").c_str(), "-g",
                   "daemon off;", static_cast<char*>(nullptr));
            _exit(127);
        }
        // nginx listens once it answers.
        for (int attempt = 0;; ++attempt) {
            try {
                fetch(port_, "/default.css");
                return;
            } catch (const std::runtime_error&) {
                if (attempt > 500) throw std::runtime_error("nginx does not answer; see " + dir.path() + "/error.log");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~Nginx() {
        ::kill(pid, SIGQUIT);
        ::waitpid(pid, nullptr, 0);
    }
    int port() const { return port_; }
    pid_t process() const { return pid; }

private:
    // Declared first because members are initialized in this order and the configuration needs
    // both the directory and the port.
    TempDir dir;
    int port_;
    pid_t pid = -1;
};

// Takes a copy, so sorting leaves the caller's rounds in order; values must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The scale of tools/run-benchmarks: 1 is the full run, 0.1 a quick one.
    double scale = argc > 1 ? atof(argv[1]) : 1;
    int count = std::max(5, static_cast<int>(200 * scale));
    Daemon daemon(DaemonOptions{.settings = {{"logLevel", "1"}, {"maxOpenConnections", "10000"}}});
    std::filesystem::copy(QLN_SOURCE_DIR "/share/http", daemon.dir("http"), std::filesystem::copy_options::recursive);
    writeFile(daemon.dir("http") + "/big.bin", std::string(kBigFile, 'q'));
    // nginx's tree is the same but for the status page: the one the daemon builds, as a file.
    TempDir nginxRoot("qln-nginx-root");
    std::filesystem::copy(daemon.dir("http"), nginxRoot.path(), std::filesystem::copy_options::recursive);
    writeFile(nginxRoot.path() + "/status.html", body(daemon.port(), "/status.html"));
    Nginx nginx(nginxRoot.path());

    std::vector<double> pages, pageLimit, file, fileLimit, pageCpu, pageCpuLimit;
    double pagesPerRound = static_cast<double>(kClients) * count;
    for (int round = 0; round < kRounds; ++round) {
        double before = cpuSeconds(daemon.pid());
        pages.push_back(load(daemon.port(), "/status.html", kClients, count).first);
        pageCpu.push_back((cpuSeconds(daemon.pid()) - before) / pagesPerRound);
        before = cpuSeconds(nginx.process());
        pageLimit.push_back(load(nginx.port(), "/status.html", kClients, count).first);
        pageCpuLimit.push_back((cpuSeconds(nginx.process()) - before) / pagesPerRound);
        file.push_back(load(daemon.port(), "/big.bin", 1, count).second / kBigFile);
        fileLimit.push_back(load(nginx.port(), "/big.bin", 1, count).second / kBigFile);
    }
    printf("%-44s %12s %12s %8s\n", "median of 5 interleaved rounds", "Quillon", "nginx", "ratio");
    printf("%-44s %10.0f/s %10.0f/s %7.2fx\n", "status page, 16 clients (nginx: a copy)", median(pages),
           median(pageLimit), median(pages) / median(pageLimit));
    printf("%-44s %8.0f us   %8.0f us   %7.2fx\n", "  server CPU per status page", median(pageCpu) * 1e6,
           median(pageCpuLimit) * 1e6, median(pageCpuLimit) / median(pageCpu));
    printf("%-44s %8.0f MB/s %8.0f MB/s %7.2fx\n", "1 MB static file, one client", median(file), median(fileLimit),
           median(file) / median(fileLimit));
    return 0;
}
