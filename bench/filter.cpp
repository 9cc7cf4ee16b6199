// Streaming-filter benchmarks: cost per byte of writes through the filter, in 4-byte pieces, at
// 64 KB, 1 MB and 4 MB of text. The filter must stay linear: the time per byte at 4 MB should be
// within 1.2x of that at 64 KB in every case, including the two where text is held for the whole
// stream (a naive filter re-scans held text on every write and turns quadratic there, and one that
// regrows its buffer on fresh pages for every stream pays the page faults).
//
// Then a 2,000-token Vesper 4 generation (reasoning, an answer with citations): process_full per
// token against the streaming loop of a caller (write_text and aggregate per token, then the
// flush); process_full should stay within 1.3x of the loop.
//
// Every case runs in 9 repetitions, interleaved at random so that both sides of a ratio see the
// same machine, and reports its best ("_best") and median; pass --benchmark_repetitions and the
// other flags to change that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "interleaved.h"
#include "parsing/filter.h"

namespace {

using lumira::parsing::aggregate;
using lumira::parsing::FilterImpl;
using lumira::parsing::FilterOptions;
using lumira::parsing::new_filter;

using lumira::bench::best;
using lumira::bench::count_faults;
using lumira::bench::minor_faults;

void stream(benchmark::State& state, const FilterOptions& options, const std::string& opening,
            const std::string& piece) {
  const auto total = static_cast<std::size_t>(state.range(0));
  std::size_t released = 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    FilterImpl filter = new_filter(options);
    if (!opening.empty()) filter.write_text(opening);
    for (std::size_t written = 0; written < total; written += piece.size()) {
      for (const auto& output : filter.write_text(piece)) released += output.text.size();
    }
    benchmark::DoNotOptimize(released);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  count_faults(state, faults);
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

#define LUMIRA_STATS ->ComputeStatistics("best", best)
#define LUMIRA_SIZES ->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond) LUMIRA_STATS
BENCHMARK(BM_PlainAnswerText) LUMIRA_SIZES;
BENCHMARK(BM_IgnoredTextHeld) LUMIRA_SIZES;
BENCHMARK(BM_OpenCitationStreams) LUMIRA_SIZES;
BENCHMARK(BM_OpenCitationHeldWhole) LUMIRA_SIZES;

// About 2,000 pieces: 300 of reasoning, then an answer with a citation every 40 pieces.
std::vector<std::string> vsp4_generation() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 300; ++i) pieces.emplace_back(i % 12 == 0 ? " Let" : " think");
  pieces.emplace_back("<|END_THINKING|>");
  pieces.emplace_back("<|START_RESPONSE|>");
  for (int i = 0; pieces.size() < 1999; ++i) {
    if (i % 40 == 39) {
      for (const char* piece : {"<qv>", " cited", " words", "</qv: ", "0:[", "1", "]>"}) pieces.emplace_back(piece);
    } else {
      pieces.emplace_back(i % 9 == 0 ? " The" : " answer");
    }
  }
  pieces.emplace_back("<|END_RESPONSE|>");
  return pieces;
}

void count_pieces(benchmark::State& state, std::size_t pieces) {
  state.counters["per_piece"] = benchmark::Counter(static_cast<double>(pieces),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_ProcessFullVsp4(benchmark::State& state) {
  const auto options = FilterOptions{}.vsp4();
  const auto pieces = vsp4_generation();
  const long faults = minor_faults();
  for (auto _ : state) {
    FilterImpl filter = new_filter(options);
    benchmark::DoNotOptimize(filter.process_full(pieces));
  }
  count_pieces(state, pieces.size());
  count_faults(state, faults);
}

void BM_WriteAggregateLoopVsp4(benchmark::State& state) {
  const auto options = FilterOptions{}.vsp4();
  const auto pieces = vsp4_generation();
  const long faults = minor_faults();
  for (auto _ : state) {
    FilterImpl filter = new_filter(options);
    for (const std::string& piece : pieces) benchmark::DoNotOptimize(aggregate(filter.write_text(piece)));
    benchmark::DoNotOptimize(filter.flush_partials());
  }
  count_pieces(state, pieces.size());
  count_faults(state, faults);
}

BENCHMARK(BM_ProcessFullVsp4)->Unit(benchmark::kMicrosecond) LUMIRA_STATS;
BENCHMARK(BM_WriteAggregateLoopVsp4)->Unit(benchmark::kMicrosecond) LUMIRA_STATS;

}  // namespace

int main(int argc, char** argv) { return lumira::bench::run_interleaved(argc, argv); }
