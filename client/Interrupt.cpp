#include "client/Interrupt.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qlnburn::interrupt {
namespace {

volatile sig_atomic_t signals = 0;
int wakeup[2] = {-1, -1};

void handle(int) {
    signals = signals + 1;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(wakeup[1], &byte, 1);
}

}  // namespace

void install() {
    if (wakeup[0] < 0 && pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action{};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int fd() { return wakeup[0]; }

void drain() {
    char bytes[16];
    while (read(wakeup[0], bytes, sizeof bytes) > 0) {
    }
}

int count() { return signals; }

}  // namespace qlnburn::interrupt
