/*
 * Starts the client binary as a child process and drives it from the test by polling. The
 * constructor forks and keeps the reading ends; collect() is the one reader, which appends to
 * result and sets a finished stream's descriptor to -1. waitForOutput() and wait() both loop over
 * collect(), so output is drained while they wait and a talkative client does not block on a full
 * pipe.
 */
#include "ClientProcess.h"

#include "tools/fixture/ChildProgram.h"
#include "tools/fixture/DaemonFixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qlntest {

ClientProcess::ClientProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                             bool terminal) {
    std::vector<std::string> words = {binDir() + "/qlnburn"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Built before the fork, so that the child has little more to do than arrange its descriptors
    // and exec.
    ChildProgram program(words, environment, [](const std::string& name) { return name.starts_with("QLNBURN_"); });
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!terminal && (pipe(out) != 0 || pipe(err) != 0)) throw std::runtime_error("pipe failed");
    pid = terminal ? forkpty(&outFd, nullptr, nullptr, nullptr) : fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!terminal) {
            int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        program.exec();
    }
    if (!terminal) {
        close(out[1]);
        close(err[1]);
        outFd = out[0];
        errFd = err[0];
    }
}

ClientProcess::~ClientProcess() {
    if (pid > 0) {
        // Reached when a test leaves before wait(), as after a failed ASSERT; waitpid() then reaps
        // the killed child so that no zombie stays.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

bool ClientProcess::collect(int timeoutMilliseconds) {
    pollfd streams[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // poll() skips a negative descriptor, so a finished stream, or the error stream of a terminal,
    // needs no case of its own.
    if (poll(streams, 2, timeoutMilliseconds) <= 0) return false;
    char data[65536];
    for (int i = 0; i < 2; ++i) {
        if (!streams[i].revents) continue;
        ssize_t count = read(streams[i].fd, data, sizeof data);
        if (count > 0) {
            (i == 0 ? result.out : result.err).append(data, count);
        } else {
            // End of this stream (a terminal reports EIO once the child is gone).
            close(streams[i].fd);
            (i == 0 ? outFd : errFd) = -1;
        }
    }
    return true;
}

bool ClientProcess::waitForOutput(const std::string& text, int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (result.out.find(text) == std::string::npos && result.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || (outFd < 0 && errFd < 0)) return false;
        collect(50);
    }
    return true;
}

void ClientProcess::type(const std::string& text) {
    if (write(outFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("typing failed");
}

void ClientProcess::signal(int number) { kill(pid, number); }

ClientResult ClientProcess::wait(int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        collect(20);
    }
    // The child is reaped and its number may be reused; -1 keeps the destructor from killing a
    // stranger.
    pid = -1;
    // Output may still sit in the pipes after the end; 200 ms of silence also ends the loop if
    // another process holds a stream open.
    while ((outFd >= 0 || errFd >= 0) && collect(200)) {
    }
    // A client killed at the time-out gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ClientResult runClient(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
    return ClientProcess(arguments, environment).wait();
}

}  // namespace qlntest
