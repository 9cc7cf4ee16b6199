// The JSON-action parser on whole action blocks and on the splits that matter: what pieces each
// call releases (ids, names, raw arguments with the indentation rule), what is held, and what a
// malformed block does (nothing released as text, nothing crashes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/action_driver.h"
#include "parsing/action_filter.h"

namespace lumira::parsing {
namespace {

using testing::ActionDriver;
using testing::ActionFlags;
using testing::describe;
using Lines = std::vector<std::string>;

struct BlockCase {
  const char* what;
  ActionFlags flags;
  std::string block;
  Lines expected;
};

constexpr ActionFlags kRaw{};
constexpr ActionFlags kProcessed{.processed = true};

TEST(ActionFilter, WholeBlocks) {
  const std::vector<BlockCase> cases = {
      {"one call, raw arguments", kRaw,
       R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}])",
       {"0 id 0", "0 name search", R"(0 args {"query": "a b"})"}},
      {"one call, processed parameters", kProcessed,
       R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}])",
       {"0 id 0", "0 name search", "0 param query", R"(0 param query "a b")"}},
      {"an empty parameters object gives no arguments piece", kRaw,
       R"([{"tool_call_id": "0", "tool_name": "now", "parameters": {}}, )"
       R"({"tool_call_id": "1", "tool_name": "search", "parameters": {"q": 1, "n": 2}}])",
       {"0 id 0", "0 name now", "1 id 1", "1 name search", R"(1 args {"q": 1, "n": 2})"}},
      {"a call without parameters key ends at its brace", kProcessed,
       R"([{"tool_call_id": "0", "tool_name": "a"}, {"tool_call_id": "1", "tool_name": "b", "parameters": {"x": 1}}])",
       {"0 id 0", "0 name a", "1 id 1", "1 name b", "1 param x", "1 param x 1"}},
      {"lines lose up to 8 leading spaces", kRaw,
       "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\n            \"a\": 1,\n"
       "            \"b\": [1,\n                2]\n        }}]",
       {"0 id 0", "0 name f", "0 args {\n    \"a\": 1,\n    \"b\": [1,\n        2]\n}"}},
      {"lines lose up to 8 leading tabs", kRaw,
       "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\n\t\t\t\t\t\t\t\t\t\t\"a\": \"x\\ty\"\n\t}}]",
       {"0 id 0", "0 name f", "0 args {\n\t\t\"a\": \"x\\ty\"\n}"}},
      {"without tool_call_id_first the id key is passed over", ActionFlags{.id_first = false},
       R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": 1}}])", {"0 name x", R"(0 args {"a": 1})"}},
      {"the short id key", kRaw, R"([{"tool_call": "7", "tool_name": "x"}])", {"0 id 7", "0 name x"}},
      {"Unicode white space after the colons", kProcessed,
       "[{\"tool_call_id\":\xC2\xA0\"0\", \"tool_name\":\xE3\x80\x80\"x\", \"parameters\":\xE2\x80\x83{\xE2\x80\x83"
       "\"a\"\xC2\x85:\xE2\x80\xAF\"v\"}}]",
       {"0 id 0", "0 name x", "0 param a", "0 param a \"v\""}},
      {"an escaped quotation mark stays in the name", kRaw, R"([{"tool_call_id": "0", "tool_name": "se\"arch"}])",
       {"0 id 0", R"(0 name se\"arch)"}},
      {"an even run of backslashes does not escape", kRaw, R"([{"tool_call_id": "a\\", "tool_name": "b"}])",
       {R"(0 id a\\)", "0 name b"}},
      {"an empty id releases nothing but the name follows", kRaw, R"([{"tool_call_id": "", "tool_name": "x"}])",
       {"0 name x"}},
      {"nothing at all without stream_tool_actions", ActionFlags{.stream = false},
       R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": 1}}])", {}},
      {"nor with processed parameters", ActionFlags{.processed = true, .stream = false},
       R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": [1], "b": 2}}])", {}},
      {"a parameters key before the name key is passed over", kRaw,
       R"([{"tool_call_id": "0", "parameters": {"a": 1}, "tool_name": "x"}])", {"0 id 0", "0 name x"}},
      {"with tool_call_id_first a call without id is passed over", kRaw,
       R"([{"tool_name": "a", "parameters": {"x": 1}}, {"tool_call_id": "1", "tool_name": "b"}])",
       {"0 id 1", "0 name b"}},
      {"braces and brackets inside argument strings", kRaw,
       R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"s": "}]\"}", "t": [{}]}}, )"
       R"({"tool_call_id": "1", "tool_name": "y", "parameters": {"u": "\\"}}])",
       {"0 id 0", "0 name x", R"(0 args {"s": "}]\"}", "t": [{}]})", "1 id 1", "1 name y", R"(1 args {"u": "\\"})"}},
  };
  for (const BlockCase& c : cases) {
    ActionDriver driver(c.flags);
    driver.write(c.block);
    EXPECT_EQ(describe(driver.out), c.expected) << c.what;
  }
}

// The index counts the calls of the whole generation across blocks.
TEST(ActionFilter, SecondBlockContinuesTheIndex) {
  ActionDriver driver;
  driver.write(R"([{"tool_call_id": "a", "tool_name": "x", "parameters": {"p": 1}}])");
  driver.end_block();
  driver.write(R"([{"tool_call_id": "b", "tool_name": "y", "parameters": {}}])");
  EXPECT_EQ(describe(driver.out), (Lines{"0 id a", "0 name x", R"(0 args {"p": 1})", "1 id b", "1 name y"}));
}

// Steps run in a loop, so one write holding any number of calls needs no deeper stack.
TEST(ActionFilter, ManyCallsInOneWrite) {
  constexpr std::size_t kCalls = 50000;
  std::string block = "[";
  for (std::size_t i = 0; i < kCalls; ++i) {
    block += R"({"tool_call_id": "c", "tool_name": "n", "parameters": {"a": [1], "b": 2}}, )";
  }
  for (const bool processed : {false, true}) {
    ActionDriver driver({.processed = processed});
    driver.write(block);
    EXPECT_EQ(driver.out.back().tool_call->index, kCalls - 1);
    EXPECT_EQ(driver.out.size(), kCalls * (processed ? 6 : 3));
  }
}

TEST(ActionFilter, BackslashAtTheEndWaits) {
  // A backslash that ends a write may begin an escape: it waits, so no piece ends inside one.
  const std::vector<std::string> prefixes = {
      "[{\\", R"([{"tool_call_id": "a\)", R"([{"tool_call_id": "a", "tool_name": "b\)",
      R"([{"tool_call_id": "a", "tool_name": "b", "parameters": {"q": "x\)"};
  for (const std::string& prefix : prefixes) {
    for (const bool processed : {false, true}) {
      ActionDriver fresh({.processed = processed});
      fresh.write(prefix);
      EXPECT_TRUE(fresh.held().ends_with("\\")) << prefix;
      for (const std::string& line : describe(fresh.out)) EXPECT_FALSE(line.ends_with("\\")) << prefix;
    }
  }
  // The escape that the backslash began is read whole with the next write.
  ActionDriver driver;
  driver.write(R"([{"tool_call_id": "a\)");
  EXPECT_TRUE(driver.out.empty());
  driver.write(R"("b", "tool_name": "n)");
  EXPECT_EQ(describe(driver.out), (Lines{R"(0 id a\"b)"}));
  // A value streams up to the backslash.
  ActionDriver value({.processed = true});
  value.write(R"([{"tool_call_id": "a", "tool_name": "b", "parameters": {"q": "x\)");
  value.write(R"("y"}}])");
  EXPECT_EQ(describe(value.out), (Lines{"0 id a", "0 name b", "0 param q", R"(0 param q "x)", R"(0 param q \"y")"}));
}

TEST(ActionFilter, NameSplitAcrossWritesIsReleasedOnceWhole) {
  ActionDriver driver;
  driver.write(R"([{"tool_call_id": "0", "tool_name": "sea)");
  EXPECT_EQ(describe(driver.out), (Lines{"0 id 0"}));
  EXPECT_EQ(driver.held(), "sea");
  driver.write(R"(rch", "parameters": {}}])");
  EXPECT_EQ(describe(driver.out), (Lines{"0 id 0", "0 name search"}));
}

// The line state survives pieces and calls; only a line feed resets it.
TEST(ActionFilter, IndentRuleCarriesAcrossPieces) {
  ActionDriver driver;
  driver.write("[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\n      ");
  driver.write("      \"a\":");
  driver.write("  1\n        }}]");
  std::string joined;
  for (const FilterOutput& output : driver.out) joined += output.tool_call->arguments;
  EXPECT_EQ(joined, "{\n    \"a\":  1\n}");
}

TEST(ActionFilter, KeysAllowUnicodeWhiteSpace) {
  const auto block = [](const std::string& space) {
    return R"([{"tool_name":)" + space + R"("n", "parameters": {"q")" + space + ":" + space + "1}}]";
  };
  for (const char* space : {" ", "\t", "\n", "\x0B", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                            "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    ActionDriver driver({.processed = true, .id_first = false});
    driver.write(block(space));
    EXPECT_EQ(describe(driver.out), (Lines{"0 name n", "0 param q", "0 param q 1"})) << "space bytes " << space;
  }
  // Not white space: zero-width space, a letter.
  for (const char* other : {"\xE2\x80\x8B", "x"}) {
    ActionDriver driver({.processed = true, .id_first = false});
    driver.write(block(other));
    EXPECT_TRUE(driver.out.empty()) << other;
  }
  // The id key in its short form; an empty parameters object is not a parameter list.
  ActionDriver short_key;
  short_key.write(R"([{"tool_call":"x", "tool_name": "n", "parameters": {}}, )");
  EXPECT_EQ(describe(short_key.out), (Lines{"0 id x", "0 name n"}));
  ActionDriver tight({.processed = true});
  tight.write(R"([{"tool_call_id": "x", "tool_name": "n", "parameters":{ "a": 1}}])");
  EXPECT_EQ(describe(tight.out), (Lines{"0 id x", "0 name n", "0 param a", "0 param a 1"}));
}

// Text that cannot contain a key is consumed while the parser waits for one, so a long stretch of
// it is not searched again on every write; what is released stays the same.
TEST(ActionFilter, WaitingForAKeyKeepsOnlyWhatMayStartIt) {
  ActionDriver driver;
  driver.write(std::string(1000, 'x'));
  EXPECT_EQ(driver.held(), "");
  driver.write(R"(junk "a" "tool_call_id")");
  EXPECT_EQ(driver.held(), R"("tool_call_id")");
  driver.write(R"(: "7", "tool_name": "n"})");
  EXPECT_EQ(describe(driver.out), (Lines{"0 id 7", "0 name n"}));
}

// Malformed blocks: nothing is ever released as text, nothing crashes, and the calls that are
// well formed still come out.
TEST(ActionFilter, MalformedBlocksReleaseOnlyToolPieces) {
  const std::vector<std::string> blocks = {
      R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": [1, 2)",
      R"([{"tool_call_id": "0", "tool_name": "unterminated)",
      R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": "open}])",
      R"([{"tool_name": "x", "tool_call_id": "0", "parameters": {"a": 1}}])",
      R"(]}}}]]"""\\\\"parameters": {"tool_name": "tool_call_id":::,,,)",
      "[{\"tool_call_id\": \"0\", \"tool_name\": \"x\", \"parameters\": {\"a\": \"\x01\"}}]",
      R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": 1e, "b": tru}}])",
      std::string(2000, '[') + R"({"tool_call_id": "0")",
      R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {)" + std::string(300, '[') + "]]]}}]",
  };
  for (const bool processed : {false, true}) {
    for (const std::string& block : blocks) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, block.size()}) {
        ActionDriver driver({.processed = processed});
        driver.write_in_pieces(block, piece);
        driver.end_block();
        driver.write(R"([{"tool_call_id": "z", "tool_name": "after"}])");
        for (const FilterOutput& output : driver.out) {
          EXPECT_TRUE(output.text.empty() && output.citations.empty() && output.tool_call) << block;
        }
      }
    }
  }
}

// A value with a raw control character in a string never completes: the rest of the block becomes
// part of it.
TEST(ActionFilter, ValuesThatNeverCompleteTakeTheRestOfTheBlock) {
  const std::string value = "\"x\ty\"";
  ActionDriver driver;
  driver.write(R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": )" + value + "}}, {");
  driver.write(R"("tool_call_id": "1"}])");
  ASSERT_EQ(driver.out.size(), 4u);
  EXPECT_EQ(driver.out[2].tool_call->arguments, R"({"a": )" + value + "}}, {");
  EXPECT_EQ(driver.out[3].tool_call->arguments, R"("tool_call_id": "1"}])");
  driver.write("more");  // still inside the raw arguments
  EXPECT_EQ(driver.out.back().tool_call->arguments, "more");
}

// A value nested deeper than a strict JSON reader accepts ends where its text ends, as written:
// the calls and parameters after it come out as usual, raw or processed.
TEST(ActionFilter, DeeplyNestedValueEndsWhereItsTextEnds) {
  for (const std::size_t depth : {127u, 128u, 10000u}) {
    const std::string deep = std::string(depth, '[') + "1" + std::string(depth, ']');
    const std::string block = R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": )" + deep +
                              R"(, "b": 2}}, {"tool_call_id": "1", "tool_name": "y", "parameters": {"c": 3}}])";
    ActionDriver raw;
    raw.write_in_pieces(block, 7);
    const auto calls = aggregate(raw.out).tool_calls;
    ASSERT_EQ(calls.size(), 2u) << depth;
    EXPECT_EQ(calls[0].arguments, R"({"a": )" + deep + R"(, "b": 2})") << depth;
    EXPECT_EQ(calls[1].arguments, R"({"c": 3})") << depth;

    ActionDriver processed({.processed = true});
    processed.write_in_pieces(block, 7);
    const auto params = aggregate(processed.out).tool_calls;
    ASSERT_EQ(params.size(), 2u) << depth;
    EXPECT_EQ(params[0].processed_params,
              (std::vector<FilterToolParameter>{{"a", deep}, {"b", "2"}})) << depth;
    EXPECT_EQ(params[1].processed_params, (std::vector<FilterToolParameter>{{"c", "3"}})) << depth;
  }
}

}  // namespace
}  // namespace lumira::parsing
