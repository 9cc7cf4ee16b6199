// Folding filter outputs into one result per call: text joined per kind, citations and search-query
// pieces kept in order, tool-call pieces merged by index (a map keeps the calls sorted).
#include <utility>

#include "parsing/filter.h"

namespace lumira::parsing {

void OutputFold::add(FilterOutput& output) {
  if (!output.text.empty()) {
    // Text goes to reasoning or content by is_reasoning; the first piece is moved in and later
    // pieces are appended to it.
    auto& field = output.is_reasoning ? result_.reasoning : result_.content;
    if (field) {
      *field += output.text;
    } else {
      field = std::move(output.text);
    }
  }
  for (FilterCitation& citation : output.citations) result_.citations.push_back(std::move(citation));
  if (output.tool_call) {
    FilterToolCallDelta& delta = *output.tool_call;
    // try_emplace makes a default call only for a new index, so the index is set once and later
    // deltas merge into the same call.
    auto [it, inserted] = calls_.try_emplace(delta.index);
    AccumulatedToolCall& call = it->second;
    if (inserted) call.index = delta.index;
    // An empty id or name in a delta keeps the earlier value instead of erasing it.
    if (!delta.id.empty()) call.id = std::move(delta.id);
    if (!delta.name.empty()) call.name = std::move(delta.name);
    call.arguments += delta.arguments;
    if (delta.param) {
      // Deltas for the same parameter in a row join their values: "a" then "b" for x give one x of
      // "ab".
      if (!call.processed_params.empty() && call.processed_params.back().name == delta.param->name) {
        call.processed_params.back().value_delta += delta.param->value_delta;
      } else {
        call.processed_params.push_back(std::move(*delta.param));
      }
    }
  }
  if (output.search_query) result_.search_queries.push_back(std::move(*output.search_query));
}

FilterAggregatedResult OutputFold::finish() && {
  result_.tool_calls.reserve(calls_.size());
  // The map yields the calls in ascending index order, whatever order their deltas came in.
  for (auto& [index, call] : calls_) result_.tool_calls.push_back(std::move(call));
  return std::move(result_);
}

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) {
  OutputFold fold;
  for (FilterOutput& output : outputs) fold.add(output);
  return std::move(fold).finish();
}

}  // namespace lumira::parsing
