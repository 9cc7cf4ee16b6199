// The state of one streaming filter: plain data that FilterImpl owns and that only the filter and
// its mode handlers (filter, citations_filter, action_filter, param_filter, ruvo_filter,
// ruvo_nested_filter) read and write. Callers reach none of it: FilterImpl inherits it privately,
// so its members are the filter's own fields, and the handlers' step functions take it by reference.
//
// Positions are byte offsets into `pending`. Text before `head` is consumed and waits to be cut
// away (at the end of a write, once it outweighs the held text); pending[head, end) is held. The
// scan memos record how far held text has been searched, so a write never searches it again.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/options.h"
#include "parsing/ruvo_filter.h"
#include "parsing/ruvo_nested_filter.h"
#include "parsing/types.h"

namespace lumira::parsing {

// A range of pending proven free of occurrences of one pattern: no occurrence starts in [lo, hi).
struct ScanMemo {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

namespace detail {

// The ten flags come first, copied whole from the options; left_trimmed and right_trimmed then
// change with the stream.
struct FilterState : FilterFlags {
  std::string pending;
  std::unordered_map<std::string, FilterMode> special_tokens;
  std::array<bool, 256> first_byte_table{};
  FilterMode mode = FilterMode::Text;
  FilterMode initial_mode = FilterMode::Text;
  std::size_t chunk_size = 1;
  std::size_t chunk_counter = 0;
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

  // Search tables, built by apply_options. Non-empty keys grouped by first byte, longest first: at
  // one position the longest key wins.
  std::array<std::vector<std::pair<std::string, FilterMode>>, 256> keys_by_first_byte;
  std::size_t max_key_length = 0;

  // Scan memos.
  std::size_t head = 0;
  std::size_t token_scan_from = 0;  // no switching key starts in [head, token_scan_from)
  std::size_t token_skip_to = 0;    // end of the last answer label passed over as text
  std::size_t utf8_valid_to = 0;    // pending[head, utf8_valid_to) is valid UTF-8
  ScanMemo white_space;             // here: pending[lo, hi) is all white space
  // Citation mark-up: "<", the opening tag, its ">", the closing tag, its ">".
  ScanMemo lt_memo, open_tag_memo, open_end_memo, close_tag_memo, close_end_memo;

  // Repaired text of a segment that does not lie in pending.
  std::string scratch;
  bool scratch_used = false;
};

}  // namespace detail
}  // namespace lumira::parsing
