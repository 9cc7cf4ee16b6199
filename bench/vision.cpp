// Vision-parser benchmark: throughput on a 10 MB generation with an element block every 20 lines.
#include <benchmark/benchmark.h>

#include <string>

#include "parsing/vision.h"

namespace {

// 15 lines of prose, then a 5-line block (markers included), repeated up to `size` bytes.
std::string generation(std::size_t size) {
  std::string text;
  text.reserve(size + 1024);
  for (std::size_t block = 0; text.size() < size; ++block) {
    for (int line = 0; line < 15; ++line) {
      text += "The quarterly figures in the table below show revenue by region and product line.\n";
    }
    text += "[visual_element]\ntype: table\nbbox: " + std::to_string(block % 1000) +
            ", 120, 980, 640\nhtml: <table><tr><td>North</td><td>1,204</td></tr></table>\n[/visual_element]\n";
  }
  return text;
}

void BM_ParseVisionGeneration(benchmark::State& state) {
  const std::string text = generation(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = lumira::parsing::parse_vision_generation(text);
    if (!result) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseVisionGeneration)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
