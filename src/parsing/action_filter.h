// JSON-action tool calls: the parser that follows the JSON list of calls written after the action
// token ([{"tool_call_id": ..., "tool_name": ..., "parameters": {...}}, ...]) while it streams, and
// releases each call's id and name, then either its raw arguments text or its parameters one by
// one, as FilterToolCallDelta pieces.
//
// The parser never parses the list. Its state (FilterAction, owned by the filter) says what it is
// looking for next: a key, the quotation mark that closes a string, a colon, the end of a value.
// FilterImpl::parse_actions runs one step after another on the rest of the text: a step that finds
// what it seeks consumes through it and lets the loop go on; a step that does not consumes what can
// never take part in what it seeks and holds the rest, remembering how far it read. Keys are found
// by a resumable search, strings by a count of the bytes read, and string, array and object values
// are followed by an incremental JSON scanner, so every write costs time linear in its own length
// however the text is split. The parameter-value steps live in param_filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/scanner.h"
#include "parsing/markup_scan.h"
#include "parsing/tool_parsing.h"
#include "parsing/types.h"

namespace lumira::parsing {

namespace detail {
struct FilterState;
}

// Where the parser is inside the list of calls.
enum class ActionState : std::uint8_t {
  BeforeTool,        // before the first call: seeks the id key (or the name key)
  InToolCallId,      // inside the id string: seeks its closing quotation mark
  BeforeToolName,    // after the id: seeks the name key
  InToolName,        // inside the name string: seeks its closing quotation mark
  BeforeParameters,  // after the name: seeks the parameters key or the "}" that ends the call
  InParamName,       // inside a parameter name: seeks its closing quotation mark
  InParamValue,      // inside a parameter value (see ParamValueState)
  AfterTool,         // after a completed call: as BeforeTool
  AfterParamName,    // after a parameter name: seeks the colon
  BeforeParamName,   // after a "," between parameters: seeks the next name's quotation mark
  InRawParameters,   // inside the raw parameters object: seeks its end
};

// Where the parser is inside one parameter value.
enum class ParamValueState : std::uint8_t {
  Beginning,  // nothing of the value read yet
  Complex,    // a string, array or object value
  Basic,      // any other value: number, literal or unquoted text
  End,        // the value is complete: a "," or "}" is expected
};

// The state of the JSON-action parser, owned by the filter for its whole life: mode switches never
// reset it, so a block cut off inside a call goes on in that call when the next block begins.
struct FilterAction {
  // Name of the parameter whose value is being released.
  std::string param_name;
  // The text read so far of the current string, array or object value (or of the raw parameters
  // object), kept as the state of a scanner rather than as text; reset when that value completes.
  json::ValueScanner json_buffer;
  // Number of the current call within the generation; every piece carries it.
  std::size_t tool_index = 0;
  // The next value piece is the first of its value and loses its leading whitespace.
  bool value_start = false;
  ParamValueState value_state = ParamValueState::Beginning;
  ActionState state = ActionState::BeforeTool;
  // How far the step of the current state has read the text it holds: the search for a key, or
  // the bytes read of a string (and whether the last of them began an escape) or of the white
  // space that ends a value so far. Reset whenever the state moves on.
  MarkupSearch search;
  std::size_t scanned = 0;
  bool escaped = false;

  bool operator==(const FilterAction&) const = default;
};

// One step of the parser (see tool_parsing.h).
using ActionStep = HandlerStep;

namespace action_filter {

// Seeks the id key (when `look_for_id`) or the name key; on a match enters the id or name string.
ActionStep handle_before_tool(detail::FilterState& filter, std::string_view text, bool look_for_id);

// The release operations. Each appends at most one tool-call piece to `out`, and none when
// stream_tool_actions is off or the piece is empty.
void send_tool_call_id_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                             std::vector<FilterOutput>& out);
void send_tool_name_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                          std::vector<FilterOutput>& out);
// Also records the piece as the current parameter name.
void send_param_name_chunk(detail::FilterState& filter, std::string_view piece, std::vector<FilterOutput>& out);
// Releases a piece of the current parameter's value: a Basic value's trailing whitespace and, for
// the first piece of a value, its leading whitespace are cut off. Returns the bytes consumed: the
// piece up to the end of what was released (a Basic value's trailing whitespace stays pending, so
// an unquoted value split at a space keeps the space), or 0 when nothing was left to release.
std::size_t send_param_value_chunk(detail::FilterState& filter, std::string_view piece, std::vector<FilterOutput>& out);
// Releases a piece of raw arguments. Each line loses up to its first 8 leading White_Space
// characters; the line state (filter.raw_indent, filter.raw_line_has_content) carries over between
// pieces and calls, and is updated even when nothing is released.
void send_raw_param_chunk_without_indentation(detail::FilterState& filter, std::string_view piece,
                                              std::vector<FilterOutput>& out);

}  // namespace action_filter
}  // namespace lumira::parsing
