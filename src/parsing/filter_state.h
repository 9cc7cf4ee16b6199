// The state of one streaming filter: plain data that FilterImpl owns and that only the filter and
// its mode handlers (filter, text_filter, citations_filter, action_filter, param_filter,
// ruvo_filter, ruvo_nested_filter) read and write. Callers reach none of it: FilterImpl inherits it
// privately, so its members are the filter's own fields, and the handlers' step functions take it
// by reference.
//
// Text passes through two stages. `pending` holds what was received and not yet handed to the
// current mode's handler: text that may still turn out to begin a special token (at most the
// longest key), and text held back by chunking. The handler keeps in `held` what it cannot
// decide yet: trailing white space, unfinished mark-up, an open citation held whole, the unfinished
// tag or string of a tool call. Everything else is released or dropped as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/options.h"
#include "parsing/ruvo_filter.h"
#include "parsing/ruvo_nested_filter.h"
#include "parsing/special_tokens.h"
#include "parsing/text.h"
#include "parsing/types.h"

namespace lumira::parsing {

// Where the citation parser is in the qv mark-up of answer or reasoning text.
struct CitationState {
  enum class Where : std::uint8_t {
    Outside,      // plain text; `held` is trailing white space
    OpeningTag,   // `held` is a prefix of the opening tag ("<qv>", or "<qv: " in the legacy form)
    OpeningList,  // legacy form: `held` is "<qv: " and the list so far, up to the ">"
    Inside,       // cited text; `held` is trailing white space
    ClosingTag,   // `held` is a prefix of "</qv: "
    ClosingList,  // `held` is "</qv: " and the list so far, up to the ">"
  };
  Where where = Where::Outside;
  // The open citation: where it starts (characters of the segment), its text so far, and, when it
  // is held whole until it closes, its opening tag as written.
  std::size_t start_index = 0;
  std::string cited;
  std::string opening;
  bool whole = false;

  bool operator==(const CitationState&) const = default;
};

namespace detail {

// The ten flags come first, copied whole from the options; left_trimmed and right_trimmed then
// change with the stream.
struct FilterState : FilterFlags {
  // Text received and not yet handed to the handler: pending[head, end). Text before `head` waits
  // to be cut away, once it outweighs the rest.
  std::string pending;
  std::size_t head = 0;
  // Incoming bytes made valid UTF-8, the same whatever the cut.
  Utf8Stream utf8;
  std::unordered_map<std::string, FilterMode> special_tokens;
  TokenAutomaton tokens;
  TokenSearch token_search;
  FilterMode mode = FilterMode::Text;
  FilterMode initial_mode = FilterMode::Text;
  std::size_t chunk_size = 1;
  std::size_t chunk_counter = 0;
  bool stopped = false;
  std::size_t segment_chars = 0;
  std::size_t segment_bytes = 0;
  std::size_t search_query_index = 0;
  bool query_emitted = false;
  std::vector<std::vector<std::string>> document_ids;

  // What the current mode's handler holds (see above); emptied at the end of each segment.
  std::string held;
  CitationState citation;

  // Tool-call parser states: live for the whole filter, never reset at mode switches.
  FilterAction action;
  // Line state of raw (unprocessed) JSON-action arguments.
  std::size_t raw_indent = 0;
  bool raw_line_has_content = false;
  FilterRuvoAction ruvo_action;
  FilterRuvoNestedAction ruvo_nested_action;
};

}  // namespace detail
}  // namespace lumira::parsing
