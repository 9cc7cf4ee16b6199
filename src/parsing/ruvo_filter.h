// Flat ruvo tool calls: the parser of ruvo:tool_call elements whose parameters are flat
// ruvo:tool_param elements, and the text operations of the ruvo mark-up that the nested parser
// (ruvo_nested_filter) shares.
//
// The parser is a small state machine (outside a call, between a call's parameters, inside a
// parameter body) driven by FilterImpl::parse_ruvo_actions. Each step looks for the one or two
// tags its state expects; a step that finds its tag consumes through it and the driver loops on the
// rest of the text, so a write holding any number of tags runs in constant stack. A step that lacks
// its tag passes over the text that cannot begin one and holds a possible tag. Body text is
// released as it arrives; only a possible close-tag start or an unfinished entity is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/markup_scan.h"
#include "parsing/text.h"  // is_white_space_only, shared with the nested parser
#include "parsing/tool_parsing.h"
#include "parsing/types.h"

namespace lumira::parsing {

namespace detail {
struct FilterState;
}

// Where the flat parser is.
enum class RuvoCallState : std::uint8_t {
  OutsideCall,  // between calls
  InCall,       // inside a ruvo:tool_call element, between its parameters
  InParam,      // inside the body of a ruvo:tool_param element
};

// The flat parser's state, owned by the filter for its whole life (never reset at mode switches).
struct FilterRuvoAction {
  // Name of the open parameter (entity-decoded); emptied when a call closes.
  std::string param_name;
  // Number of the current call within the generation; every piece carries it.
  std::size_t tool_index = 0;
  // The open parameter's body is a string value, not raw JSON.
  bool param_is_string = false;
  // The current call has already written a parameter key into its arguments.
  bool param_emitted = false;
  // A non-empty piece of the open raw-JSON body has been released (an empty body becomes null).
  bool param_has_content = false;
  RuvoCallState call_state = RuvoCallState::OutsideCall;
  // How far the current state's search for its tags has read the held text.
  MarkupSearch search;

  bool operator==(const FilterRuvoAction&) const = default;
};

// The result of one parser step (see tool_parsing.h): the driver goes on with the rest when a tag
// was passed, and stops when the step held or consumed a body.
using RuvoStep = HandlerStep;

// Handles a parameter tag (state InCall) whose attribute text is `attrs`: reads its name and
// string attributes, releases the parameter's key and opening quotation mark, enters InParam.
void handle_ruvo_open_param(detail::FilterState& filter, std::string_view attrs, std::vector<FilterOutput>& out);

// Handles the call close tag (state InCall): releases the closing brace (or "{}" for a call
// without parameters), resets the call and moves to the next index.
void handle_ruvo_close_tool_call(detail::FilterState& filter, std::vector<FilterOutput>& out);

// Returns the raw value of `attr` in `tag_text`: the text after the first `attr="` up to the next
// quotation mark, or nothing when there is no such text or no closing quotation mark. A plain
// substring search: an attribute whose name ends with `attr` and comes first is found instead.
std::optional<std::string_view> extract_attr(std::string_view tag_text, std::string_view attr);

// extract_attr's value passed through decode_xml_entities, or nothing when the attribute is absent.
std::optional<std::string> extract_decoded_attr(std::string_view tag_text, std::string_view attr);

// Returns `s` with "&lt;", "&gt;", "&quot;", "&apos;" and "&amp;" decoded (in one pass, so
// "&amp;lt;" becomes "&lt;"). Other entities and character references stay as they are.
std::string decode_xml_entities(std::string_view s);

// The part of a body to process now and the number of bytes held back from its end.
struct EntityHoldback {
  std::string_view process;
  std::size_t held = 0;
};

// Splits off a trailing unfinished entity ("&", "&a", ... "&quot") so it can be held until the
// rest arrives. Nothing is held when `closing` is set or the body is empty.
EntityHoldback split_xml_entity_holdback(std::string_view body, bool closing);

// Returns `s` escaped for the inside of a JSON string (no surrounding quotation marks): '"' and
// '\\', the short escapes \b \f \n \r \t, other control characters as \u00xx (lower-case hex).
// "/" and U+007F are copied unchanged.
std::string json_escape_string_content(std::string_view s);

// --- Shared with the nested parser. ---

// With stream_tool_actions set, releases as pieces of call `index` the id and then the name read
// from a call tag's attribute text `attrs` (entity-decoded whatever ruvo_decode_xml_text says); an
// absent or empty one is not released.
void release_ruvo_call_open(const detail::FilterState& filter, std::string_view attrs, std::size_t index,
                            std::vector<FilterOutput>& out);

// With stream_tool_actions set and parameters not processed, releases the end of call `index`'s
// arguments: "}" when a parameter key was written (`wrote_param`), else "{}".
void release_ruvo_call_close(const detail::FilterState& filter, std::size_t index, bool wrote_param,
                             std::vector<FilterOutput>& out);

// With stream_tool_actions set and `piece` not empty, releases `piece` for call `index`: as the
// next value piece of parameter `param_name` when parameters are processed, else as the next
// arguments text.
void release_ruvo_value_piece(const detail::FilterState& filter, std::size_t index, const std::string& param_name,
                              std::string piece, std::vector<FilterOutput>& out);

// The value whose body is streaming: the call and parameter its pieces belong to, its kind, and
// whether a raw-JSON body has released anything yet.
struct RuvoOpenValue {
  std::size_t tool_index;
  const std::string& param_name;
  bool is_string;
  bool& has_content;
};

// Releases one write of a value body (with release_ruvo_value_piece) and returns the bytes of
// `body` consumed: all of it, less a trailing unfinished entity held back when entities are decoded
// and the value is not `closing`. The piece is the body decoded when ruvo_decode_xml_text is set,
// then for a string value JSON-escaped and, when closing, followed by its closing quotation mark;
// for a raw-JSON value that closes without having released anything, "null" (so the arguments
// stay JSON).
std::size_t release_ruvo_body(const detail::FilterState& filter, const RuvoOpenValue& value, std::string_view body, bool closing,
                              std::vector<FilterOutput>& out);

}  // namespace lumira::parsing
