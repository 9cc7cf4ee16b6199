// An escapes map whose replacements feed each other, from C++: the 30 keys "k00" -> "k01k01",
// "k01" -> "k02k02", ... would grow the text 2^30 times, and render_vsp4 must fail with the
// escapes map's error instead. Reports the time of a failing render and, as the counter
// peak_growth_mb, the peak memory of the first one above the process's peak before it.
// Goal: under 1 s and under 64 MB. bench/escape_growth.py measures the same from Python and C.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

#include "templating/lib.h"

namespace {

using namespace lumira;
using namespace lumira::templating;

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

RenderVsp4Options growing_request() {
  RenderVsp4Options options;
  Message message;
  message.role = Role::User;
  Content text;
  text.type = ContentType::Text;
  for (int i = 0; i < 21; ++i) text.text = text.text.value_or("") + "k00";
  message.content.push_back(text);
  options.messages.push_back(message);
  for (int i = 0; i < 30; ++i) {
    char key[8];
    char next[8];
    std::snprintf(key, sizeof key, "k%02d", i);
    std::snprintf(next, sizeof next, "k%02d", i + 1);
    options.escaped_special_tokens[key] = std::string(next) + next;
  }
  return options;
}

void BM_EscapeGrowth(benchmark::State& state) {
  const RenderVsp4Options options = growing_request();
  RenderVsp4Options small = options;
  small.escaped_special_tokens.clear();
  if (!render_vsp4(small).ok()) std::abort();
  const double base = peak_mb();
  double growth = -1;
  for (auto _ : state) {
    auto prompt = render_vsp4(options);
    if (prompt.ok()) state.SkipWithError("the growing map rendered");
    if (growth < 0) growth = peak_mb() - base;
  }
  state.counters["peak_growth_mb"] = growth;
}
BENCHMARK(BM_EscapeGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
