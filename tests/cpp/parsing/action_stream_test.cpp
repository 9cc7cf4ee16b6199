// Chunking invariance of JSON-action tool calls: realistic Vesper 3 and 4 action blocks fed whole,
// split in two at every offset, one character at a time and in random pieces must give the same
// joined id, name, arguments and processed parameters for every call.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsing/action_driver.h"

namespace lumira::parsing {
namespace {

using testing::ActionDriver;

// Vesper 3 style: one call per line, parameters of every JSON type.
const std::string kVsp3Block = R"([
    {"tool_call_id": "0", "tool_name": "web_search", "parameters": {"query": "weather in Paris \"today\"", "max_results": 5}},
    {"tool_call_id": "1", "tool_name": "calculator", "parameters": {"expression": "2 + 2", "precise": true, "tolerance": 1.5e-3, "unit": null, "tags": ["a", "b,c"], "options": {"nested": {"x": [1, 2]}, "s": "}"}}},
    {"tool_call_id": "2", "tool_name": "now", "parameters": {}}
])";

// Vesper 4 style: multi-line, indented objects.
const std::string kVsp4Block = R"([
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
])";

AccumulatedToolCall call(std::size_t index, std::string id, std::string name, std::string arguments,
                         std::vector<FilterToolParameter> params = {}) {
  return {index, std::move(id), std::move(name), std::move(arguments), std::move(params)};
}

struct StreamCase {
  const char* what;
  const std::string& block;
  bool processed;
  std::vector<AccumulatedToolCall> expected;
};

std::vector<StreamCase> stream_cases() {
  return {
      {"vsp3 raw", kVsp3Block, false,
       {call(0, "0", "web_search", R"({"query": "weather in Paris \"today\"", "max_results": 5})"),
        call(1, "1", "calculator",
             R"({"expression": "2 + 2", "precise": true, "tolerance": 1.5e-3, "unit": null, "tags": ["a", "b,c"], "options": {"nested": {"x": [1, 2]}, "s": "}"}})"),
        call(2, "2", "now", "")}},
      {"vsp3 processed", kVsp3Block, true,
       {call(0, "0", "web_search", "", {{"query", R"("weather in Paris \"today\"")"}, {"max_results", "5"}}),
        call(1, "1", "calculator", "",
             {{"expression", R"("2 + 2")"},
              {"precise", "true"},
              {"tolerance", "1.5e-3"},
              {"unit", "null"},
              {"tags", R"(["a", "b,c"])"},
              {"options", R"({"nested": {"x": [1, 2]}, "s": "}"})"}}),
        call(2, "2", "now", "")}},
      {"vsp4 raw", kVsp4Block, false,
       {call(0, "0", "create_file", R"({
    "path": "/tmp/a.txt",
    "content": "line1\nline2\ttab \\ backslash \u00e9 é",
    "mode": 420,
    "flags": [
        "x",
        "y"
    ]
})"),
        call(1, "1", "list_dir", "{\n    \"path\": \"/tmp\"\n}")}},
      {"vsp4 processed", kVsp4Block, true,
       {call(0, "0", "create_file", "",
             {{"path", R"("/tmp/a.txt")"},
              {"content", R"("line1\nline2\ttab \\ backslash \u00e9 é")"},
              {"mode", "420"},
              {"flags", "[\n                \"x\",\n                \"y\"\n            ]"}}),
        call(1, "1", "list_dir", "", {{"path", R"("/tmp")"}})}},
  };
}

std::vector<AccumulatedToolCall> feed(const StreamCase& c, const std::vector<std::size_t>& cuts) {
  ActionDriver driver({.processed = c.processed});
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    driver.write(std::string_view(c.block).substr(at, cut - at));
    at = cut;
  }
  driver.write(std::string_view(c.block).substr(at));
  return aggregate(std::move(driver.out)).tool_calls;
}

TEST(ActionStream, WholeAndSplitInTwo) {
  for (const StreamCase& c : stream_cases()) {
    EXPECT_EQ(feed(c, {}), c.expected) << c.what;
    for (std::size_t cut = 1; cut < c.block.size(); ++cut) {
      ASSERT_EQ(feed(c, {cut}), c.expected) << c.what << ", split at " << cut;
    }
  }
}

TEST(ActionStream, PerCharacterAndRandomPieces) {
  std::mt19937 random(42);
  for (const StreamCase& c : stream_cases()) {
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.block.size(); ++i) every.push_back(i);
    EXPECT_EQ(feed(c, every), c.expected) << c.what << ", per character";
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = 1 + random() % 9; at < c.block.size(); at += 1 + random() % 9) cuts.push_back(at);
      ASSERT_EQ(feed(c, cuts), c.expected) << c.what << ", round " << round;
    }
  }
}

// Ten megabytes of arguments in a string value stream through in linear time, raw and processed.
TEST(ActionStream, TenMegabytesOfArguments) {
  const std::string filler(10 << 20, 'a');
  for (const bool processed : {false, true}) {
    ActionDriver driver({.processed = processed});
    driver.write(R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"data": ")");
    driver.write_in_pieces(filler, 4096);
    driver.write(R"("}}])");
    const auto calls = aggregate(std::move(driver.out)).tool_calls;
    ASSERT_EQ(calls.size(), 1u);
    if (processed) {
      ASSERT_EQ(calls[0].processed_params.size(), 1u);
      EXPECT_EQ(calls[0].processed_params[0].value_delta.size(), filler.size() + 2);
    } else {
      EXPECT_EQ(calls[0].arguments.size(), filler.size() + 12);
    }
    EXPECT_EQ(driver.filter.action.tool_index, 1u);
  }
}

}  // namespace
}  // namespace lumira::parsing
