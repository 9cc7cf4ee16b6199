// FilterImpl: the streaming parser of one model generation.
//
// The caller feeds decoded text piece by piece with write_text(); the filter appends it to
// `pending`, looks for special tokens and stop sequences, switches its mode at each token and
// hands the pending text of the current mode to that mode's handler, which appends the outputs it
// releases and returns how many bytes of the segment it consumed. Text that may begin a token or
// unfinished mark-up stays pending until a later piece decides it. flush_partials() ends the
// stream. The filter never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/options.h"
#include "parsing/ruvo_filter.h"
#include "parsing/ruvo_nested_filter.h"
#include "parsing/types.h"

namespace lumira::parsing {

// A special token found by a search: a copy of the key and the byte offset of its first byte.
struct SpecialTokenMatch {
  std::string token;
  std::size_t position = 0;
};

// The answer of find_partial: a token found, or the start of a trailing proper prefix, or nothing.
struct PartialSearch {
  enum class Kind { Nothing, Found, Partial };
  Kind kind = Kind::Nothing;
  SpecialTokenMatch match;       // set when kind == Found
  std::size_t partial_position = 0;  // set when kind == Partial
};

// Returns the earliest occurrence of any of `tokens` in `text` (a later token wins only when it
// starts strictly earlier); else the smallest start of a trailing proper prefix of a token, cut at
// a character boundary of the token; else nothing. Empty tokens are skipped in the prefix check.
PartialSearch find_partial(std::string_view text, std::span<const std::string_view> tokens);

// Folds a list of outputs into one result (text joined per kind, tool calls merged by index).
FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs);

// The interface through which a caller ends a stream.
class Filter {
 public:
  virtual ~Filter() = default;
  // Ends the stream: releases what is held in the current mode. Later calls return empty results.
  virtual FilterAggregatedResult flush_partials() = 0;
};

class FilterImpl final : public Filter {
 public:
  FilterImpl() = default;

  // Takes over the options: flags, chunking, initial mode, document ids, and the token map with
  // the stops added (an exclusive stop overwrites an equal inclusive stop or token).
  void apply_options(FilterOptions options);

  // Appends `text` and returns what it released, in order (possibly nothing).
  std::vector<FilterOutput> write_text(std::string_view text);
  FilterAggregatedResult flush_partials() override;

  // Whole-generation operations: one aggregated result with every tool call complete.
  FilterAggregatedResult process_full(std::span<const std::string> token_strings);
  FilterAggregatedResult process_full_text(std::string_view text);
  // One bool per piece: whether writing it released content (non-reasoning text).
  std::vector<bool> classify_content_chunks(std::span<const std::string> token_strings);

  // Mode handlers. Each takes a segment that starts at the front of `pending`, appends what it
  // releases to `out` and returns the number of bytes of the segment it consumed.
  std::size_t handle_token(FilterMode mode, std::string_view segment, bool final, std::vector<FilterOutput>& out);
  std::size_t process_text(std::string_view segment, std::vector<FilterOutput>& out);
  // JSON-action tool calls (action_filter.cpp).
  std::size_t parse_actions(std::string_view segment, std::vector<FilterOutput>& out);
  // Ruvo tool calls (ruvo_filter.cpp); hands over to parse_ruvo_nested_actions when
  // ruvo_nested_xml is set.
  std::size_t parse_ruvo_actions(std::string_view segment, std::vector<FilterOutput>& out);
  // Nested ruvo tool calls (ruvo_nested_filter.cpp).
  std::size_t parse_ruvo_nested_actions(std::string_view segment, std::vector<FilterOutput>& out);

  // --- State: plain data owned by the filter. ---
  std::string pending;
  std::unordered_map<std::string, FilterMode> special_tokens;
  std::array<bool, 256> first_byte_table{};
  FilterMode mode = FilterMode::Text;
  FilterMode initial_mode = FilterMode::Text;
  std::size_t chunk_size = 1;
  std::size_t chunk_counter = 0;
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
  bool stopped = false;
  std::optional<std::size_t> streamed_offset;
  std::size_t segment_chars = 0;
  std::size_t segment_bytes = 0;
  std::size_t search_query_index = 0;
  bool query_emitted = false;
  std::vector<std::vector<std::string>> document_ids;

  // Tool-call parser states: live for the whole filter, never reset at mode switches.
  FilterAction action;
  // Line state of raw (unprocessed) JSON-action arguments.
  std::size_t raw_indent = 0;
  bool raw_line_has_content = false;
  FilterRuvoAction ruvo_action;
  FilterRuvoNestedAction ruvo_nested_action;
};

}  // namespace lumira::parsing
