// The conversion of chat requests into template values, on both paths, at 100, 1,000 and 10,000
// messages per request: the Liquid path (tools_to_template, messages_to_template,
// docs_to_template) and the Jinja path (messages_to_template, then get_jinja_vars). The counter
// per_message is the time per message; the work is linear, so it should stay flat as requests
// grow.
//
// Two forms. BM_*Path converts one request over and over, so a small request is converted from
// and into memory that stays in the CPU caches, while 10,000 messages (some 15 MB of records and
// values) cannot. BM_*PathBatch converts 10,000 messages per iteration at every size, as distinct
// requests of N messages each, like a server that renders many requests fresh from the reader;
// this compares the sizes on equal terms for the caches and isolates how the work grows with N.
// Every case runs in interleaved repetitions; the closing table sets the cost per message at
// 10,000 beside the one at 100, from the best repetitions and from the medians.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interleaved.h"
#include "json/tree.h"
#include "json/parse.h"
#include "templating/util.h"

namespace {

using lumira::json::Value;
using namespace lumira;
using namespace lumira::templating;

struct Request {
  std::vector<Message> messages;
  std::vector<Tool> tools;
  std::vector<Value> documents;
  EscapesMap escapes = {{"<|END_OF_TURN_TOKEN|>", "<|END_OF_TURN|>"}, {"<|START_OF_TURN_TOKEN|>", "<|START_OF_TURN|>"}};
};

Content text_item(ContentType type, std::string text) {
  Content item{type, {}, {}, {}, {}, {}};
  (type == ContentType::Thinking ? item.thinking : item.text) = std::move(text);
  return item;
}

// Turns of four messages: a user question, an assistant turn with reasoning, an answer with two
// citations and two tool calls, and one tool message per call (a document and a text).
Request make_request(std::size_t message_count) {
  const std::string sentence =
      "The quarterly report shows steady growth across all regions, caf\xC3\xA9 sales up 12.5%, with margins "
      "of 0.034 and a backlog of 1.2e6 units; see section 4. ";
  Request request;
  for (std::size_t turn = 0; request.messages.size() < message_count; ++turn) {
    const std::string t = std::to_string(turn);
    Message user{Role::User, {text_item(ContentType::Text, "Question " + t + ": " + sentence)}, {}, {}, {}};
    request.messages.push_back(std::move(user));
    if (request.messages.size() == message_count) break;

    Message chatbot{Role::Chatbot, {}, {}, {}, {}};
    chatbot.content.push_back(text_item(ContentType::Thinking, "I will look this up. " + sentence));
    chatbot.content.push_back(text_item(ContentType::Text, sentence + sentence));
    chatbot.tool_calls.push_back({"call_" + t + "a", "search", R"({"query": "q)" + t + R"(", "k": 5})"});
    chatbot.tool_calls.push_back({"call_" + t + "b", "lookup", R"({"id": )" + t + "}"});
    chatbot.citations.push_back({4, 13, "quarterly", {{1, {0, 1}, {}}}, true});
    chatbot.citations.push_back({20, 40, "steady growth", {{0, {0}, {}}, {2, {1}, {}}}, false});
    request.messages.push_back(std::move(chatbot));

    for (const char* id : {"a", "b"}) {
      if (request.messages.size() == message_count) break;
      Message tool{Role::Tool, {}, {}, "call_" + t + id, {}};
      Content document{ContentType::Document, {}, {}, {}, Value::object(), {}};
      (*document.document)["id"] = "doc_" + t + id;
      (*document.document)["title"] = "Report " + t;
      (*document.document)["score"] = 0.8125;
      (*document.document)["snippet"] = sentence + "<|END_OF_TURN_TOKEN|>";
      tool.content.push_back(std::move(document));
      tool.content.push_back(text_item(ContentType::Text, sentence));
      request.messages.push_back(std::move(tool));
    }
  }
  for (const char* name : {"search", "lookup"}) {
    request.tools.push_back({name, "Finds things \"quickly\".",
                             lumira::json::parse(R"({"type": "object", "properties": {"query": {"type": "string"}}})").value()});
  }
  for (int d = 0; d < 3; ++d) {
    Value document = Value::object();
    document["id"] = "doc_" + std::to_string(d);
    document["text"] = sentence;
    request.documents.push_back(std::move(document));
  }
  return request;
}

// Each conversion ends by freeing its values.
void convert_liquid(const Request& request) {
  Value tools = tools_to_template(request.tools);
  auto messages = messages_to_template(request.messages, request.documents, request.escapes);
  auto documents = docs_to_template(request.documents, request.escapes);
  benchmark::DoNotOptimize(tools);
  benchmark::DoNotOptimize(messages);
  benchmark::DoNotOptimize(documents);
}

void convert_jinja(const Request& request) {
  auto messages = messages_to_template(request.messages, request.documents, request.escapes);
  auto vars = get_jinja_vars(std::move(messages).value(), request.tools, request.documents, request.escapes, false);
  benchmark::DoNotOptimize(vars);
}

constexpr std::size_t kBatchMessages = 10000;
// Per repetition: the runs are interleaved and repeated (bench/interleaved.h), so each can be short.
constexpr double kMinTime = 0.2;

template <void (*convert)(const Request&)>
void BM_Path(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Request request = make_request(count);
  for (auto _ : state) convert(request);
  lumira::bench::count_messages(state, count);
}

template <void (*convert)(const Request&)>
void BM_PathBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<Request> requests;
  for (std::size_t total = 0; total < kBatchMessages; total += count) requests.push_back(make_request(count));
  for (auto _ : state) {
    for (const auto& request : requests) convert(request);
  }
  lumira::bench::count_messages(state, count * requests.size());
}

#define LUMIRA_SIZES ->Arg(100)->Arg(1000)->Arg(10000)->MinTime(kMinTime)->ComputeStatistics("best", lumira::bench::best)
BENCHMARK(BM_Path<convert_liquid>)->Name("BM_LiquidPath") LUMIRA_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Path<convert_jinja>)->Name("BM_JinjaPath") LUMIRA_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathBatch<convert_liquid>)->Name("BM_LiquidPathBatch") LUMIRA_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathBatch<convert_jinja>)->Name("BM_JinjaPathBatch") LUMIRA_SIZES->Unit(benchmark::kMillisecond);

// Writing citation tags: 100,000 citations on one text of 200,000 characters.
void BM_CitationTags(benchmark::State& state) {
  std::string text;
  std::vector<CitationInsertInfo> inserts;
  for (std::size_t k = 0; k < 100000; ++k) {
    text += k % 2 ? "a\xC3\xA9" : "bc";
    inserts.push_back({"", 2 * k + 1, false});
    inserts.push_back({"0:[" + std::to_string(k) + "]", 2 * k + 2, true});
  }
  for (auto _ : state) benchmark::DoNotOptimize(build_text_with_citation(text, inserts));
}
BENCHMARK(BM_CitationTags)->Unit(benchmark::kMillisecond)->MinTime(kMinTime)->ComputeStatistics("best", lumira::bench::best);

}  // namespace

int main(int argc, char** argv) {
  // A serving process has converted long conversations before: the allocator has sized its heap
  // and thresholds for them. One conversion of the largest request on each path first puts every
  // benchmark in that state, whatever order they run in.
  const Request warm_up = make_request(10000);
  convert_liquid(warm_up);
  convert_jinja(warm_up);
  lumira::bench::GrowthReporter reporter(100, 10000);
  return lumira::bench::run_interleaved(argc, argv, &reporter);
}
