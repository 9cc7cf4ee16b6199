// The cost of the built-in templates as conversations grow: every built-in template renders a
// conversation of 100 and of 10,000 messages, a third of them tool traffic (an assistant turn with
// three tool calls and the three tool messages answering them in every twelve messages), once
// through the whole render call and once through the engine step alone (render_plan on a plan made
// beforehand). Each benchmark reports the time per message; at the end one table sets the time per
// message at 10,000 messages beside the one at 100. A template whose cost grows linearly with the
// conversation keeps that ratio near 1; one that rescans earlier messages for each message shows it
// growing with the length. Every case runs in interleaved repetitions (bench/interleaved.h); the
// table gives the ratio of the best repetitions, the steady cost that a busy machine cannot
// inflate, beside the ratio of the medians.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "interleaved.h"
#include "json/parse.h"
#include "templating/lib.h"
#include "tests/golden/corpus.h"

namespace {

using namespace lumira;
using namespace lumira::templating;

constexpr int kSmall = 100;
constexpr int kLarge = 10000;
// Per repetition: the runs are interleaved and repeated (bench/interleaved.h), so each can be short.
constexpr double kMinTime = 0.2;

using Builtin = golden::BuiltinTemplate;
using golden::kBuiltinTemplates;

json::Value text_message(const char* role, const std::string& text) {
  return {{"role", role}, {"content", json::Value::array({{{"type", "text"}, {"text", text}}})}};
}

// The options of a conversation of `count` messages with one tool and one document, repeating
// twelve messages: a user turn, an assistant turn with a plan and three tool calls, the three
// results, the answer, and three more exchanges without tools.
json::Value conversation(int count, const Builtin& builtin) {
  json::Value messages = json::Value::array();
  for (int block = 0; static_cast<int>(messages.size()) < count; ++block) {
    const std::string n = std::to_string(block);
    messages.push_back(text_message("user", "Look up the items of order " + n + ", please."));
    json::Value calls = json::Value::array();
    for (int k = 0; k < 3; ++k) {
      calls.push_back({{"id", "call_" + n + "_" + std::to_string(k)},
                       {"name", "lookup"},
                       {"parameters", "{\"order\": " + n + ", \"item\": " + std::to_string(k) + ", \"note\": \"a<b\"}"}});
    }
    json::Value plan = text_message("chatbot", "I will look up the three items.");
    plan["tool_calls"] = std::move(calls);
    messages.push_back(std::move(plan));
    for (int k = 0; k < 3; ++k) {
      messages.push_back({{"role", "tool"},
                          {"tool_call_id", "call_" + n + "_" + std::to_string(k)},
                          {"content", json::Value::array({{{"type", "text"}, {"text", "item " + std::to_string(k) + " is in stock"}}})}});
    }
    messages.push_back(text_message("chatbot", "All three items of order " + n + " are in stock."));
    for (int k = 0; k < 3; ++k) {
      messages.push_back(text_message("user", "And what about the delivery date?"));
      messages.push_back(text_message("chatbot", "It ships within two days."));
    }
  }
  while (static_cast<int>(messages.size()) > count) messages.erase(messages.end() - 1);
  // A cut through a tool run would leave calls unanswered, which is harmless for timing.
  json::Value options = json::Value::object();
  golden::choose(options, builtin);
  options["messages"] = std::move(messages);
  options["documents"] = json::Value::array({{{"id", "doc_0"}, {"text", "Orders ship from Lisbon."}}});
  options["available_tools"] = json::Value::array(
      {{{"name", "lookup"},
        {"description", "Looks up an item of an order."},
        {"parameters", {{"type", "object"}, {"properties", {{"order", {{"type", "integer"}}}, {"item", {{"type", "integer"}}}}}}}}});
  return options;
}

// The options of one request, read once so that the timed loops render only.
struct Request {
  const Builtin& builtin;
  RenderVsp3Options vsp3;
  RenderVsp4Options vsp4;

  Request(const Builtin& builtin, const json::Value& config) : builtin(builtin) {
    if (std::string_view(builtin.generation) == "vsp3") {
      vsp3 = RenderVsp3Options::deserialize(config).value();
    } else {
      vsp4 = RenderVsp4Options::deserialize(config).value();
    }
  }

  Result<std::string, LumiraError> render() const {
    const std::string_view generation = builtin.generation;
    return generation == "vsp3" ? render_vsp3(vsp3) : generation == "vsp4" ? render_vsp4(vsp4) : render_vsp5(vsp4);
  }

  Result<RenderPlan, LumiraError> plan() const {
    const std::string_view generation = builtin.generation;
    return generation == "vsp3" ? plan_vsp3(vsp3) : generation == "vsp4" ? plan_vsp4(vsp4) : plan_vsp5(vsp4);
  }
};

void BM_Render(benchmark::State& state, const Builtin& builtin, int count) {
  const Request request(builtin, conversation(count, builtin));
  // One untimed render first: the steady cost per message is measured, not the first touch of a
  // heap that has never held a prompt of this size.
  benchmark::DoNotOptimize(request.render());
  for (auto _ : state) {
    auto prompt = request.render();
    if (!prompt.ok()) {
      state.SkipWithError(prompt.error().fmt().c_str());
      return;
    }
    benchmark::DoNotOptimize(prompt.value().data());
  }
  lumira::bench::count_messages(state, count);
}

void BM_Engine(benchmark::State& state, const Builtin& builtin, int count) {
  const auto made = Request(builtin, conversation(count, builtin)).plan();
  if (!made.ok()) {
    state.SkipWithError(made.error().fmt().c_str());
    return;
  }
  benchmark::DoNotOptimize(render_plan(made.value()));
  for (auto _ : state) {
    auto prompt = render_plan(made.value());
    if (!prompt.ok()) {
      state.SkipWithError(prompt.error().fmt().c_str());
      return;
    }
    benchmark::DoNotOptimize(prompt.value().data());
  }
  lumira::bench::count_messages(state, count);
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& builtin : kBuiltinTemplates) {
    for (int count : {kSmall, kLarge}) {
      benchmark::RegisterBenchmark((std::string("Render/") + builtin.name + "/" + std::to_string(count)).c_str(),
                                   [&builtin, count](benchmark::State& state) { BM_Render(state, builtin, count); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(kMinTime)
          ->ComputeStatistics("best", lumira::bench::best);
      benchmark::RegisterBenchmark((std::string("Engine/") + builtin.name + "/" + std::to_string(count)).c_str(),
                                   [&builtin, count](benchmark::State& state) { BM_Engine(state, builtin, count); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(kMinTime)
          ->ComputeStatistics("best", lumira::bench::best);
    }
  }
  // A serving process has rendered long conversations before: the allocator has sized its heap
  // and its thresholds for them. One render of the longest conversation through every template
  // first puts every benchmark in that state, whatever order they run in.
  for (const auto& builtin : kBuiltinTemplates)
    benchmark::DoNotOptimize(Request(builtin, conversation(kLarge, builtin)).render());
  lumira::bench::GrowthReporter reporter(kSmall, kLarge);
  return lumira::bench::run_interleaved(argc, argv, &reporter);
}
