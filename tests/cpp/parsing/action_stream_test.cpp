// JSON-action tool calls through the whole filter: realistic Vesper 3 and Vesper 4 generations
// (a plan, several calls, parameters of every JSON type, multi-line indented arguments) fed whole,
// split in two at every offset, one character at a time and in random pieces must give the same
// reasoning, content and joined id, name, arguments and processed parameters for every call.
// Malformed action blocks must never reach the answer text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.h"
#include "stream_harness.h"

namespace lumira::parsing {
namespace {

using testing::split_at;
using testing::split_chars;
using testing::stream_all_ways;
using testing::stream_pieces;

// Vesper 3: one call per line, parameters of every JSON type.
const std::string kVsp3Generation =
    "<|START_THINKING|>I will look up the weather, then do the sum.<|END_THINKING|><|START_ACTION|>"
    R"([
    {"tool_call_id": "0", "tool_name": "web_search", "parameters": {"query": "weather in Paris \"today\"", "max_results": 5}},
    {"tool_call_id": "1", "tool_name": "calculator", "parameters": {"expression": "2 + 2", "precise": true, "tolerance": 1.5e-3, "unit": null, "tags": ["a", "b,c"], "options": {"nested": {"x": [1, 2]}, "s": "}"}}},
    {"tool_call_id": "2", "tool_name": "now", "parameters": {}}
])"
    "<|END_ACTION|>";

// Vesper 4: multi-line, indented call objects.
const std::string kVsp4Generation = "<|START_THINKING|>Write the file, then list the folder.<|END_THINKING|>"
                                    "<|START_ACTION|>" R"([
    {
        "tool_call_id": "0",
        "tool_name": "create_file",
        "parameters": {
            "path": "/tmp/a.txt",
            "content": "line1\nline2\ttab \\ backslash \u00e9 é",
            "mode": 420,
            "flags": [
                "x",
                "y"
            ]
        }
    },
    {
        "tool_call_id": "1",
        "tool_name": "list_dir",
        "parameters": {
            "path": "/tmp"
        }
    }
])" "<|END_ACTION|>";

// The multi-hop format: calls without ids after its "Action:" label, in a code fence.
const std::string kMultiHopGeneration = "Plan: First I will search.\nAction: ```json\n" R"([
    {
        "tool_name": "internet_search",
        "parameters": {
            "query": "who won"
        }
    }
])" "\n```\nRelevant Documents: 0";

// Builds one expected call. `index` is the call's position in the whole stream, and `id` is the
// written `tool_call_id`. With processed parameters off, `params` stays empty and the parameters
// object arrives as `arguments` instead.
AccumulatedToolCall call(std::size_t index, std::string id, std::string name, std::string arguments,
                         std::vector<FilterToolParameter> params = {}) {
  return {index, std::move(id), std::move(name), std::move(arguments), std::move(params)};
}

// `generation` is a reference, so each case must point at text that outlives it. Here that is the
// namespace-level `k…Generation` constants. `what` only labels failure messages.
struct StreamCase {
  const char* what;
  FilterOptions options;
  const std::string& generation;
  FilterAggregatedResult expected;
};

// Only reasoning and tool calls are filled in. Content and citations keep their defaults, because
// none of these generations has an answer segment.
FilterAggregatedResult with_reasoning(std::string reasoning, std::vector<AccumulatedToolCall> calls) {
  FilterAggregatedResult result;
  result.reasoning = std::move(reasoning);
  result.tool_calls = std::move(calls);
  return result;
}

// Raw cases expect the parameters object as `arguments`, shifted left by the indentation of its
// opening line. For example, the Vesper 4 lines at twelve spaces come out at four, and the closing
// brace at eight comes out at zero. Processed cases expect `arguments` to be empty and one entry
// per parameter whose value keeps its original indentation, as `flags` shows. An empty `{}` gives
// empty arguments. The `"s": "}"`, `"b,c"` and escaped quotes check that braces, commas and quotes
// inside strings end nothing.
std::vector<StreamCase> stream_cases() {
  const std::string vsp3_plan = "I will look up the weather, then do the sum.";
  const std::string vsp4_plan = "Write the file, then list the folder.";
  // The multi-hop call has no `tool_call_id`, so its id is empty. Its reasoning is the text after
  // "Plan:" without the newline.
  const FilterAggregatedResult multi_hop =
      with_reasoning("First I will search.", {call(0, "", "internet_search", "{\n    \"query\": \"who won\"\n}")});
  return {
      {"vsp3 raw", FilterOptions{}.vsp3(), kVsp3Generation,
       with_reasoning(vsp3_plan,
                      {call(0, "0", "web_search", R"({"query": "weather in Paris \"today\"", "max_results": 5})"),
                       call(1, "1", "calculator",
                            R"({"expression": "2 + 2", "precise": true, "tolerance": 1.5e-3, "unit": null, )"
                            R"("tags": ["a", "b,c"], "options": {"nested": {"x": [1, 2]}, "s": "}"}})"),
                       call(2, "2", "now", "")})},
      {"vsp3 processed", FilterOptions{}.vsp3().with_stream_processed_params(), kVsp3Generation,
       with_reasoning(vsp3_plan, {call(0, "0", "web_search", "",
                                       {{"query", R"("weather in Paris \"today\"")"}, {"max_results", "5"}}),
                                  call(1, "1", "calculator", "",
                                       {{"expression", R"("2 + 2")"},
                                        {"precise", "true"},
                                        {"tolerance", "1.5e-3"},
                                        {"unit", "null"},
                                        {"tags", R"(["a", "b,c"])"},
                                        {"options", R"({"nested": {"x": [1, 2]}, "s": "}"})"}}),
                                  call(2, "2", "now", "")})},
      {"vsp4 raw", FilterOptions{}.vsp4(), kVsp4Generation,
       with_reasoning(vsp4_plan, {call(0, "0", "create_file", R"({
    "path": "/tmp/a.txt",
    "content": "line1\nline2\ttab \\ backslash \u00e9 é",
    "mode": 420,
    "flags": [
        "x",
        "y"
    ]
})"),
                                  call(1, "1", "list_dir", "{\n    \"path\": \"/tmp\"\n}")})},
      {"vsp4 processed", FilterOptions{}.vsp4().with_stream_processed_params(), kVsp4Generation,
       with_reasoning(vsp4_plan,
                      {call(0, "0", "create_file", "",
                            {{"path", R"("/tmp/a.txt")"},
                             {"content", R"("line1\nline2\ttab \\ backslash \u00e9 é")"},
                             {"mode", "420"},
                             {"flags", "[\n                \"x\",\n                \"y\"\n            ]"}}),
                       call(1, "1", "list_dir", "", {{"path", R"("/tmp")"}})})},
      {"multi-hop", FilterOptions{}.handle_multi_hop().with_stream_tool_actions(), kMultiHopGeneration, multi_hop},
  };
}

// Each run is one way of cutting the same generation, and its aggregated result must equal the
// expected value field for field.
TEST(ActionStream, EveryCutGivesTheSameCalls) {
  for (const StreamCase& c : stream_cases()) {
    for (const auto& run : stream_all_ways(c.options, c.generation)) {
      EXPECT_EQ(run.result, c.expected) << c.what << ", " << run.name;
    }
  }
}

// Cuts land only between characters. A byte of the form 10xxxxxx continues a UTF-8 sequence, so
// the cut is skipped. For example, the C3 A9 of "é" in the Vesper 4 text is never split. The
// ASSERT stops at the first bad cut rather than reporting hundreds.
TEST(ActionStream, SplitInTwoAtEveryOffset) {
  for (const StreamCase& c : stream_cases()) {
    for (std::size_t cut = 1; cut < c.generation.size(); ++cut) {
      if ((static_cast<unsigned char>(c.generation[cut]) & 0xC0) == 0x80) continue;
      ASSERT_EQ(stream_pieces(c.options, split_at(c.generation, cut)), c.expected) << c.what << ", cut at " << cut;
    }
  }
}

// Each write releases the pieces it completes: the id and name at their closing quotation marks,
// the arguments as they arrive.
TEST(ActionStream, PiecesArriveWhileTheCallIsWritten) {
  // Each write is aggregated on its own, so every check sees only what that write released. The
  // first write ends inside the key "tool_na", so the name cannot be known yet.
  FilterImpl filter = new_filter(FilterOptions{}.vsp4());
  filter.write_text("<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_na");
  // The name goes out once its closing quote is written. The arguments go out as far as they were
  // written, including the unfinished string `"ab`.
  const FilterAggregatedResult name = aggregate(filter.write_text("me\": \"search\", \"parameters\": {\"q\": \"ab"));
  ASSERT_EQ(name.tool_calls.size(), 1u);
  EXPECT_EQ(name.tool_calls[0].name, "search");
  EXPECT_EQ(name.tool_calls[0].arguments, "{\"q\": \"ab");
  // The rest of the arguments arrive. The closing `}` of the call object and the `]` of the list
  // are not part of them. The name was already sent, so this write carries none.
  const FilterAggregatedResult rest = aggregate(filter.write_text("c\"}}]<|END_ACTION|>"));
  ASSERT_EQ(rest.tool_calls.size(), 1u);
  EXPECT_EQ(rest.tool_calls[0].arguments, "c\"}");
  EXPECT_EQ(rest.tool_calls[0].name, "");
}

// `calls` is the exact list of calls expected, which may be empty.
struct MalformedCase {
  const char* what;
  std::string generation;
  std::vector<AccumulatedToolCall> calls;
};

// Blocks cut off, never closed or garbled: the calls get what was written of them, the answer
// text gets only the answer.
TEST(ActionStream, MalformedBlocksStayOutOfTheAnswer) {
  // The expected calls show what each break leaves. A list that is never closed keeps the
  // arguments written before the end token. A name cut by a token is never released, but the id
  // written before it is. Garbage gives no call. Parameters written before `tool_name` are dropped
  // while the name is kept.
  const std::vector<MalformedCase> cases = {
      {"list never closed before the next token",
       R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": "b)"
       "<|END_ACTION|><|START_RESPONSE|>Hi<|END_RESPONSE|>",
       {call(0, "0", "x", R"({"a": "b)")}},
      {"name never closed", R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "x<|START_RESPONSE|>Hi)",
       {call(0, "0", "", "")}},
      {"garbage instead of a list", R"(<|START_ACTION|>{{{"oops": ]]] \"\\<|END_ACTION|><|START_RESPONSE|>Hi)", {}},
      {"keys out of order", R"(<|START_ACTION|>[{"tool_call_id": "0", "parameters": {"a": 1}, "tool_name": "x"}])"
       "<|END_ACTION|><|START_RESPONSE|>Hi",
       {call(0, "0", "x", "")}},
  };
  // However the text is cut, the answer segment after the broken block must come out as exactly
  // "Hi", with nothing of the block in it.
  for (const MalformedCase& c : cases) {
    for (const auto& run : stream_all_ways(FilterOptions{}.vsp3(), c.generation)) {
      EXPECT_EQ(run.result.content, std::optional<std::string>("Hi")) << c.what << ", " << run.name;
      EXPECT_EQ(run.result.tool_calls, c.calls) << c.what << ", " << run.name;
    }
  }
  // Cut off by the end of the stream: the flush hands the held text to the parser.
  const std::string truncated = R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": [1, 2)";
  // There is no answer segment, so content stays unset. The arguments run to the last written
  // byte, `[1, 2`.
  for (const auto& run : stream_all_ways(FilterOptions{}.vsp3(), truncated)) {
    EXPECT_EQ(run.result.content, std::nullopt) << run.name;
    EXPECT_EQ(run.result.tool_calls, std::vector<AccumulatedToolCall>{call(0, "0", "x", R"({"a": [1, 2)")}) << run.name;
  }
}

// Ten megabytes of arguments stream through the filter in linear time, raw and processed.
TEST(ActionStream, TenMegabytesOfArguments) {
  // 10 << 20 is 10,485,760 bytes, written in 65,536-byte pieces, which makes 160 writes. Each
  // filter starts fresh for the raw pass and the processed pass.
  const std::string filler(10 << 20, 'a');
  for (const bool processed : {false, true}) {
    FilterOptions options = FilterOptions{}.vsp3();
    if (processed) options.with_stream_processed_params();
    FilterImpl filter = new_filter(options);
    std::vector<FilterOutput> all =
        filter.write_text(R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "x", "parameters": {"data": ")");
    for (std::size_t at = 0; at < filler.size(); at += 65536) {
      for (FilterOutput& output : filter.write_text(std::string_view(filler).substr(at, 65536))) {
        all.push_back(std::move(output));
      }
    }
    for (FilterOutput& output : filter.write_text("\"}}]<|END_ACTION|>")) all.push_back(std::move(output));
    const FilterAggregatedResult result = aggregate(std::move(all));
    ASSERT_EQ(result.tool_calls.size(), 1u);
    const AccumulatedToolCall& only = result.tool_calls[0];
    // Processed mode gives the value with its quotation marks and no key. Raw mode gives the whole
    // object text with its braces.
    if (processed) {
      ASSERT_EQ(only.processed_params.size(), 1u);
      EXPECT_EQ(only.processed_params[0].value_delta, "\"" + filler + "\"");
    } else {
      EXPECT_EQ(only.arguments, "{\"data\": \"" + filler + "\"}");
    }
    // The call is complete: the next one is numbered 1.
    const auto next = aggregate(filter.write_text(R"(<|START_ACTION|>[{"tool_call_id": "1", "tool_name": "y")"));
    ASSERT_EQ(next.tool_calls.size(), 1u);
    EXPECT_EQ(next.tool_calls[0].index, 1u);
  }
}

// With stream_tool_actions off nothing of the calls reaches any result, a whole generation's
// included.
TEST(ActionStream, NothingWithoutStreamToolActions) {
  // The option is cleared after `vsp3()` sets up the preset. The answer has no end token and ends
  // with the text, yet "Done." still comes out.
  FilterOptions options = FilterOptions{}.vsp3();
  options.stream_tool_actions = false;
  FilterImpl filter = new_filter(options);
  const FilterAggregatedResult result = filter.process_full_text(kVsp3Generation + "<|START_RESPONSE|>Done.");
  EXPECT_TRUE(result.tool_calls.empty());
  EXPECT_EQ(result.content, std::optional<std::string>("Done."));
}

}  // namespace
}  // namespace lumira::parsing
