// Ruvo tool-call benchmarks: one string parameter whose body (16 KB to 1 MB) streams in 4-byte
// pieces, in the flat and the nested form, through the whole filter and through the tool-call
// handler alone. Work per write must not grow
// with the body already streamed, so bytes per second at 1 MB should stay within 1.5x of 16 KB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parsing/filter.h"

namespace {

using lumira::parsing::FilterOptions;
using lumira::parsing::FilterOutput;
using lumira::parsing::new_filter;

constexpr std::string_view kPiece = "ab c";  // 4 bytes, no byte that can start a tag or token
constexpr std::string_view kFlatOpen = R"(<ruvo:tool_call id="c1" name="write_file"><ruvo:tool_param name="content">)";
constexpr std::string_view kFlatClose = "</ruvo:tool_param></ruvo:tool_call>";
constexpr std::string_view kNestedOpen =
    R"(<ruvo:tool_call id="c1" name="write_file"><ruvo:value name="content" type="string">)";
constexpr std::string_view kNestedClose = "</ruvo:value></ruvo:tool_call>";
const std::string kBlockClose = "</ruvo:tool_calls>";

void stream_body(benchmark::State& state, const FilterOptions& options, std::string_view open, std::string_view close) {
  const std::size_t total = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto filter = new_filter(options);
    benchmark::DoNotOptimize(filter.write_text("<|START_THINKING|>plan<|END_THINKING|><ruvo:tool_calls>"));
    benchmark::DoNotOptimize(filter.write_text(open));
    for (std::size_t written = 0; written < total; written += kPiece.size()) {
      benchmark::DoNotOptimize(filter.write_text(kPiece));
    }
    benchmark::DoNotOptimize(filter.write_text(close));
    benchmark::DoNotOptimize(filter.write_text(kBlockClose));
    benchmark::DoNotOptimize(filter.flush_partials());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// The handler alone, fed each piece once as the streaming loop feeds it.
void parse_body(benchmark::State& state, const FilterOptions& options, std::string_view open, std::string_view close) {
  const std::size_t total = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto filter = new_filter(options);
    std::vector<FilterOutput> out;
    const auto write = [&](std::string_view piece) {
      out.clear();
      filter.parse_ruvo_actions(piece, out);
      benchmark::DoNotOptimize(out.data());
    };
    write(open);
    for (std::size_t written = 0; written < total; written += kPiece.size()) write(kPiece);
    write(close);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_FlatParserOnly(benchmark::State& state) {
  parse_body(state, FilterOptions{}.vsp5().with_ruvo_nested_xml(false), kFlatOpen, kFlatClose);
}
BENCHMARK(BM_FlatParserOnly)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_NestedParserOnly(benchmark::State& state) {
  parse_body(state, FilterOptions{}.vsp5(), kNestedOpen, kNestedClose);
}
BENCHMARK(BM_NestedParserOnly)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FlatStringBody(benchmark::State& state) {
  stream_body(state, FilterOptions{}.vsp5().with_ruvo_nested_xml(false), kFlatOpen, kFlatClose);
}
BENCHMARK(BM_FlatStringBody)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_NestedStringBody(benchmark::State& state) {
  stream_body(state, FilterOptions{}.vsp5(), kNestedOpen, kNestedClose);
}
BENCHMARK(BM_NestedStringBody)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same body with the entity decoding of the strict variant, where "&" can be held.
void BM_FlatDecodedStringBody(benchmark::State& state) {
  stream_body(state, FilterOptions{}.vsp5().with_ruvo_nested_xml(false).with_ruvo_decode_xml_text(true), kFlatOpen,
              kFlatClose);
}
BENCHMARK(BM_FlatDecodedStringBody)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
