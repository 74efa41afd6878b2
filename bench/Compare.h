// How the benchmarks measure a pair: the daemon's path and the limit of the
// same path run in turn, round after round, so that drift of the machine's
// speed falls on both; the medians and the median of the round-by-round
// ratios are reported, with the best ratio beside them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double seconds(Clock::time_point since);
double median(std::vector<double> values);
// Times a callable once.
double timed(const std::function<void()>& work);

struct PairResult {
    std::vector<double> daemon, limit;  // seconds of each round
};

// Runs each side rounds times, the limit first in every round, with settle
// (when given) before every run.
PairResult measurePair(int rounds, const std::function<double()>& daemonRun, const std::function<double()>& limitRun,
                       const std::function<void()>& settle = {});

// The table's head, then one row per pair: work per second (work / seconds)
// of each side as medians, and the ratio daemon/limit (median, best).
void printHead(const std::string& limitName);
void printRow(const std::string& what, double work, const std::string& unit, const PairResult& result);

// The positive number at argv[index], fallback without one; exits with the usage for anything else.
double scaleArgument(int argc, char** argv, int index, double fallback, const char* usage);

}  // namespace bench
