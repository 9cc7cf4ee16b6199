// The result records of the filter calls: conversion of every field, the fault net's error texts
// and reading a citation given as input.
#include "ffi/filter_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace lumira::ffi {
namespace {

using parsing::FilterAggregatedResult;

// Envelope frees the record run_guarded returned when the test leaves scope, including when an
// ASSERT returns early.
struct Envelope {
  CFilterResult* ptr;
  ~Envelope() { lumira_aggregated_result_free(ptr); }
  CFilterResult* operator->() const { return ptr; }
};

// Tool calls are {index, id, name, arguments, params}. The second call has an empty id and no
// params, so the null-array conversion gets tested. Both search queries share index 0, and " b"
// keeps its leading space.
FilterAggregatedResult full_result() {
  FilterAggregatedResult r;
  r.content = "Hello world";
  r.tool_calls.push_back({0, "call_0", "search", "", {{"query", "\"a"}, {"query2", "1"}}});
  r.tool_calls.push_back({3, "", "now", "{}", {}});
  r.citations.push_back({6, 11, "world", {{2, {1, 4}, {"d1", "d4"}}, {0, {}, {}}}, false});
  r.citations.push_back({0, 1, "H", {}, true});
  r.search_queries.push_back({0, "a"});
  r.search_queries.push_back({0, " b"});
  return r;
}

// On success result is set and error is null. An empty string such as the id "" stays an empty C
// string, while an unset reasoning becomes nullptr.
TEST(FfiFilterResult, EveryFieldIsConverted) {
  Envelope e{run_guarded([] { return full_result(); })};
  ASSERT_NE(e->result, nullptr);
  EXPECT_EQ(e->error, nullptr);
  const CFilterAggregatedResult& r = *e->result;
  EXPECT_STREQ(r.content, "Hello world");
  EXPECT_EQ(r.reasoning, nullptr);

  ASSERT_EQ(r.tool_calls_len, 2u);
  EXPECT_EQ(r.tool_calls[0].index, 0u);
  EXPECT_STREQ(r.tool_calls[0].id, "call_0");
  EXPECT_STREQ(r.tool_calls[0].name, "search");
  EXPECT_STREQ(r.tool_calls[0].arguments, "");
  ASSERT_EQ(r.tool_calls[0].params_len, 2u);
  EXPECT_STREQ(r.tool_calls[0].params[0].name, "query");
  EXPECT_STREQ(r.tool_calls[0].params[0].value_delta, "\"a");
  EXPECT_STREQ(r.tool_calls[0].params[1].name, "query2");
  EXPECT_EQ(r.tool_calls[1].index, 3u);
  EXPECT_STREQ(r.tool_calls[1].id, "");
  EXPECT_STREQ(r.tool_calls[1].arguments, "{}");
  EXPECT_EQ(r.tool_calls[1].params, nullptr);
  EXPECT_EQ(r.tool_calls[1].params_len, 0u);

  ASSERT_EQ(r.citations_len, 2u);
  const CFilterCitation& c = r.citations[0];
  EXPECT_EQ(c.start_index, 6u);
  EXPECT_EQ(c.end_index, 11u);
  EXPECT_STREQ(c.text, "world");
  EXPECT_FALSE(c.is_thinking);
  ASSERT_EQ(c.sources_len, 2u);
  EXPECT_EQ(c.sources[0].tool_call_index, 2u);
  ASSERT_EQ(c.sources[0].tool_result_indices_len, 2u);
  EXPECT_EQ(c.sources[0].tool_result_indices[0], 1u);
  EXPECT_EQ(c.sources[0].tool_result_indices[1], 4u);
  EXPECT_EQ(c.sources[1].tool_result_indices, nullptr);
  EXPECT_EQ(c.sources[1].tool_result_indices_len, 0u);
  EXPECT_TRUE(r.citations[1].is_thinking);
  EXPECT_EQ(r.citations[1].sources, nullptr);
  EXPECT_EQ(r.citations[1].sources_len, 0u);

  ASSERT_EQ(r.search_queries_len, 2u);
  EXPECT_EQ(r.search_queries[1].index, 0u);
  EXPECT_STREQ(r.search_queries[1].text, " b");
}

// A default result has every string and array pointer null with zero length, not an empty
// allocation.
TEST(FfiFilterResult, EmptyResultHasNullFields) {
  Envelope e{run_guarded([] { return FilterAggregatedResult{}; })};
  ASSERT_NE(e->result, nullptr);
  const CFilterAggregatedResult& r = *e->result;
  EXPECT_EQ(r.content, nullptr);
  EXPECT_EQ(r.reasoning, nullptr);
  EXPECT_EQ(r.tool_calls, nullptr);
  EXPECT_EQ(r.tool_calls_len, 0u);
  EXPECT_EQ(r.citations, nullptr);
  EXPECT_EQ(r.citations_len, 0u);
  EXPECT_EQ(r.search_queries, nullptr);
  EXPECT_EQ(r.search_queries_len, 0u);
}

// std::function lets throwing lambdas and result-building lambdas share one table.
struct FaultCase {
  const char* name;
  std::function<FilterAggregatedResult()> produce;
  const char* expected;
};

// An exception's message is prefixed with "internal error: ". A non-standard throw or an empty
// message gives "unknown error", and a NUL in the message gives its own fixed text. A NUL anywhere
// in the result, even in a nested parameter value or a query, yields no result at all, only the
// error.
TEST(FfiFilterResult, FaultsBecomeErrorEnvelopes) {
  const FaultCase cases[] = {
      {"exception", [] () -> FilterAggregatedResult { throw std::out_of_range("index 7 out of range"); },
       "internal error: index 7 out of range"},
      {"no message", [] () -> FilterAggregatedResult { throw 42; }, "internal error: unknown error"},
      {"empty message", [] () -> FilterAggregatedResult { throw std::runtime_error(""); },
       "internal error: unknown error"},
      {"message with NUL", [] () -> FilterAggregatedResult { throw Fault(std::string("a\0b", 3)); },
       "internal error: error message contained null bytes"},
      {"NUL in content",
       [] {
         FilterAggregatedResult r;
         r.content = std::string("a\0b", 3);
         return r;
       },
       "internal error: result contained null bytes"},
      {"NUL in a parameter",
       [] {
         FilterAggregatedResult r = full_result();
         r.tool_calls[0].processed_params[1].value_delta = std::string("\0", 1);
         return r;
       },
       "internal error: result contained null bytes"},
      {"NUL in a query",
       [] {
         FilterAggregatedResult r = full_result();
         r.search_queries[1].text = std::string("\0", 1);
         return r;
       },
       "internal error: result contained null bytes"},
  };
  for (const auto& c : cases) {
    Envelope e{run_guarded(c.produce)};
    EXPECT_EQ(e->result, nullptr) << c.name;
    EXPECT_STREQ(e->error, c.expected) << c.name;
  }
}

// Invalid UTF-8 such as the lone \xC3 is replaced by U+FFFD (EF BF BD). A null index pointer reads
// as an empty list whatever its length (5 here), and document_ids, absent from the C form, default
// to empty.
TEST(FfiFilterResult, CitationInputIsReadWithDefaults) {
  size_t indices[] = {1, 2};
  CSource sources[] = {{3, indices, 2}, {4, nullptr, 5}};
  CFilterCitation input = {6, 11, const_cast<char*>("w\xC3rld"), sources, 2, true};
  FilterCitation c = read_citation(input);
  EXPECT_EQ(c.start_index, 6u);
  EXPECT_EQ(c.end_index, 11u);
  EXPECT_EQ(c.text, "w\xEF\xBF\xBDrld");
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(c.sources[0], (Source{3, {1, 2}, {}}));
  EXPECT_EQ(c.sources[1], (Source{4, {}, {}}));
  EXPECT_TRUE(c.is_thinking);

  // A null text reads as "", and null sources read as empty despite the length 9.
  CFilterCitation bare = {0, 0, nullptr, nullptr, 9, false};
  FilterCitation b = read_citation(bare);
  EXPECT_EQ(b.text, "");
  EXPECT_TRUE(b.sources.empty());
}

}  // namespace
}  // namespace lumira::ffi
