// Streaming-filter benchmarks: cost per byte of writes through the filter.
#include <benchmark/benchmark.h>

#include <string>

#include "parsing/filter.h"

namespace {

using lumira::parsing::FilterOptions;
using lumira::parsing::new_filter;

// Plain answer text streamed in 4-byte pieces.
void BM_PlainTextWrites(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0));
  const std::string piece = "abc ";
  for (auto _ : state) {
    auto filter = new_filter(FilterOptions{}.vsp4().start_in_answer());
    for (std::size_t written = 0; written < total; written += piece.size()) {
      benchmark::DoNotOptimize(filter.write_text(piece));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainTextWrites)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
