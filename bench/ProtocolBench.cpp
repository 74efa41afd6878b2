// Command round trips through one connection and connections greeted per
// second: the daemon against a minimal echo server, side by side in one run.
#include "DaemonFixture.h"
#include "EchoServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace qlntest;
using Clock = std::chrono::steady_clock;

namespace {
double perSecond(int count, const std::function<void()>& once) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) once();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double roundTrips(int port, bool qlnp, int count) {
    Client client(port, qlnp);
    client.greeting();
    return perSecond(count, [&] { client.reply("noop"); });
}

double greetings(int port, bool qlnp, int count) {
    return perSecond(count, [&] {
        Client client(port, qlnp);
        client.greeting();
    });
}

void report(const char* what, double daemon, double limit) {
    printf("%-34s %12.0f/s %12.0f/s %8.2fx\n", what, daemon, limit, daemon / limit);
}
}  // namespace

int main(int argc, char** argv) {
    int scale = argc > 1 ? atoi(argv[1]) : 1;
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}, {"logLevel", "1"}, {"maxOpenConnections", "10000"}}});
    EchoServer echo;
    printf("%-34s %14s %14s %9s\n", "", "Quillon", "echo (limit)", "ratio");
    report("noop round trips, one connection", roundTrips(daemon.port(), true, 20000 * scale),
           roundTrips(echo.port(), false, 20000 * scale));
    report("connections greeted", greetings(daemon.port(), true, 2000 * scale), greetings(echo.port(), false, 2000 * scale));
    return 0;
}
