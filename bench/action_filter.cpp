// JSON-action tool-call benchmarks: one call whose arguments object (nested arrays and objects,
// strings with escapes, numbers, indented lines) is streamed in 4-byte pieces, at 16 KB and 1 MB.
// The cost per byte must stay flat as the object grows (the completeness test is incremental).
// BM_ActionWrites goes through the whole filter; BM_ParseActions drives only the parser.
#include <benchmark/benchmark.h>

#include <string>

#include "parsing/filter.h"

namespace {

using lumira::parsing::FilterImpl;
using lumira::parsing::FilterMode;
using lumira::parsing::FilterOptions;
using lumira::parsing::FilterOutput;
using lumira::parsing::new_filter;

// An action block with one call whose arguments object is about `size` bytes long.
std::string action_block(std::size_t size) {
  std::string block = "[\n    {\n        \"tool_call_id\": \"0\",\n        \"tool_name\": \"store\",\n"
                      "        \"parameters\": {\n            \"records\": [\n";
  for (int i = 0; block.size() < size; ++i) {
    if (i > 0) block += ",\n";
    block += "                {\"id\": " + std::to_string(i) +
             ", \"text\": \"say \\\"hi\\\" \\\\ \\u00e9 caf\xC3\xA9, {not} [a] list\", \"score\": -1.5e-3, "
             "\"ok\": true, \"tags\": [\"a\", \"b\", null], \"meta\": {\"k\": {\"v\": [1, 2, {}]}}}";
  }
  block += "\n            ]\n        }\n    }\n]";
  return block;
}

void report_bytes(benchmark::State& state, std::size_t bytes) {
  const auto total = static_cast<double>(state.iterations() * bytes);
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["ns_per_byte"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void stream_action(benchmark::State& state, bool processed) {
  const std::string block = "<|START_ACTION|>" + action_block(static_cast<std::size_t>(state.range(0))) +
                            "<|END_ACTION|>";
  for (auto _ : state) {
    FilterOptions options;
    options.vsp4();
    if (processed) options.with_stream_processed_params();
    auto filter = new_filter(options);
    for (std::size_t at = 0; at < block.size(); at += 4) {
      benchmark::DoNotOptimize(filter.write_text(std::string_view(block).substr(at, 4)));
    }
    benchmark::DoNotOptimize(filter.flush_partials());
  }
  report_bytes(state, block.size());
}

void BM_ActionWrites(benchmark::State& state) { stream_action(state, false); }
void BM_ActionWritesProcessed(benchmark::State& state) { stream_action(state, true); }
BENCHMARK(BM_ActionWrites)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionWritesProcessed)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The parser alone, fed as the streaming loop feeds it: each piece once.
void parse_only(benchmark::State& state, bool processed) {
  const std::string block = action_block(static_cast<std::size_t>(state.range(0)));
  FilterOptions options;
  options.initial_mode = FilterMode::ToolAction;
  options.stream_tool_actions = true;
  options.tool_call_id_first = true;
  options.stream_processed_params = processed;
  for (auto _ : state) {
    FilterImpl filter = new_filter(options);
    std::vector<FilterOutput> out;
    for (std::size_t at = 0; at < block.size(); at += 4) {
      filter.parse_actions(std::string_view(block).substr(at, 4), out);
      out.clear();
    }
  }
  report_bytes(state, block.size());
}

void BM_ParseActions(benchmark::State& state) { parse_only(state, false); }
void BM_ParseActionsProcessed(benchmark::State& state) { parse_only(state, true); }
BENCHMARK(BM_ParseActions)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseActionsProcessed)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
