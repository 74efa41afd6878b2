/*
 * Times two rival runs in alternating rounds and prints them as a table row. measurePair collects
 * the seconds of both sides, and printRow turns them into rates and ratios. The ratios rely on
 * both vectors holding the same round at the same index.
 */
#include "Compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Sorts its own copy, so the caller's round order stays; 1, 2, 3, 4 gives 2.5 and no values give
// 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timed(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return seconds(start);
}

PairResult measurePair(int rounds, const std::function<double()>& daemonRun, const std::function<double()>& limitRun,
                       const std::function<void()>& settle) {
    PairResult result;
    for (int round = 0; round < rounds; ++round) {
        if (settle) settle();
        result.limit.push_back(limitRun());
        if (settle) settle();
        result.daemon.push_back(daemonRun());
    }
    return result;
}

void printHead(const std::string& limitName) {
    printf("%-46s %16s %16s %8s %8s\n", "", "Quillon", limitName.c_str(), "ratio", "best");
    fflush(stdout);
}

void printRow(const std::string& what, double work, const std::string& unit, const PairResult& result) {
    std::vector<double> ratios;
    // Seconds are inverse to speed, so the limit goes on top: its 2 s against the daemon's 4 s
    // gives 0.50x.
    for (size_t i = 0; i < result.daemon.size(); ++i) ratios.push_back(result.limit[i] / result.daemon[i]);
    printf("%-46s %11.1f %-4s %11.1f %-4s %7.2fx %7.2fx\n", what.c_str(), work / median(result.daemon), unit.c_str(),
           work / median(result.limit), unit.c_str(), median(ratios), *std::max_element(ratios.begin(), ratios.end()));
    fflush(stdout);
}

double scaleArgument(int argc, char** argv, int index, double fallback, const char* usage) {
    if (argc <= index) return fallback;
    // atof gives 0 for text that is no number, so such a word ends in the usage too.
    double value = atof(argv[index]);
    if (value <= 0) {
        fprintf(stderr, "usage: %s\n", usage);
        exit(2);
    }
    return value;
}

}  // namespace bench
