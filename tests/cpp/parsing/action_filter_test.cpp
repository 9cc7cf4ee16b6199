// The JSON-action parser on whole action blocks and on the splits that matter: what pieces each
// call releases (ids, names, raw arguments with the indentation rule), what is held, and what a
// malformed block does (nothing released as text, nothing crashes).
#include <gtest/gtest.h>
#include <re2/re2.h>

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

TEST(ActionFilter, TextEndingInBackslashWaits) {
  ActionDriver driver;
  const std::vector<std::string> prefixes = {
      "[{\\", R"([{"tool_call_id": "a\)", R"([{"tool_call_id": "a", "tool_name": "b\)",
      R"([{"tool_call_id": "a", "tool_name": "b", "parameters": {"q": "x\)"};
  for (const std::string& prefix : prefixes) {
    ActionDriver fresh;
    EXPECT_EQ(fresh.filter.parse_actions(prefix, fresh.out), 0u) << prefix;
  }
  // The escape that the backslash began is read whole with the next write.
  driver.write(R"([{"tool_call_id": "a\)");
  EXPECT_TRUE(driver.out.empty());
  driver.write(R"("b", "tool_name": "n)");
  EXPECT_EQ(describe(driver.out), (Lines{R"(0 id a\"b)"}));
}

TEST(ActionFilter, NameSplitAcrossWritesIsReleasedOnceWhole) {
  ActionDriver driver;
  driver.write(R"([{"tool_call_id": "0", "tool_name": "sea)");
  EXPECT_EQ(describe(driver.out), (Lines{"0 id 0"}));
  EXPECT_EQ(driver.pending, "sea");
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

TEST(ActionFilter, PatternsUseUnicodeWhiteSpace) {
  for (const char* space : {" ", "\t", "\n", "\x0B", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                            "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    EXPECT_TRUE(RE2::PartialMatch(std::string("\"tool_name\":") + space + "\"", action_filter::tool_name_regex()))
        << "space bytes " << space;
    EXPECT_TRUE(RE2::FullMatch(std::string(space) + ":" + space, action_filter::param_name_regex()));
  }
  // Not white space: zero-width space, next line written as two Latin-1 characters.
  for (const char* other : {"\xE2\x80\x8B", "x"}) {
    EXPECT_FALSE(RE2::PartialMatch(std::string("\"tool_name\":") + other + "\"", action_filter::tool_name_regex()));
  }
  EXPECT_TRUE(RE2::PartialMatch(R"("tool_call":"x)", action_filter::tool_call_id_regex()));
  EXPECT_FALSE(RE2::PartialMatch(R"("parameters": {})", action_filter::param_regex()));
  EXPECT_TRUE(RE2::PartialMatch(R"("parameters":{ ")", action_filter::param_regex()));
}

// Text that cannot contain a key is consumed while the parser waits for one, so a long stretch of
// it is not searched again on every write; what is released stays the same.
TEST(ActionFilter, WaitingForAKeyKeepsOnlyWhatMayStartIt) {
  ActionDriver driver;
  driver.write(std::string(1000, 'x'));
  EXPECT_EQ(driver.pending, "");
  driver.write(R"(junk "a" "tool_call_id")");
  EXPECT_EQ(driver.pending, R"("tool_call_id")");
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

// A value nested deeper than the limit, or with a raw control character in a string, never
// completes: the rest of the block becomes part of it.
TEST(ActionFilter, ValuesThatNeverCompleteTakeTheRestOfTheBlock) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  for (const std::string& value : {deep, std::string("\"x\ty\"")}) {
    ActionDriver driver;
    driver.write(R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": )" + value + "}}, {");
    driver.write(R"("tool_call_id": "1"}])");
    ASSERT_EQ(driver.out.size(), 4u);
    EXPECT_EQ(driver.out[2].tool_call->arguments, R"({"a": )" + value + "}}, {");
    EXPECT_EQ(driver.out[3].tool_call->arguments, R"("tool_call_id": "1"}])");
    driver.write("more");  // still inside the raw arguments
    EXPECT_EQ(driver.out.back().tool_call->arguments, "more");
  }
}

}  // namespace
}  // namespace lumira::parsing
