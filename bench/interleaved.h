// What the benchmarks that measure fresh memory share: a "best" statistic beside the median, the
// page faults of a timed loop, and a main that runs 9 interleaved repetitions unless told otherwise.
//
// Page faults show fresh memory whatever the machine's load; interleaved repetitions with best and
// median make one run enough to read a ratio between cases.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace lumira::bench {

inline double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Minor page faults of this process so far.
inline long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Reports the page faults since `before` per iteration, as the counter "faults".
inline void count_faults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - before), benchmark::Counter::kAvgIterations);
}

// Google Benchmark's main, with 9 repetitions, random interleaving and aggregates only, unless the
// command line sets them.
inline int run_interleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const char* arg) { return std::string_view(arg).starts_with(flag); });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving);
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumira::bench
