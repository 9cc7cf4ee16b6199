// Liquid engine benchmarks on a chat-template-like text (tests/cpp/liquid/data/chat_template.liquid)
// over a conversation of 200 messages: parsing, converting the variables, rendering, and how soon
// a runaway template hits the operation budget. bench/liquid_reference.rb times Ruby's Liquid on
// the same template and the same variables (it builds them the same way) and prints the same
// output length, so the two runs can be set side by side.
//
// Every case runs in 9 repetitions, interleaved at random, and reports its best ("_best") and
// median; the large request's median should stay within 1.5x of its best (a render that faults in
// fresh pages each time spreads far).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "interleaved.h"
#include "json/value.h"
#include "liquid/liquid.h"

namespace {

using lumira::bench::best;
using lumira::bench::count_faults;
using lumira::bench::minor_faults;
using lumira::json::Value;

std::string chat_template() {
  const auto path = std::filesystem::path(LUMIRA_SOURCE_DIR) / "tests/cpp/liquid/data/chat_template.liquid";
  std::ifstream input(path);
  std::stringstream text;
  text << input.rdbuf();
  return text.str();
}

// A conversation of `count` messages after a system message: user turns with text and an image,
// chatbot turns with thinking, chatbot tool calls and tool results, in turn. Built the same way
// as in liquid_reference.rb.
Value chat_variables(int count) {
  Value messages = Value::array();
  messages.push_back({{"role", "SYSTEM"},
                      {"content", Value::array({{{"type", "text"}, {"data", "You are helpful."}}})},
                      {"tool_calls", Value::array()},
                      {"tool_results", Value::array()}});
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Value message{{"content", Value::array()}, {"tool_calls", Value::array()}, {"tool_results", Value::array()}};
    switch (i % 4) {
      case 0:
        message["role"] = "USER";
        message["content"] = Value::array({{{"type", "text"}, {"data", "Question " + n + ": what about ünïcode and \"quotes\"?"}},
                                           {{"type", "image"}, {"data", "<image>"}},
                                           {{"type", "text"}, {"data", "more"}}});
        break;
      case 1:
        message["role"] = "CHATBOT";
        message["content"] = Value::array({{{"type", "thinking"}, {"data", "Let me think " + n + "."}},
                                           {{"type", "text"}, {"data", "Answer " + n + "."}}});
        break;
      case 2:
        message["role"] = "CHATBOT";
        message["content"] = Value::array({{{"type", "text"}, {"data", "Calling."}}});
        message["tool_calls"] = Value::array(
            {"{\"tool_call_id\": \"" + n + "\", \"tool_name\": \"search\", \"parameters\": {\"q\": \"x\"}}"});
        break;
      default:
        message["role"] = "TOOL";
        message["tool_results"] = Value::array(
            {{{"tool_call_id", std::to_string(i - 1)},
              {"documents", Value::array({"{\"text\": \"doc " + n + "\"}", "{\"text\": \"more\"}"})}}});
    }
    messages.push_back(std::move(message));
  }
  return Value{
      {"available_tools",
       Value::array({{{"name", "search"},
                      {"definition", {{"description", "Searches."}, {"json_schema", "{\"type\": \"object\"}"}}}}})},
      {"documents", Value::array({"{\"title\": \"A\", \"text\": \"alpha\"}", "{\"title\": \"B\", \"text\": \"beta\"}"})},
      {"grounding", "enabled"},
      {"platform_instruction_override", ""},
      {"developer_instruction", "Be brief."},
      {"json_mode", false},
      {"json_schema", nullptr},
      {"messages", messages},
      {"response_prefix", ""},
  };
}

constexpr int kMessages = 200;

void BM_LiquidParseChatTemplate(benchmark::State& state) {
  const std::string text = chat_template();
  for (auto _ : state) {
    auto parsed = lumira::liquid::parse(text);
    if (!parsed) state.SkipWithError(parsed.error().to_string().c_str());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_LiquidParseChatTemplate)->Unit(benchmark::kMicrosecond)->ComputeStatistics("best", best);

// Rendering alone, from variables already converted (what Ruby's render does with its hash).
void BM_LiquidRenderChat200(benchmark::State& state) {
  const auto parsed = lumira::liquid::parse(chat_template());
  const auto variables = lumira::liquid::convert(chat_variables(kMessages));
  std::size_t length = 0;
  for (auto _ : state) {
    auto rendered = lumira::liquid::render(parsed.value(), variables.value());
    if (!rendered) state.SkipWithError(rendered.error().to_string().c_str());
    length = rendered.value().size();
    benchmark::DoNotOptimize(rendered);
  }
  state.counters["output_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_LiquidRenderChat200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("best", best);

// What a render call of the library pays: converting the JSON variables, then rendering.
void BM_LiquidConvertAndRenderChat200(benchmark::State& state) {
  const auto parsed = lumira::liquid::parse(chat_template());
  const Value variables = chat_variables(kMessages);
  for (auto _ : state) {
    auto rendered = lumira::liquid::render(parsed.value(), variables);
    benchmark::DoNotOptimize(rendered);
  }
}
BENCHMARK(BM_LiquidConvertAndRenderChat200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("best", best);

// Parse, convert and render: a whole render of the library with a fresh parser, as it is used.
void BM_LiquidParseConvertRenderChat200(benchmark::State& state) {
  const std::string text = chat_template();
  const Value variables = chat_variables(kMessages);
  const long faults = minor_faults();
  for (auto _ : state) {
    auto parsed = lumira::liquid::parse(text);
    auto rendered = lumira::liquid::render(parsed.value(), variables);
    benchmark::DoNotOptimize(rendered);
  }
  count_faults(state, faults);
}
BENCHMARK(BM_LiquidParseConvertRenderChat200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("best", best);

// The same with a large request: 2,000 messages.
void BM_LiquidParseConvertRenderLarge(benchmark::State& state) {
  const std::string text = chat_template();
  const Value variables = chat_variables(10 * kMessages);
  std::size_t length = 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    auto parsed = lumira::liquid::parse(text);
    auto rendered = lumira::liquid::render(parsed.value(), variables);
    length = rendered ? rendered.value().size() : 0;
    benchmark::DoNotOptimize(rendered);
  }
  state.counters["output_bytes"] = static_cast<double>(length);
  count_faults(state, faults);
}
BENCHMARK(BM_LiquidParseConvertRenderLarge)->Unit(benchmark::kMicrosecond)->ComputeStatistics("best", best);

// Time until nested loops over large ranges fail on the default operation budget.
void BM_LiquidRunawayLoopFails(benchmark::State& state) {
  const auto parsed = lumira::liquid::parse(
      "{% for a in (1..1000000) %}{% for b in (1..1000000) %}{% if a == b %}{{ a | plus: b }}{% endif %}"
      "{% endfor %}{% endfor %}");
  for (auto _ : state) {
    auto rendered = lumira::liquid::render(parsed.value(), lumira::liquid::Value());
    if (rendered) state.SkipWithError("the runaway template rendered");
    benchmark::DoNotOptimize(rendered);
  }
}
BENCHMARK(BM_LiquidRunawayLoopFails)->Unit(benchmark::kMillisecond)->Iterations(3)->ComputeStatistics("best", best);

}  // namespace

int main(int argc, char** argv) { return lumira::bench::run_interleaved(argc, argv); }
