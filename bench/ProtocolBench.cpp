// Command round trips through one connection and connections greeted per
// second: the daemon against a minimal echo server, in interleaved rounds.
#include "Compare.h"
#include "EchoServer.h"
#include "tools/fixture/DaemonFixture.h"

#include <cstdio>
#include <string>

using namespace qlntest;

namespace {
// Connecting and reading the greeting happen before the clock starts, so the seconds cover the
// commands alone.
double roundTrips(int port, bool qlnp, int count) {
    Client client(port, qlnp);
    client.greeting();
    return bench::timed([&] {
        // Each noop waits for its reply before the next is sent, so nothing is pipelined.
        for (int i = 0; i < count; ++i) client.reply("noop");
    });
}

// Here setup belongs to the measurement: each client is made, greeted and destroyed within its own
// turn of the timed loop.
double greetings(int port, bool qlnp, int count) {
    return bench::timed([&] {
        for (int i = 0; i < count; ++i) {
            Client client(port, qlnp);
            client.greeting();
        }
    });
}
}  // namespace

int main(int argc, char** argv) {
    double scale = bench::scaleArgument(argc, argv, 1, 1, "bench_protocol [scale]");
    // The casts drop fractions; a scale of 0.25 gives 5000 trips and 500 connections.
    int trips = static_cast<int>(20000 * scale), connections = static_cast<int>(2000 * scale);
    Daemon daemon(DaemonOptions{.settings = {{"anonymousUse", "on"}, {"logLevel", "1"}, {"maxOpenConnections", "10000"}}});
    EchoServer echo;
    printf("scale %g, median of %d interleaved rounds\n", scale, bench::kRounds);
    bench::printHead("echo (limit)");
    // The count given to the row must equal the one both lambdas run, since the rate is worked out
    // from it; the daemon's lambda comes first, the limit's second.
    bench::printRow("noop round trips, one connection", trips, "/s",
                    bench::measurePair(bench::kRounds, [&] { return roundTrips(daemon.port(), true, trips); },
                                       [&] { return roundTrips(echo.port(), false, trips); }));
    bench::printRow("connections greeted", connections, "/s",
                    bench::measurePair(bench::kRounds, [&] { return greetings(daemon.port(), true, connections); },
                                       [&] { return greetings(echo.port(), false, connections); }));
    return 0;
}
