// Parameter values of JSON-action tool calls (processed parameters): the four steps that follow one
// value from its first character to the "," or "}" after it, and the completeness test of string,
// array and object values.
//
// A value that starts with a quotation mark, "[" or "{" is Complex: its pieces are released as they
// arrive and the JSON scanner kept in FilterAction::json_buffer says where it ends, so nesting and
// quoted commas or braces never end it early. Any other value is Basic and ends at the first "," or
// "}". Each step returns how far it got and whether parsing goes on; FilterImpl::parse_actions loops.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/scanner.h"
#include "parsing/action_filter.h"
#include "parsing/types.h"

namespace lumira::parsing {

namespace detail {
struct FilterState;
}

namespace param_filter {

// Nothing of the value read yet: passes white space over, else picks the value's kind by its
// first character ("," or "}" means the value is empty) and runs that kind's step on all of `text`.
ActionStep handle_param_value_beginning(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out);
// Number, literal or unquoted text: releases up to the first "," or "}", where the value ends.
ActionStep handle_param_value_basic_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out);
// String, array or object: releases `text` up to where the value completes (all of it when it
// does not complete yet, and then consumes all of it).
ActionStep handle_param_value_complex_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out);
// After a value: consumes the first non-whitespace character, which ends the call ("}") or goes on
// to the next parameter (anything else, normally ","). Passes white space over.
ActionStep handle_param_value_end_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out);

// Returns the smallest k >= 1 such that the text fed to `buffer` followed by chunk[0, k) is exactly
// one complete JSON value, or nothing, in which case all of `chunk` has been fed to `buffer`. The
// buffer's text alone is never tested. A value nested deeper than a strict reader's 127 levels
// counts as complete at its end: the value is released as written and what follows is parsed.
std::optional<std::size_t> find_valid_json_value(json::ValueScanner& buffer, std::string_view chunk);

}  // namespace param_filter
}  // namespace lumira::parsing
