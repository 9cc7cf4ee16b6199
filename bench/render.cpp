// Rendering benchmarks: render_vsp4 end to end (options record in, prompt out) through the
// built-in "vsp4-v1" template for a small, a medium and a large request, next to Python's Jinja2
// rendering the same built-in text from the same variables with a cached compiled template
// (bench/render_reference.py) in the same run.
//
// Sizes: small = 3 messages; medium = 20 messages, 5 tools, 3 documents, 4 tool calls with their
// results; large = 200 messages, 20 tools, 20 documents, 40 tool calls with their results;
// realistic = bench/python_render.py's realistic request (long texts, 3 tools with schemas, 2
// documents, a tool call and its result every ten messages) at 1,001 and 10,001 messages.
// Run with the allocator's default settings; the same binary run with MALLOC_TRIM_THRESHOLD_ and
// MALLOC_MMAP_THRESHOLD_ raised to 64 MiB shows what fresh memory still costs (goal: within 1.3x
// at 200 and 10,001 messages).
// The comparison runs interleaved rounds (ours, then Jinja2, for each round) and reports the best
// and the median of the rounds' mean time per render. The end-to-end figure includes everything a
// caller pays (conversions, variables, engine); the engine-step figure and Jinja2's only the render
// of prepared variables.
// Goal: at least 10x faster than Jinja2 on medium and large.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "interleaved.h"
#include "json/parse.h"
#include "memory/arena.h"
#include "templating/jinja_conversion.h"
#include "templating/lib.h"

namespace {

namespace json = lumira::json;
using namespace lumira;
using namespace lumira::templating;

struct Size {
  const char* name;
  std::size_t messages;
  int tools;
  int documents;
  int tool_calls;
  int iterations;  // renders per round in the comparison
  bool realistic = false;
};

constexpr Size kSizes[] = {
    {"small", 3, 0, 0, 0, 2000},
    {"medium", 20, 5, 3, 4, 500},
    {"large", 200, 20, 20, 40, 50},
    {"r1001", 1001, 3, 2, 0, 20, true},
    {"r10001", 10001, 3, 2, 0, 3, true},
};

// bench/python_render.py's prose(): a sentence-like text of `words` words, different per seed.
std::string prose(int seed, int words) {
  static const char* const kWords[] = {
      "the", "report", "says", "that", "revenue", "grew", "in", "each", "quarter", "while", "costs",
      "stayed", "flat", "and", "our", "team", "will", "review", "numbers", "before", "Friday", "because",
      "customers", "asked", "for", "a", "summary", "of", "changes", "to", "pricing", "Zürich", "office",
      "café", "plans", "with", "more", "detail", "on", "regional", "growth"};
  constexpr int kCount = static_cast<int>(std::size(kWords));
  std::string out;
  for (int k = 0; k < words; ++k) {
    if (k > 0) out += ' ';
    out += kWords[(seed * 7 + k * 13 + k * k) % kCount];
    if (k % 12 == 11) out += '.';
  }
  // Python's str.capitalize(): the first letter upper-cased, the rest lower-cased (the words hold
  // one upper-case letter, in "Friday").
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + ".";
}

json::Value text_content(std::string text) {
  return json::Value::array({json::Value{{"type", "text"}, {"text", std::move(text)}}});
}

// bench/python_render.py's realistic_request(), read as a caller's JSON would be.
RenderVsp4Options realistic_request(std::size_t count) {
  json::Value history = json::Value::array();
  history.push_back({{"role", "user"}, {"content", text_content(prose(0, 40))}});
  for (int r = 0; history.size() < count; ++r) {
    const std::string id = "call_" + std::to_string(r);
    history.push_back(
        {{"role", "chatbot"},
         {"content", json::Value::array({json::Value{{"type", "thinking"}, {"thinking", prose(r + 1, 22)}}})},
         {"tool_calls", json::Value::array({json::Value{
                            {"id", id},
                            {"name", "tool_" + std::to_string(r % 3)},
                            {"parameters", R"({"query": ")" + prose(r + 2, 5) + R"(", "limit": 5, "region": "emea"})"}}})}});
    history.push_back({{"role", "tool"},
                       {"tool_call_id", id},
                       {"content", json::Value::array({json::Value{
                                       {"type", "document"},
                                       {"document", {{"id", "result-" + std::to_string(r)},
                                                     {"title", prose(r + 3, 6)},
                                                     {"snippet", prose(r + 4, 35)},
                                                     {"url", "https://example.com/" + std::to_string(r)}}}}})}});
    history.push_back({{"role", "chatbot"}, {"content", text_content(prose(r + 5, 55))}});
    for (int k = 0; k < 3; ++k) {
      history.push_back({{"role", "user"}, {"content", text_content(prose(r + 6 + k, 25))}});
      history.push_back({{"role", "chatbot"}, {"content", text_content(prose(r + 9 + k, 55))}});
    }
    history.push_back({{"role", "user"}, {"content", text_content(prose(r + 12, 25))}});
  }
  history.get_ref<json::Value::array_t&>().resize(count);
  json::Value config = {{"messages", std::move(history)},
                        {"use_jinja", true},
                        {"template_id", "vsp4-v1"},
                        {"dev_instruction", prose(99, 60)}};
  json::Value tools = json::Value::array();
  for (int t = 0; t < 3; ++t) {
    tools.push_back({{"name", "tool_" + std::to_string(t)},
                     {"description", prose(50 + t, 18)},
                     {"parameters", json::parse(R"({"type": "object", "properties": {
                        "query": {"type": "string", "description": "What to look for."},
                        "limit": {"type": "integer", "minimum": 1, "maximum": 20},
                        "region": {"type": "string", "enum": ["emea", "amer", "apac"]}},
                        "required": ["query"]})").value()}});
  }
  config["available_tools"] = std::move(tools);
  json::Value documents = json::Value::array();
  for (int d = 0; d < 2; ++d) {
    documents.push_back({{"id", "doc-" + std::to_string(d)}, {"title", prose(70 + d, 6)}, {"text", prose(80 + d, 120)}});
  }
  config["documents"] = std::move(documents);
  return RenderVsp4Options::deserialize(std::move(config)).value();
}

Content text_item(std::string text) {
  Content item;
  item.type = ContentType::Text;
  item.text = std::move(text);
  return item;
}

RenderVsp4Options make_request(const Size& size) {
  if (size.realistic) return realistic_request(size.messages);
  RenderVsp4Options options;
  options.use_jinja = true;
  options.template_id = "vsp4-v1";
  options.dev_instruction = "Answer briefly and cite the documents you use.";
  for (int t = 0; t < size.tools; ++t) {
    options.available_tools.push_back(
        {"tool_" + std::to_string(t), "Looks things up in source " + std::to_string(t) + ".",
         json::parse(R"({"type": "object", "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}},
                         "required": ["query"]})")
             .value()});
  }
  for (int d = 0; d < size.documents; ++d) {
    json::Value doc = json::Value::object();
    doc["id"] = "doc-" + std::to_string(d);
    doc["title"] = "Document " + std::to_string(d);
    doc["text"] = "Some text about subject " + std::to_string(d) + ", with ünïcode and \"quotes\".";
    options.documents.push_back(std::move(doc));
  }
  auto& messages = options.messages;
  for (int c = 0; c < size.tool_calls; ++c) {
    const std::string id = "call_" + std::to_string(c);
    messages.push_back({Role::User, {text_item("Question " + std::to_string(c) + ": what does the source say?")}, {}, {}, {}});
    Content thinking;
    thinking.type = ContentType::Thinking;
    thinking.thinking = "I will search source " + std::to_string(c % std::max(size.tools, 1)) + ".";
    messages.push_back({Role::Chatbot,
                        {thinking},
                        {{id, "tool_" + std::to_string(c % std::max(size.tools, 1)), R"({"query": "q)" + id + R"(", "limit": 3})"}},
                        {},
                        {}});
    Content result;
    result.type = ContentType::Document;
    result.document = json::parse(R"({"id": "r)" + id + R"(", "snippet": "result text for )" + id + R"("})").value();
    messages.push_back({Role::Tool, {result}, {}, id, {}});
    messages.push_back({Role::Chatbot, {text_item("The source says something about " + id + ".")}, {}, {}, {}});
  }
  for (int i = 0; messages.size() + 1 < size.messages; ++i) {
    messages.push_back({Role::User, {text_item("Follow-up question " + std::to_string(i) + "?")}, {}, {}, {}});
    messages.push_back({Role::Chatbot, {text_item("Follow-up answer " + std::to_string(i) + ".")}, {}, {}, {}});
  }
  while (messages.size() < size.messages) {
    messages.push_back({Role::User, {text_item("And one last question?")}, {}, {}, {}});
  }
  return options;
}

void BM_RenderVsp4(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const RenderVsp4Options options = make_request(size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto prompt = render_vsp4(options);
    if (!prompt.ok()) state.SkipWithError(prompt.error().fmt().c_str());
    bytes = prompt.ok() ? prompt.value().size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(size.name);
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderVsp4)->DenseRange(0, std::size(kSizes) - 1)->Unit(benchmark::kMicrosecond);

// The public plan: the variables (as JSON) and template choice alone.
void BM_PlanVsp4(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const RenderVsp4Options options = make_request(size);
  for (auto _ : state) benchmark::DoNotOptimize(plan_vsp4(options));
  state.SetLabel(size.name);
}
BENCHMARK(BM_PlanVsp4)->DenseRange(0, std::size(kSizes) - 1)->Unit(benchmark::kMicrosecond);

// The lists a render builds as engine values instead of the plan's JSON lists (the rest of the
// render's variables are the plan's scalars), in an arena as a render builds them.
void BM_ValuesVsp4(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const RenderVsp4Options options = make_request(size);
  for (auto _ : state) {
    lumira::memory::Arena arena;
    benchmark::DoNotOptimize(jinja_values_of(options.messages, options.available_tools, options.documents,
                                             options.escaped_special_tokens, false, arena));
  }
  state.SetLabel(size.name);
}
BENCHMARK(BM_ValuesVsp4)->DenseRange(0, std::size(kSizes) - 1)->Unit(benchmark::kMicrosecond);

// The engine step alone (render_plan of a prepared plan): what Jinja2's figure measures.
void BM_EngineVsp4(benchmark::State& state) {
  const Size& size = kSizes[state.range(0)];
  const RenderPlan plan = plan_vsp4(make_request(size)).value();
  for (auto _ : state) benchmark::DoNotOptimize(render_plan(plan));
  state.SetLabel(size.name);
}
BENCHMARK(BM_EngineVsp4)->DenseRange(0, std::size(kSizes) - 1)->Unit(benchmark::kMicrosecond);

using lumira::bench::mean_us;
using lumira::bench::Rounds;

void compare_with_jinja2() {
  namespace fs = std::filesystem;
  constexpr int kRounds = 5;
  fs::path dir = fs::temp_directory_path() / ("lumira_bench_render_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "template.jinja", std::ios::binary) << VSP4_V1_TEMPLATE;

  std::vector<RenderVsp4Options> requests;
  std::vector<RenderPlan> plans;
  std::string names;
  std::string counts;
  for (const Size& size : kSizes) {
    requests.push_back(make_request(size));
    auto plan = plan_vsp4(requests.back());
    auto prompt = render_vsp4(requests.back());
    if (!plan.ok() || !prompt.ok()) {
      std::printf("render failed: %s\n", (plan.ok() ? prompt.error() : plan.error()).fmt().c_str());
      return;
    }
    plans.push_back(plan.value());
    std::ofstream(dir / (std::string(size.name) + ".variables.json"), std::ios::binary)
        << json::write_compact(plan.value().variables);
    std::ofstream(dir / (std::string(size.name) + ".ours.txt"), std::ios::binary) << prompt.value();
    names += (names.empty() ? "" : ",") + std::string(size.name);
    counts += (counts.empty() ? "" : ",") + std::to_string(size.iterations);
  }

  const std::size_t n = std::size(kSizes);
  std::vector<Rounds> ours(n), engine(n), theirs(n);
  std::vector<bool> same(n, true);
  const fs::path script = fs::path(LUMIRA_SOURCE_DIR) / "bench" / "render_reference.py";
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "' " + names + " " + counts;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < n; ++i) {
      ours[i].times.push_back(mean_us(kSizes[i].iterations, [&] { benchmark::DoNotOptimize(render_vsp4(requests[i])); }));
      engine[i].times.push_back(mean_us(kSizes[i].iterations, [&] { benchmark::DoNotOptimize(render_plan(plans[i])); }));
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string reply;
    if (pipe != nullptr) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, pipe) != nullptr) reply += buf;
      ::pclose(pipe);
    }
    auto parsed = json::parse(reply);
    if (!parsed.ok() || !parsed.value().is_object()) {
      std::printf("jinja2 reference run failed: %s\n", reply.c_str());
      fs::remove_all(dir);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const json::Value& entry = parsed.value()[kSizes[i].name];
      theirs[i].times.push_back(entry["render_us"].get<double>());
      same[i] = same[i] && entry["same_output"].get<bool>();
    }
  }
  fs::remove_all(dir);

  std::printf("\nrender_vsp4 (vsp4-v1, %zu-byte template) vs Jinja2 (cached template, prepared variables), "
              "%d interleaved rounds, us per render, best / median of the rounds\n",
              VSP4_V1_TEMPLATE.size(), kRounds);
  std::printf("  %-7s %17s %17s %17s %15s %15s  %s\n", "size", "render_vsp4", "engine step", "jinja2",
              "x end to end", "x engine", "same prompt");
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("  %-7s %8.1f /%7.1f %8.1f /%7.1f %8.1f /%7.1f %6.1f /%6.1f %6.1f /%6.1f  %s\n", kSizes[i].name,
                ours[i].best(), ours[i].median(), engine[i].best(), engine[i].median(), theirs[i].best(),
                theirs[i].median(), theirs[i].best() / ours[i].best(), theirs[i].median() / ours[i].median(),
                theirs[i].best() / engine[i].best(), theirs[i].median() / engine[i].median(), same[i] ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Set while profiling: the Jinja2 comparison runs a Python process per round.
  if (std::getenv("LUMIRA_BENCH_NO_REFERENCE") == nullptr) compare_with_jinja2();
  return 0;
}
