// JSON layer benchmarks: reading a 2 MB chat request (200 messages with tool calls, citations and
// tool-result documents) into the records, and writing a 2 MB document in the spaced form.
//
// Every case runs in 9 repetitions, interleaved at random, and reports its best ("_best") and
// median. The write of the 2 MB document should stay within 1.5x of its time when malloc keeps its
// memory (GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000:glibc.malloc.mmap_threshold=1000000000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "chat/types.h"
#include "interleaved.h"
#include "json/parse.h"
#include "json/writer.h"

namespace {

using lumira::bench::best;
using lumira::bench::count_faults;
using lumira::bench::minor_faults;
using lumira::json::Value;

// 200 messages in turns of four (user, chatbot with tool calls and citations, two tool results
// with documents), about 2 MB of JSON text.
std::string chat_request_text() {
  const std::string paragraph =
      "The quarterly report shows \\\"steady\\\" growth across all regions, caf\\u00e9 sales up 12.5%, "
      "with margins of 0.034 and a backlog of 1.2e6 units; see section 4.\\n";
  std::string body;
  for (int i = 0; i < 35; ++i) body += paragraph;
  std::string text = R"({"messages":[)";
  for (int turn = 0; turn < 50; ++turn) {
    const std::string t = std::to_string(turn);
    if (turn > 0) text += ',';
    text += R"({"role":"user","content":[{"type":"text","text":"Question )" + t + ": " + paragraph + R"("}]},)";
    text += R"({"role":"chatbot","content":[{"type":"text","text":")" + body + R"("}],"tool_calls":[)";
    text += R"({"id":"call_)" + t + R"(a","name":"search","parameters":"{\"query\": \"q)" + t + R"(\", \"k\": 5}"},)";
    text += R"({"id":"call_)" + t + R"(b","name":"lookup","parameters":"{\"id\": )" + t + R"(}"}],"citations":[)";
    for (int c = 0; c < 4; ++c) {
      if (c > 0) text += ',';
      text += R"({"start_index":)" + std::to_string(c * 10) + R"(,"end_index":)" + std::to_string(c * 10 + 8) +
              R"(,"text":"quarterly","is_thinking":false,"sources":[{"tool_call_index":)" + std::to_string(c) +
              R"(,"tool_result_indices":[0,1],"document_ids":["doc_a","doc_b"]}]})";
    }
    text += "]},";
    for (const char* id : {"a", "b"}) {
      text += R"({"role":"tool","tool_call_id":"call_)" + t + id + R"(","content":[)";
      for (int d = 0; d < 3; ++d) {
        if (d > 0) text += ',';
        text += R"({"type":"document","document":{"id":"doc_)" + t + id + std::to_string(d) +
                R"(","title":"Report )" + std::to_string(d) + R"(","score":0.8125,"rank":)" + std::to_string(d) +
                R"(,"snippet":")" + body + R"("}})";
      }
      text += "]}";
      if (id[0] == 'a') text += ',';
    }
  }
  text += "]}";
  return text;
}

const std::string& request() {
  static const std::string text = chat_request_text();
  return text;
}

void BM_ParseChatRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lumira::json::parse(request()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request().size()));
  state.counters["bytes"] = static_cast<double>(request().size());
}
BENCHMARK(BM_ParseChatRequest)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

// Text to records: parsing plus the typed reader.
void BM_ReadChatRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto value = lumira::json::parse(request());
    auto messages = lumira::read_messages(value.value()["messages"]);
    if (!messages.ok() || messages.value().size() != 200) state.SkipWithError("bad request");
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request().size()));
}
BENCHMARK(BM_ReadChatRequest)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

// The typed reader alone, from an already parsed value.
void BM_ReadRecordsFromValue(benchmark::State& state) {
  const Value value = lumira::json::parse(request()).value();
  for (auto _ : state) benchmark::DoNotOptimize(lumira::read_messages(value["messages"]));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request().size()));
}
BENCHMARK(BM_ReadRecordsFromValue)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

// The same text through nlohmann's own parser, for reference.
void BM_NlohmannParseChatRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Value::parse(request()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request().size()));
}
BENCHMARK(BM_NlohmannParseChatRequest)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

void BM_WriteSpaced(benchmark::State& state) {
  const Value value = lumira::json::parse(request()).value();
  std::size_t size = 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    std::string text = lumira::json::write_spaced(value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
  count_faults(state, faults);
}
BENCHMARK(BM_WriteSpaced)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

void BM_WriteCompact(benchmark::State& state) {
  const Value value = lumira::json::parse(request()).value();
  for (auto _ : state) benchmark::DoNotOptimize(lumira::json::write_compact(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

}  // namespace

int main(int argc, char** argv) { return lumira::bench::run_interleaved(argc, argv); }
