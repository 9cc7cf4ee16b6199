// aggregate: text joined per kind, citations and search-query pieces kept in order, tool-call
// pieces merged by index.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/filter.h"

namespace lumira::parsing {
namespace {

// `reasoning` chooses which aggregated field the text joins.
FilterOutput text(std::string t, bool reasoning = false) {
  FilterOutput output;
  output.text = std::move(t);
  output.is_reasoning = reasoning;
  return output;
}

// One delta carries at most one parameter piece, so several pieces of one call come from several
// outputs with the same `index`.
FilterOutput call(std::size_t index, std::string id, std::string name, std::string arguments,
                  std::optional<FilterToolParameter> param = std::nullopt) {
  FilterOutput output;
  output.tool_call = FilterToolCallDelta{std::move(id), std::move(name), std::move(arguments), std::move(param), index};
  return output;
}

TEST(Aggregate, TextAndCitations) {
  EXPECT_EQ(aggregate({}), FilterAggregatedResult{});
  // Pieces of each kind join in order, whatever they are interleaved with. "Hel" and "lo" make
  // "Hello" even with reasoning between them.
  const auto joined = aggregate({text("Hel"), text("Hmm", true), text("lo")});
  EXPECT_EQ(joined.content, "Hello");
  EXPECT_EQ(joined.reasoning, "Hmm");

  FilterOutput cited = text("");
  cited.citations = {FilterCitation{0, 1, "a", {}, false}};
  // Empty text leaves content and reasoning unset, not empty strings. Citations on an output with
  // empty text are still kept.
  const auto empty_texts = aggregate({text(""), cited, text("", true)});
  EXPECT_FALSE(empty_texts.content);
  EXPECT_FALSE(empty_texts.reasoning);
  EXPECT_EQ(empty_texts.citations.size(), 1u);
}

TEST(Aggregate, ToolCallsMergeByIndex) {
  // Calls come out ordered by index even though index 1 arrives first. Ids and arguments
  // concatenate, so "{" and "}" give "{}".
  const auto calls = aggregate({call(1, "", "b", ""), call(0, "x", "a", "{"), call(0, "", "", "}")});
  ASSERT_EQ(calls.tool_calls.size(), 2u);
  EXPECT_EQ(calls.tool_calls[0], (AccumulatedToolCall{0, "x", "a", "{}", {}}));
  EXPECT_EQ(calls.tool_calls[1], (AccumulatedToolCall{1, "", "b", "", {}}));
  // Names do not concatenate; a later non-empty name replaces the earlier one.
  EXPECT_EQ(aggregate({call(0, "", "a", ""), call(0, "", "b", "")}).tool_calls[0].name, "b");

  // Pieces of the same parameter that follow each other join, so "1" and "2" give "12". A name
  // that comes back after another parameter starts a new entry.
  const auto same = aggregate({call(0, "", "", "", FilterToolParameter{"q", "1"}), call(0, "", "", "", FilterToolParameter{"q", "2"})});
  EXPECT_EQ(same.tool_calls[0].processed_params, (std::vector<FilterToolParameter>{{"q", "12"}}));
  const auto back = aggregate({call(0, "", "", "", FilterToolParameter{"q", "1"}), call(0, "", "", "", FilterToolParameter{"r", "2"}),
                               call(0, "", "", "", FilterToolParameter{"q", "3"})});
  EXPECT_EQ(back.tool_calls[0].processed_params, (std::vector<FilterToolParameter>{{"q", "1"}, {"r", "2"}, {"q", "3"}}));
}

TEST(Aggregate, SearchQueryPiecesStayApart) {
  FilterOutput a, b;
  a.search_query = SearchQueryDelta{0, "x"};
  b.search_query = SearchQueryDelta{0, "y"};
  // Search-query pieces are never merged, even with the same index.
  EXPECT_EQ(aggregate({a, b}).search_queries, (std::vector<SearchQueryDelta>{{0, "x"}, {0, "y"}}));
}

}  // namespace
}  // namespace lumira::parsing
