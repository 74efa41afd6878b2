/*
 * Checks the delays that recordFailure returns for repeated failed logins, per address, and the
 * bound on the addresses it remembers. The tests pass in the time themselves, so long quiet spells
 * cost no waiting.
 */
#include "daemon/LoginFailures.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(LoginFailureCount, DoublesPerAddressUpToItsCapAndForgetsAQuietAddress) {
    LoginFailures failures;
    steady_clock::time_point now{};
    const milliseconds base(1000);
    std::vector<long long> delays;
    for (int n = 0; n < 6; ++n) delays.push_back(failures.recordFailure("10.0.0.1", base, now += seconds(1)).count());
    EXPECT_EQ(delays, (std::vector<long long>{1000, 2000, 4000, 8000, 8000, 8000}));
    // Another address starts afresh.
    EXPECT_EQ(failures.recordFailure("10.0.0.2", base, now).count(), 1000);
    // Quiet for exactly kForgetAfter is not yet forgotten.
    EXPECT_EQ(failures.recordFailure("10.0.0.1", base, now + LoginFailures::kForgetAfter).count(), 8000);
    // The last failure was recorded at now + kForgetAfter, so this leaves a quiet time of
    // kForgetAfter plus one second.
    now += LoginFailures::kForgetAfter * 2 + seconds(1);
    EXPECT_EQ(failures.recordFailure("10.0.0.1", base, now).count(), 1000);
}

TEST(LoginFailureCount, ManyAddressesNeverGrowTheTableBeyondItsBound) {
    LoginFailures failures;
    steady_clock::time_point now{};
    // The <= makes one address more than kMaxPeers.
    for (size_t n = 0; n <= LoginFailures::kMaxPeers; ++n)
        failures.recordFailure(String("peer") + static_cast<long long>(n), milliseconds(1), now += seconds(1));
    // The longest quiet one was dropped, the latest are still counted.
    EXPECT_EQ(failures.recordFailure("peer0", milliseconds(1), now).count(), 1);
    EXPECT_EQ(failures.recordFailure(String("peer") + static_cast<long long>(LoginFailures::kMaxPeers), milliseconds(1), now).count(), 2);
}
