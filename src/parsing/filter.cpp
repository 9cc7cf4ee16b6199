// The filter core: token search, mode switching, the release step, trimming, chunking, stops,
// the search-query path and the citation path, the whole-generation operations and aggregate().
// PLACEHOLDER: only find_partial, aggregate and apply_options are built; the streaming loop is not.
#include "parsing/filter.h"

#include <algorithm>
#include <map>
#include <utility>

namespace lumira::parsing {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

PartialSearch find_partial(std::string_view text, std::span<const std::string_view> tokens) {
  PartialSearch result;
  bool found = false;
  std::size_t best_found = 0;
  std::size_t best_partial = text.size();
  bool partial = false;
  for (std::string_view token : tokens) {
    if (token.empty()) continue;
    const std::size_t at = text.find(token);
    if (at != std::string_view::npos) {
      if (!found || at < best_found) {
        found = true;
        best_found = at;
        result.match.token.assign(token);
        result.match.position = at;
      }
      continue;
    }
    // Longest trailing proper prefix first: its start is the smallest for this token.
    const std::size_t max_len = std::min(token.size() - 1, text.size());
    for (std::size_t k = max_len; k >= 1; --k) {
      if (k < token.size() && is_utf8_continuation(token[k])) continue;
      if (text.substr(text.size() - k) == token.substr(0, k)) {
        const std::size_t start = text.size() - k;
        if (!partial || start < best_partial) best_partial = start;
        partial = true;
        break;
      }
    }
  }
  if (found) {
    result.kind = PartialSearch::Kind::Found;
  } else if (partial) {
    result.kind = PartialSearch::Kind::Partial;
    result.partial_position = best_partial;
  }
  return result;
}

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) {
  FilterAggregatedResult result;
  std::map<std::size_t, AccumulatedToolCall> calls;
  for (FilterOutput& output : outputs) {
    if (!output.text.empty()) {
      auto& field = output.is_reasoning ? result.reasoning : result.content;
      if (field) {
        *field += output.text;
      } else {
        field = std::move(output.text);
      }
    }
    for (FilterCitation& citation : output.citations) result.citations.push_back(std::move(citation));
    if (output.tool_call) {
      FilterToolCallDelta& delta = *output.tool_call;
      auto [it, inserted] = calls.try_emplace(delta.index);
      AccumulatedToolCall& call = it->second;
      if (inserted) call.index = delta.index;
      if (!delta.id.empty()) call.id = std::move(delta.id);
      if (!delta.name.empty()) call.name = std::move(delta.name);
      call.arguments += delta.arguments;
      if (delta.param) {
        if (!call.processed_params.empty() && call.processed_params.back().name == delta.param->name) {
          call.processed_params.back().value_delta += delta.param->value_delta;
        } else {
          call.processed_params.push_back(std::move(*delta.param));
        }
      }
    }
    if (output.search_query) result.search_queries.push_back(std::move(*output.search_query));
  }
  result.tool_calls.reserve(calls.size());
  for (auto& [index, call] : calls) result.tool_calls.push_back(std::move(call));
  return result;
}

void FilterImpl::apply_options(FilterOptions options) {
  chunk_size = options.chunk_size;
  left_trimmed = options.left_trimmed;
  right_trimmed = options.right_trimmed;
  stream_non_grounded_answer = options.stream_non_grounded_answer;
  stream_tool_actions = options.stream_tool_actions;
  stream_processed_params = options.stream_processed_params;
  tool_call_id_first = options.tool_call_id_first;
  qv_short_tags = options.qv_short_tags;
  ruvo_tool_calls = options.ruvo_tool_calls;
  ruvo_decode_xml_text = options.ruvo_decode_xml_text;
  ruvo_nested_xml = options.ruvo_nested_xml;
  initial_mode = options.initial_mode;
  mode = options.initial_mode;
  document_ids = std::move(options.document_ids);
  for (auto& [token, token_mode] : options.special_tokens) special_tokens.insert_or_assign(token, token_mode);
  for (auto& stop : options.inclusive_stops) special_tokens.insert_or_assign(stop, FilterMode::InclusiveStop);
  for (auto& stop : options.exclusive_stops) special_tokens.insert_or_assign(stop, FilterMode::ExclusiveStop);
  for (const auto& [token, token_mode] : special_tokens) {
    if (!token.empty()) first_byte_table[static_cast<unsigned char>(token[0])] = true;
  }
}

std::vector<FilterOutput> FilterImpl::write_text(std::string_view) { return {}; }

FilterAggregatedResult FilterImpl::flush_partials() {
  stopped = true;
  return {};
}

FilterAggregatedResult FilterImpl::process_full(std::span<const std::string>) { return {}; }

FilterAggregatedResult FilterImpl::process_full_text(std::string_view) { return {}; }

std::vector<bool> FilterImpl::classify_content_chunks(std::span<const std::string> token_strings) {
  return std::vector<bool>(token_strings.size(), false);
}

std::size_t FilterImpl::handle_token(FilterMode, std::string_view, bool, std::vector<FilterOutput>&) { return 0; }

std::size_t FilterImpl::process_text(std::string_view, std::vector<FilterOutput>&) { return 0; }

}  // namespace lumira::parsing
