// What the benchmarks that measure fresh memory share: a "best" statistic beside the median, the
// page faults of a timed loop, a main that runs 9 interleaved repetitions unless told otherwise, and
// a reporter that sets the cost per item at two sizes side by side.
//
// Page faults show fresh memory whatever the machine's load; interleaved repetitions with best and
// median make one run enough to read a ratio between cases.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumira::bench {

inline double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Mean microseconds per call over `runs` calls of `fn`.
template <class Fn>
double mean_us(int runs, Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Best and median of the times of hand-run rounds (interleaved with a reference's).
struct Rounds {
  std::vector<double> times;
  double best() const { return bench::best(times); }
  double median() const {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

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

// Reports the time per message of an iteration over `messages` messages, as the counter
// "per_message" that GrowthReporter reads.
inline void count_messages(benchmark::State& state, std::size_t messages) {
  state.counters["per_message"] = benchmark::Counter(
      static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The console output, then one line per case: its counter "per_message" at two sizes (the last
// part of the run name, "<case>/<size>") and their ratio, from the best repetition of each (the
// cost on a quiet machine) and from the medians. Needs repetitions and the "best" statistic.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  GrowthReporter(int small, int large) : small_(small), large_(large) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto counter = run.counters.find("per_message");
      if (run.error_occurred || counter == run.counters.end() || run.run_type != Run::RT_Aggregate) continue;
      if (run.aggregate_name != "best" && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const auto cut = name.rfind('/');
      if (cut == std::string::npos) continue;
      per_message_[name.substr(0, cut)][run.aggregate_name][std::atoi(name.c_str() + cut + 1)] = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ntime per message (us)   at %d: best / median   at %d: best / median   ratio: best / median\n", small_,
                large_);
    for (const auto& [name, stats] : per_message_) {
      const auto at = [&](const char* stat, int size) {
        const auto found = stats.find(stat);
        if (found == stats.end()) return 0.0;
        const auto value = found->second.find(size);
        return value == found->second.end() ? 0.0 : value->second * 1e6;
      };
      const double best_small = at("best", small_), best_large = at("best", large_);
      const double median_small = at("median", small_), median_large = at("median", large_);
      if (best_small == 0 || median_small == 0 || best_large == 0) continue;
      std::printf("%-24s %10.2f / %9.2f %10.2f / %9.2f %6.2f / %6.2f\n", name.c_str(), best_small, median_small,
                  best_large, median_large, best_large / best_small, median_large / median_small);
    }
  }

 private:
  int small_;
  int large_;
  std::map<std::string, std::map<std::string, std::map<int, double>>> per_message_;  // case, statistic, size
};

// Google Benchmark's main, with 9 repetitions, random interleaving and aggregates only, unless the
// command line sets them; `reporter` replaces the console reporter when given.
inline int run_interleaved(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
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
  if (reporter != nullptr) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumira::bench
