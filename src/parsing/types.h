// The records of output parsing: the filter's modes, the increments it releases and the
// aggregated result of one filter call. The citations they carry are the records that chat
// messages carry too (chat/citation.h).
//
// All records are plain values that own their strings and lists. Indices count from 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/citation.h"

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
