// Flat ruvo tool calls: the parser of ruvo:tool_call elements whose parameters are flat
// ruvo:tool_param elements, and the text operations of the ruvo mark-up that the nested parser
// (ruvo_nested_filter) shares.
//
// The parser is a small state machine (outside a call, between a call's parameters, inside a
// parameter body) driven by FilterImpl::parse_ruvo_actions. Each step looks for the one or two
// tags its state expects; a step that finds its tag consumes through it and the driver loops on the
// rest of the text, so a write holding any number of tags runs in constant stack. A step that lacks
// its tag holds the text. Body text is released as it arrives; only a possible close-tag start or
// an unfinished entity at the end of the text is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/types.h"

namespace lumira::parsing {

class FilterImpl;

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

  bool operator==(const FilterRuvoAction&) const = default;
};

// The result of one parser step: bytes consumed from the start of its text, and whether the
// driver goes on with the rest (a tag was passed) or stops (the step held or consumed a body).
struct RuvoStep {
  std::size_t consumed = 0;
  bool continues = false;
};

// Handles the parameter tag whose "<" is at `at` in `text` (state InCall): reads its name and
// string attributes, releases the parameter's key and opening quotation mark, enters InParam.
// Holds (consumes nothing) while the tag's ">" has not arrived.
RuvoStep handle_ruvo_open_param(FilterImpl& filter, std::string_view text, std::size_t at,
                                std::vector<FilterOutput>& out);

// Handles the call close tag whose "<" is at `at` in `text` (state InCall): releases the closing
// brace (or "{}" for a call without parameters), resets the call and moves to the next index.
RuvoStep handle_ruvo_close_tool_call(FilterImpl& filter, std::string_view text, std::size_t at,
                                     std::vector<FilterOutput>& out);

// Returns the raw value of `attr` in `tag_text`: the text after the first `attr="` up to the next
// quotation mark, or nothing when there is no such text or no closing quotation mark. A plain
// substring search: an attribute whose name ends with `attr` and comes first is found instead.
std::optional<std::string_view> extract_attr(std::string_view tag_text, std::string_view attr);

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

// Returns true iff `text` consists only of Unicode White_Space characters (true when empty).
bool is_white_space_only(std::string_view text);

}  // namespace lumira::parsing
