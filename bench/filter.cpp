// Streaming-filter benchmarks: cost per byte of writes through the filter, in 4-byte pieces, at
// 64 KB, 1 MB and 4 MB of text. The filter must stay linear: the time per byte at 4 MB should be
// within 1.5x of that at 64 KB in every case, including the two where text is held for the whole
// stream (a naive filter re-scans held text on every write and turns quadratic there).
#include <benchmark/benchmark.h>

#include <string>

#include "parsing/filter.h"

namespace {

using lumira::parsing::FilterImpl;
using lumira::parsing::FilterOptions;
using lumira::parsing::new_filter;

void stream(benchmark::State& state, const FilterOptions& options, const std::string& opening,
            const std::string& piece) {
  const auto total = static_cast<std::size_t>(state.range(0));
  std::size_t released = 0;
  for (auto _ : state) {
    FilterImpl filter = new_filter(options);
    if (!opening.empty()) filter.write_text(opening);
    for (std::size_t written = 0; written < total; written += piece.size()) {
      for (const auto& output : filter.write_text(piece)) released += output.text.size();
    }
    benchmark::DoNotOptimize(released);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// (a) Plain answer text.
void BM_PlainAnswerText(benchmark::State& state) {
  stream(state, FilterOptions{}.vsp4().start_in_answer(), "", "abc ");
}

// (b) Text held in Ignore mode until a token that never comes; "A" can start a key.
void BM_IgnoredTextHeld(benchmark::State& state) { stream(state, FilterOptions{}.handle_rag(), "", "And "); }

// (c) One citation left open while its text streams.
void BM_OpenCitationStreams(benchmark::State& state) {
  stream(state, FilterOptions{}.vsp4().start_in_answer(), "Intro <qv>", "abc ");
}

// (c') The same citation held whole, as with stream_non_grounded_answer.
void BM_OpenCitationHeldWhole(benchmark::State& state) {
  stream(state, FilterOptions{}.vsp4().start_in_answer().with_stream_non_grounded_answer(), "Intro <qv>", "abc ");
}

#define LUMIRA_SIZES ->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PlainAnswerText) LUMIRA_SIZES;
BENCHMARK(BM_IgnoredTextHeld) LUMIRA_SIZES;
BENCHMARK(BM_OpenCitationStreams) LUMIRA_SIZES;
BENCHMARK(BM_OpenCitationHeldWhole) LUMIRA_SIZES;

}  // namespace

BENCHMARK_MAIN();
