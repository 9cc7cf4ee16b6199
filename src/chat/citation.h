// The citation records: a cited span of answer or reasoning text and the tool results that ground
// it. The output filter releases them and earlier assistant turns carry them back into a prompt,
// so they live below both.
//
// Plain values that own their strings and lists. Indices count from 0; positions count Unicode
// scalar values of the released text of the current answer or reasoning segment.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumira {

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

}  // namespace lumira
