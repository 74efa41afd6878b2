/*
 * Turns SIGINT and SIGTERM into a count and a byte in a pipe that a poll loop can watch; install
 * has to come first, since fd gives -1 until the pipe exists.
 */
#include "client/Interrupt.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qlnburn::interrupt {
namespace {

volatile sig_atomic_t received = 0;
sig_atomic_t taken = 0;
int wakeup[2] = {-1, -1};

void handle(int) {
    received = received + 1;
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

bool pending() { return received != taken; }

void take() {
    char bytes[16];
    // Emptying the pipe before catching up the count means that a signal landing in between still
    // leaves its byte to wake poll.
    while (read(wakeup[0], bytes, sizeof bytes) > 0) {
    }
    taken = received;
}

}  // namespace qlnburn::interrupt
