// FilterOptions: how a filter is configured before its stream starts, with the builder steps and
// the presets of the Vesper 3/4/5 output formats and of the plain-text label formats.
//
// A plain copyable value. Every step changes the value in place and returns it, so steps chain:
//   auto options = FilterOptions{}.vsp4().with_chunk_size(2);
// The five steps whose plain name is also a field's name carry a with_ prefix here
// (with_stream_tool_actions() sets the field stream_tool_actions); the C and Python interfaces
// keep the plain names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value_fwd.h"
#include "parsing/types.h"

namespace lumira {
struct Message;
}

namespace lumira::parsing {

class FilterImpl;

// The ten flags of the options. The filter keeps its own copy (taken whole by apply_options); its
// two trim flags then change as the stream goes on.
struct FilterFlags {
  bool left_trimmed = false;
  bool right_trimmed = false;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool tool_call_id_first = false;
  bool qv_short_tags = false;
  bool ruvo_tool_calls = false;
  bool ruvo_decode_xml_text = true;
  bool ruvo_nested_xml = false;

  bool operator==(const FilterFlags&) const = default;
};

// The flags are reached as fields of the options (options.left_trimmed).
struct FilterOptions : FilterFlags {
  std::unordered_map<std::string, FilterMode> special_tokens;
  std::size_t chunk_size = 1;
  std::vector<std::string> inclusive_stops;
  std::vector<std::string> exclusive_stops;
  // [tool-call index][tool-result index] -> document id.
  std::vector<std::vector<std::string>> document_ids;
  FilterMode initial_mode = FilterMode::Text;

  // Presets: remove and insert their keys and set their flags; every other field is kept.
  FilterOptions& vsp3();
  FilterOptions& vsp4();
  FilterOptions& vsp5();
  FilterOptions& handle_rag();
  FilterOptions& handle_multi_hop();
  FilterOptions& handle_search_query();
  // Removes the four tool-call keys; tool-call text then stays in the surrounding mode.
  FilterOptions& no_tools();
  FilterOptions& start_in_answer();
  // Removes `token` from special_tokens (stops are not in the map and stay).
  FilterOptions& remove_token(std::string_view token);
  // Stored unchanged; 0 behaves like 1.
  FilterOptions& with_chunk_size(std::size_t size);
  FilterOptions& with_left_trimmed();
  FilterOptions& with_right_trimmed();
  FilterOptions& with_stream_non_grounded_answer();
  FilterOptions& with_stream_tool_actions();
  FilterOptions& with_stream_processed_params();
  FilterOptions& with_ruvo_decode_xml_text(bool enabled);
  FilterOptions& with_ruvo_nested_xml(bool enabled);
  // Replace (not extend) the stop lists.
  FilterOptions& with_inclusive_stops(std::vector<std::string> stops);
  FilterOptions& with_exclusive_stops(std::vector<std::string> stops);
  // Replaces document_ids by the table that PromptRenderIds::from_messages builds from the same
  // messages and documents (JSON objects) that were rendered (chat/render_ids.h).
  FilterOptions& with_message_history(const std::vector<Message>& messages,
                                      const std::vector<json::Value>& documents);

  bool operator==(const FilterOptions&) const = default;
};

// Builds a ready filter: FilterImpl() followed by apply_options(options).
FilterImpl new_filter(FilterOptions options);

}  // namespace lumira::parsing
