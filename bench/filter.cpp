// Streaming-filter benchmarks: cost per byte of writes through the filter, in 4-byte pieces, at
// 64 KB, 1 MB and 4 MB of text. The filter must stay linear: the time per byte at 4 MB should be
// within 1.2x of that at 64 KB in every case, including the two where text is held for the whole
// stream (a naive filter re-scans held text on every write and turns quadratic there, and one that
// regrows its buffer on fresh pages for every stream pays the page faults).
//
// Then the cost of one 4-byte write after 8 KB, 64 KB and 1 MB of prose were written where a tag
// is expected (ignored text, tool-call blocks of every form, an unfinished tag, an open citation),
// for every preset: flat, since held text is never searched again. The cost of one 1-byte write
// against 10 to 10,000 stops that are prefixes of one another: flat, since the stops are matched
// by one automaton. And the resident memory over 10,000,000 writes in every mode: flat, since
// ignored text is dropped as it comes and text that can no longer become mark-up is released.
//
// Then a 2,000-token Vesper 4 generation (reasoning, an answer with citations): process_full per
// token against the streaming loop of a caller (write_text and aggregate per token, then the
// flush); process_full should stay within 1.3x of the loop.
//
// Every case runs in 9 repetitions, interleaved at random so that both sides of a ratio see the
// same machine, and reports its best ("_best") and median; pass --benchmark_repetitions and the
// other flags to change that.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// --- Held prose: one 4-byte write after `held` bytes were written where a tag is expected. ---

struct HeldCase {
  const char* name;
  FilterOptions options;
  std::string opening;
};

const std::vector<HeldCase>& held_cases() {
  static const std::vector<HeldCase> cases = {
      {"vsp5 nested, between calls", FilterOptions{}.vsp5(), "<ruvo:tool_calls>"},
      {"vsp5 nested, inside a call", FilterOptions{}.vsp5(), R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f">)"},
      {"vsp5 nested, unfinished value tag", FilterOptions{}.vsp5(),
       R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f"><ruvo:value name=")"},
      {"vsp5 flat, between calls", FilterOptions{}.vsp5().with_ruvo_nested_xml(false), "<ruvo:tool_calls>"},
      {"vsp5 flat, inside a call", FilterOptions{}.vsp5().with_ruvo_nested_xml(false),
       R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f">)"},
      {"vsp5 flat, unfinished parameter tag", FilterOptions{}.vsp5().with_ruvo_nested_xml(false),
       R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f"><ruvo:tool_param name=")"},
      {"vsp4 actions, before a call", FilterOptions{}.vsp4(), "<|START_ACTION|>"},
      {"vsp4 actions, in a tool name", FilterOptions{}.vsp4(), R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": ")"},
      {"vsp4 answer, citation held whole", FilterOptions{}.vsp4().with_stream_non_grounded_answer(),
       "<|START_RESPONSE|><qv>"},
      {"vsp4 answer, citation streaming", FilterOptions{}.vsp4(), "<|START_RESPONSE|><qv>"},
      {"vsp4 after the answer (ignored)", FilterOptions{}.vsp4(), "<|START_RESPONSE|>a<|END_RESPONSE|>"},
      {"vsp3 legacy opening tag", [] {
         FilterOptions o = FilterOptions{}.vsp3();
         o.qv_short_tags = false;
         return o;
       }(), "<qv: "},
      {"rag (ignored)", FilterOptions{}.handle_rag(), ""},
      {"multi-hop, action", FilterOptions{}.handle_multi_hop(), "Action: "},
      {"search (ignored)", FilterOptions{}.handle_search_query(), ""},
  };
  return cases;
}

void BM_WriteAfterHeldProse(benchmark::State& state) {
  const HeldCase& c = held_cases()[static_cast<std::size_t>(state.range(0))];
  const auto held = static_cast<std::size_t>(state.range(1));
  state.SetLabel(c.name);
  std::string prose;
  while (prose.size() < held) prose += "ab c";
  FilterImpl filter = new_filter(c.options);
  filter.write_text(c.opening);
  filter.write_text(prose);
  std::size_t released = 0;
  for (auto _ : state) {
    for (const auto& output : filter.write_text("ab c")) released += output.text.size();
  }
  benchmark::DoNotOptimize(released);
}

void held_arguments(benchmark::internal::Benchmark* b) {
  for (std::size_t c = 0; c < held_cases().size(); ++c) {
    for (int held : {8 << 10, 64 << 10, 1 << 20}) b->Args({static_cast<int64_t>(c), held});
  }
}
// A fixed number of writes, enough that the held text's occasional doubling (a copy of it, once
// per doubling) weighs as it does over a stream; the held text grows by 80 KB while a case runs.
BENCHMARK(BM_WriteAfterHeldProse)->Apply(held_arguments)->Iterations(20000)->Unit(benchmark::kMicrosecond) LUMIRA_STATS;

// --- Stops that are prefixes of one another: one 1-byte write. ---

// `count` stops: stop k is 1 + k % 100 letters "a", a "b" and the number k, so long runs of "a"
// keep many stops alive at once.
std::vector<std::string> prefix_stops(std::size_t count) {
  std::vector<std::string> stops;
  for (std::size_t k = 0; k < count; ++k) stops.push_back(std::string(1 + k % 100, 'a') + "b" + std::to_string(k));
  return stops;
}

const std::vector<std::pair<const char*, FilterOptions>>& stop_presets() {
  static const std::vector<std::pair<const char*, FilterOptions>> presets = {
      {"text", FilterOptions{}},
      {"vsp3", FilterOptions{}.vsp3()},
      {"vsp4", FilterOptions{}.vsp4()},
      {"vsp5", FilterOptions{}.vsp5()},
      {"rag", FilterOptions{}.handle_rag()},
      {"multi-hop", FilterOptions{}.handle_multi_hop()},
      {"search", FilterOptions{}.handle_search_query()},
  };
  return presets;
}

void BM_WriteAgainstStops(benchmark::State& state) {
  const auto& [name, preset] = stop_presets()[static_cast<std::size_t>(state.range(0))];
  const auto count = static_cast<std::size_t>(state.range(1));
  state.SetLabel(name);
  FilterOptions options = preset;
  options.with_exclusive_stops(prefix_stops(count));
  FilterImpl filter = new_filter(std::move(options));
  std::size_t released = 0;
  for (auto _ : state) {
    for (const auto& output : filter.write_text("a")) released += output.text.size();
  }
  benchmark::DoNotOptimize(released);
}

void stop_arguments(benchmark::internal::Benchmark* b) {
  for (std::size_t p = 0; p < stop_presets().size(); ++p) {
    for (int count : {10, 100, 1000, 10000}) b->Args({static_cast<int64_t>(p), count});
  }
}
BENCHMARK(BM_WriteAgainstStops)->Apply(stop_arguments)->Iterations(2000)->Unit(benchmark::kMicrosecond) LUMIRA_STATS;

// --- Resident memory over 10,000,000 writes in every mode. ---

long resident_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct ModeCase {
  const char* name;
  FilterOptions options;
  std::string opening;
  std::string piece;
};

const std::vector<ModeCase>& mode_cases() {
  static const std::vector<ModeCase> cases = {
      {"text", FilterOptions{}, "", "a <|"},
      {"ignore", FilterOptions{}.vsp4(), "<|START_RESPONSE|>a<|END_RESPONSE|>", "a <|"},
      {"reasoning", FilterOptions{}.vsp4(), "", "a <|"},
      {"grounded answer", FilterOptions{}.vsp4(), "<|START_RESPONSE|>", "a <|"},
      {"grounded answer, open citation", FilterOptions{}.vsp4(), "<|START_RESPONSE|><qv>", "a <|"},
      {"answer", FilterOptions{}.handle_rag(), "Answer:", "a <|"},
      {"answer streamed", FilterOptions{}.handle_rag().with_stream_non_grounded_answer(), "Answer:", "a <|"},
      {"search query", FilterOptions{}.handle_search_query(), "Search:", "a <|"},
      {"tool action, JSON", FilterOptions{}.vsp4(), "<|START_ACTION|>", "a <|"},
      {"tool action, JSON arguments", FilterOptions{}.vsp4(),
       R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": {"a": ")", "a <|"},
      {"tool action, flat ruvo", FilterOptions{}.vsp5().with_ruvo_nested_xml(false), "<ruvo:tool_calls>", "a <|"},
      {"tool action, nested ruvo", FilterOptions{}.vsp5(), "<ruvo:tool_calls>", "a <|"},
      {"tool action, nested ruvo body", FilterOptions{}.vsp5(),
       R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f"><ruvo:value name="a">)", "a <|"},
  };
  return cases;
}

void BM_ResidentOverTenMillionWrites(benchmark::State& state) {
  const ModeCase& c = mode_cases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state) {
    FilterImpl filter = new_filter(c.options);
    filter.write_text(c.opening);
    for (int i = 0; i < 100000; ++i) filter.write_text(c.piece);  // settle the allocator
    const long before = resident_kb();
    for (int i = 0; i < 10'000'000; ++i) benchmark::DoNotOptimize(filter.write_text(c.piece));
    state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - before);
    state.counters["held_bytes"] = static_cast<double>(filter.held_bytes());
  }
}

void mode_arguments(benchmark::internal::Benchmark* b) {
  for (std::size_t c = 0; c < mode_cases().size(); ++c) b->Arg(static_cast<int64_t>(c));
}
BENCHMARK(BM_ResidentOverTenMillionWrites)->Apply(mode_arguments)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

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
