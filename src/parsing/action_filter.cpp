// The JSON-action parser: FilterImpl::parse_actions, the steps of the list-level states and the
// release operations. parse_actions dispatches on FilterAction::state, one named step per state,
// in a loop that goes on while a step finds what it seeks. A backslash at the end of the text may
// begin an escape, so it waits for the next write.
//
// The keys are the parser's fixed patterns, matched by the resumable mark-up search:
//   "tool_call(_id)?":\s*"    "tool_name":\s*"    "parameters":\s*\{\s*"  (the raw path stops
// before the "{")  and, for a parameter name, the colon after it.
#include "parsing/action_filter.h"

#include <array>
#include <string>

#include "parsing/filter.h"
#include "parsing/param_filter.h"
#include "parsing/text.h"

namespace lumira::parsing {

namespace action_filter {

namespace {

using Kind = MarkupElement::Kind;
constexpr MarkupElement kIdKey[] = {{Kind::Literal, "\"tool_call"}, {Kind::OptionalLiteral, "_id"},
                                    {Kind::Literal, "\":"}, {Kind::Spaces}, {Kind::Literal, "\""}};
constexpr MarkupElement kNameKey[] = {{Kind::Literal, "\"tool_name\":"}, {Kind::Spaces}, {Kind::Literal, "\""}};
// Element 1 ends where the raw arguments begin, at the object's "{".
constexpr MarkupElement kParametersKey[] = {{Kind::Literal, "\"parameters\":"}, {Kind::Spaces}, {Kind::Literal, "{"},
                                           {Kind::Spaces}, {Kind::Literal, "\""}};
constexpr MarkupElement kCallEnd[] = {{Kind::Literal, "}"}};

// A held search that found nothing: what precedes a possible match is passed over.
ActionStep hold_search(FilterAction& action, std::size_t keep_from) {
  action.search.drop(keep_from);
  return {keep_from, false};
}

// Releases a call's id or name, whole.
void send_call_field(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                     std::string FilterToolCallDelta::*field, std::vector<FilterOutput>& out) {
  if (!stream_tool_actions || piece.empty()) return;
  (push_tool_piece(out, tool_index).*field).assign(piece);
}

// Inside a string (id, name or parameter name): at its closing quotation mark (one not escaped by
// an odd run of backslashes), hands the string's content to `send` and moves to `next`. The bytes
// read so far are remembered, so a long string is read once.
template <typename Send>
ActionStep handle_in_string(detail::FilterState& filter, std::string_view text, ActionState next, Send send) {
  FilterAction& action = filter.action;
  std::size_t at = action.scanned;
  bool escaped = action.escaped;  // the byte at `at` follows a backslash that escapes it
  for (;;) {
    if (escaped) {
      if (at == text.size()) break;
      ++at;
      escaped = false;
      continue;
    }
    const std::size_t special = text.find_first_of("\"\\", at);
    if (special == std::string_view::npos) {
      at = text.size();
      break;
    }
    if (text[special] == '\\') {
      escaped = true;
      at = special + 1;
      continue;
    }
    send(text.substr(0, special));
    action.state = next;
    return {special + 1, true};
  }
  action.scanned = at;
  action.escaped = escaped;
  return {};
}

ActionStep handle_before_parameters(detail::FilterState& filter, std::string_view text) {
  FilterAction& action = filter.action;
  static constexpr std::array<MarkupPattern, 2> kPatterns{MarkupPattern(kParametersKey), MarkupPattern(kCallEnd)};
  const auto found = action.search.find(text, kPatterns);
  if (!found.match) return hold_search(action, found.keep_from);
  const MarkupMatch& match = *found.match;
  if (match.pattern == 1) {
    // The call ends without parameters; its "}" is passed over by the search for the next call.
    action.param_name.clear();
    ++action.tool_index;
    action.state = ActionState::AfterTool;
    return {match.start, true};
  }
  if (filter.stream_processed_params) {
    action.state = ActionState::InParamName;
    return {match.end, true};
  }
  action.state = ActionState::InRawParameters;
  return {match.element_end[1], true};
}

// Seeks the colon after a parameter name; text before it is passed over.
ActionStep handle_after_param_name(detail::FilterState& filter, std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text.size(), false};
  filter.action.state = ActionState::InParamValue;
  return {colon + 1, true};
}

// Seeks the next name's quotation mark (escapes are not considered); text before it is passed over.
ActionStep handle_before_param_name(detail::FilterState& filter, std::string_view text) {
  const std::size_t quote = text.find('"');
  if (quote == std::string_view::npos) return {text.size(), false};
  filter.action.state = ActionState::InParamName;
  return {quote + 1, true};
}

ActionStep handle_in_raw_parameters(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterAction& action = filter.action;
  const auto end = param_filter::find_valid_json_value(action.json_buffer, text);
  if (!end) {
    send_raw_param_chunk_without_indentation(filter, text, out);
    return {text.size(), false};
  }
  send_raw_param_chunk_without_indentation(filter, text.substr(0, *end), out);
  action.json_buffer.reset();
  ++action.tool_index;
  action.state = ActionState::AfterTool;
  return {*end, true};
}

ActionStep handle_in_param_value(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  switch (filter.action.value_state) {
    case ParamValueState::Beginning:
      return param_filter::handle_param_value_beginning(filter, text, out);
    case ParamValueState::Complex:
      return param_filter::handle_param_value_complex_type(filter, text, out);
    case ParamValueState::Basic:
      return param_filter::handle_param_value_basic_type(filter, text, out);
    case ParamValueState::End:
      return param_filter::handle_param_value_end_type(filter, text, out);
  }
  return {};
}

ActionStep parse_step(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  switch (filter.action.state) {
    case ActionState::BeforeTool:
    case ActionState::AfterTool:
      return handle_before_tool(filter, text, filter.tool_call_id_first);
    case ActionState::BeforeToolName:
      return handle_before_tool(filter, text, false);
    case ActionState::InToolCallId:
      return handle_in_string(filter, text, ActionState::BeforeToolName, [&](std::string_view id) {
        send_tool_call_id_chunk(filter.action.tool_index, filter.stream_tool_actions, id, out);
      });
    case ActionState::InToolName:
      return handle_in_string(filter, text, ActionState::BeforeParameters, [&](std::string_view name) {
        send_tool_name_chunk(filter.action.tool_index, filter.stream_tool_actions, name, out);
      });
    case ActionState::BeforeParameters:
      return handle_before_parameters(filter, text);
    case ActionState::InParamName:
      return handle_in_string(filter, text, ActionState::AfterParamName,
                              [&](std::string_view name) { send_param_name_chunk(filter, name, out); });
    case ActionState::AfterParamName:
      return handle_after_param_name(filter, text);
    case ActionState::InParamValue:
      return handle_in_param_value(filter, text, out);
    case ActionState::BeforeParamName:
      return handle_before_param_name(filter, text);
    case ActionState::InRawParameters:
      return handle_in_raw_parameters(filter, text, out);
  }
  return {};
}

}  // namespace

ActionStep handle_before_tool(detail::FilterState& filter, std::string_view text, bool look_for_id) {
  FilterAction& action = filter.action;
  const std::array<MarkupPattern, 1> patterns{look_for_id ? MarkupPattern(kIdKey) : MarkupPattern(kNameKey)};
  const auto found = action.search.find(text, patterns);
  if (!found.match) return hold_search(action, found.keep_from);
  action.value_start = true;
  action.state = look_for_id ? ActionState::InToolCallId : ActionState::InToolName;
  return {found.match->end, true};
}

void send_tool_call_id_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                             std::vector<FilterOutput>& out) {
  send_call_field(tool_index, stream_tool_actions, piece, &FilterToolCallDelta::id, out);
}

void send_tool_name_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                          std::vector<FilterOutput>& out) {
  send_call_field(tool_index, stream_tool_actions, piece, &FilterToolCallDelta::name, out);
}

void send_param_name_chunk(detail::FilterState& filter, std::string_view piece, std::vector<FilterOutput>& out) {
  filter.action.param_name.assign(piece);
  if (!filter.stream_tool_actions || piece.empty()) return;
  push_tool_piece(out, filter.action.tool_index).param.emplace().name.assign(piece);
}

std::size_t send_param_value_chunk(detail::FilterState& filter, std::string_view piece, std::vector<FilterOutput>& out) {
  FilterAction& action = filter.action;
  const std::size_t end =
      piece.size() - (action.value_state == ParamValueState::Basic ? trailing_white_space(piece) : 0);
  const std::size_t start = action.value_start ? leading_white_space(piece.substr(0, end)) : 0;
  if (start == end) return 0;
  action.value_start = false;
  if (filter.stream_tool_actions) {
    FilterToolParameter& param = push_tool_piece(out, action.tool_index).param.emplace();
    param.name = action.param_name;
    param.value_delta.assign(piece.substr(start, end - start));
  }
  return end;
}

void send_raw_param_chunk_without_indentation(detail::FilterState& filter, std::string_view piece,
                                              std::vector<FilterOutput>& out) {
  // Up to this many leading White_Space characters of a line are dropped.
  constexpr std::size_t kMaxDroppedIndent = 8;
  std::string released;
  released.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    if (filter.raw_line_has_content) {
      // Everything up to the next line feed is copied as it is.
      const std::size_t line_end = piece.find('\n', i);
      const std::size_t stop = line_end == std::string_view::npos ? piece.size() : line_end;
      released.append(piece.substr(i, stop - i));
      i = stop;
      if (i == piece.size()) break;
    }
    if (piece[i] == '\n') {
      released += '\n';
      filter.raw_indent = 0;
      filter.raw_line_has_content = false;
      ++i;
      continue;
    }
    const std::size_t length = char_length_at(piece, i);
    if (leading_white_space(piece.substr(i, length)) == length) {
      if (filter.raw_indent >= kMaxDroppedIndent) {
        released.append(piece.substr(i, length));
      } else {
        ++filter.raw_indent;
      }
    } else {
      released.append(piece.substr(i, length));
      filter.raw_line_has_content = true;
    }
    i += length;
  }
  if (!filter.stream_tool_actions || released.empty()) return;
  push_tool_piece(out, filter.action.tool_index).arguments = std::move(released);
}

}  // namespace action_filter

void FilterImpl::parse_actions(std::string_view text, std::vector<FilterOutput>& out) {
  const bool ends_in_backslash = text.empty() ? !held.empty() && held.back() == '\\' : text.back() == '\\';
  run_held(held, text, ends_in_backslash ? 1 : 0, [&](std::string_view rest) {
    const ActionStep step = action_filter::parse_step(*this, rest, out);
    if (step.proceed) {
      action.scanned = 0;
      action.escaped = false;
    }
    return step;
  });
}

void FilterImpl::end_tool_block() {
  held.clear();
  action.search.reset();
  action.scanned = 0;
  action.escaped = false;
  ruvo_action.search.reset();
  ruvo_nested_action.search.reset();
}

}  // namespace lumira::parsing
