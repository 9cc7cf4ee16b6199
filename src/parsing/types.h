// The records of output parsing: the filter's modes, the increments it releases, the citation
// records (also carried by chat messages) and the aggregated result of one filter call.
//
// All records are plain values that own their strings and lists. Indices count from 0; citation
// positions count Unicode scalar values of the released text of the current segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumira::parsing {

// What a special token switches the filter to. The numeric values are part of the C interface.
enum class FilterMode : std::uint8_t {
  Text = 0,
  Ignore = 1,
  ToolAction = 2,
  Reasoning = 3,
  Answer = 4,
  GroundedAnswer = 5,
  InclusiveStop = 6,
  ExclusiveStop = 7,
  SearchQuery = 8,
  NextSearchQuery = 9,
};

// One source of a citation: which results of which tool call, and their document ids.
struct Source {
  std::size_t tool_call_index = 0;
  std::vector<std::size_t> tool_result_indices;
  // One id per entry of tool_result_indices, or empty when no document-id table covers the call.
  std::vector<std::string> document_ids;

  bool operator==(const Source&) const = default;
};

// A cited span of answer or reasoning text; end_index is exclusive.
struct FilterCitation {
  std::size_t start_index = 0;
  std::size_t end_index = 0;
  std::string text;
  std::vector<Source> sources;
  bool is_thinking = false;

  bool operator==(const FilterCitation&) const = default;
};

// One piece of one processed tool-call parameter; value_delta is JSON text.
struct FilterToolParameter {
  std::string name;
  std::string value_delta;

  bool operator==(const FilterToolParameter&) const = default;
};

// One piece of one tool call. Empty id or name means "this piece does not set it".
struct FilterToolCallDelta {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<FilterToolParameter> param;
  std::size_t index = 0;

  bool operator==(const FilterToolCallDelta&) const = default;
};

struct SearchQueryDelta {
  std::size_t index = 0;
  std::string text;

  bool operator==(const SearchQueryDelta&) const = default;
};

// One increment released by the filter; normally one kind of payload is set.
struct FilterOutput {
  std::string text;
  std::vector<FilterCitation> citations;
  std::optional<SearchQueryDelta> search_query;
  std::optional<FilterToolCallDelta> tool_call;
  bool is_reasoning = false;

  bool operator==(const FilterOutput&) const = default;
};

// One tool call of a result, merged from its pieces.
struct AccumulatedToolCall {
  std::size_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;
  std::vector<FilterToolParameter> processed_params;

  bool operator==(const AccumulatedToolCall&) const = default;
};

// The result of one filter call. A present content or reasoning is never empty.
struct FilterAggregatedResult {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<AccumulatedToolCall> tool_calls;  // ascending by index
  std::vector<FilterCitation> citations;
  std::vector<SearchQueryDelta> search_queries;

  bool operator==(const FilterAggregatedResult&) const = default;
};

}  // namespace lumira::parsing
