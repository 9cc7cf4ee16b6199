// The JSON-action parser: FilterImpl::parse_actions, the steps of the list-level states and the
// release operations. parse_actions dispatches on FilterAction::state, one named step per state,
// in a loop that goes on while a step finds what it seeks. A text that ends in a backslash may end
// inside an escape, so all of it waits for the next write.
#include "parsing/action_filter.h"

#include <re2/re2.h>

#include <string>

#include "parsing/filter.h"
#include "parsing/param_filter.h"
#include "parsing/text.h"

namespace lumira::parsing {

namespace action_filter {

namespace {

// Returns the offset of the first quotation mark of `text` that is not escaped (not preceded by
// an odd number of consecutive backslashes), or npos.
std::size_t find_unescaped_quote(std::string_view text) {
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return std::string_view::npos;
}

// While a key pattern has no match, a match can still begin only at one of the last two quotation
// marks (an unfinished match holds at most two); what comes before them can be consumed without
// changing any result, which keeps a long stretch of text without keys from being searched again
// on every write.
ActionStep hold_before_key(std::string_view text) {
  const std::size_t last = text.rfind('"');
  if (last == std::string_view::npos) return {text.size(), false};
  const std::size_t before = last == 0 ? std::string_view::npos : text.rfind('"', last - 1);
  return {before == std::string_view::npos ? last : before, false};
}

// Releases a call's id or name, whole.
void send_call_field(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                     std::string FilterToolCallDelta::*field, std::vector<FilterOutput>& out) {
  if (!stream_tool_actions || piece.empty()) return;
  (push_tool_piece(out, tool_index).*field).assign(piece);
}

// Inside a string (id, name or parameter name): at its closing quotation mark, hands the string's
// content to `send` and moves to `next`.
template <typename Send>
ActionStep handle_in_string(detail::FilterState& filter, std::string_view text, ActionState next, Send send) {
  const std::size_t quote = find_unescaped_quote(text);
  if (quote == std::string_view::npos) return {};
  send(text.substr(0, quote));
  filter.action.state = next;
  return {quote + 1, true};
}

// The parameters key comes before the call's "}": enter the parameters (processed: at the first
// name; raw: at the object's "{"). A "}" first: the call ends without parameters.
ActionStep handle_before_parameters(detail::FilterState& filter, std::string_view text) {
  FilterAction& action = filter.action;
  const auto key = find_pattern(param_regex(), text);
  const std::size_t brace = text.find('}');
  if (key && (brace == std::string_view::npos || brace >= key->start)) {
    if (filter.stream_processed_params) {
      action.state = ActionState::InParamName;
      return {key->end, true};
    }
    // The raw pattern is a prefix of the parameters pattern: anchored at the same key it ends at
    // the object's "{".
    action.state = ActionState::InRawParameters;
    return {find_pattern(raw_param_regex(), text, key->start, true)->end, true};
  }
  if (brace != std::string_view::npos) {
    action.param_name.clear();
    ++action.tool_index;
    action.state = ActionState::AfterTool;
    return {brace, true};
  }
  return hold_before_key(text);
}

// Seeks the colon; text without one is passed over whatever follows, so it is consumed.
ActionStep handle_after_param_name(detail::FilterState& filter, std::string_view text) {
  const auto colon = find_pattern(param_name_regex(), text);
  if (!colon) return {text.size(), false};
  filter.action.state = ActionState::InParamValue;
  return {colon->end, true};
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

const RE2& tool_call_id_regex() {
  static const auto re = compile_fixed_pattern(R"("tool_call(?:_id)?":\s*")", "Invalid tool_call_id regex");
  return *re;
}

const RE2& tool_name_regex() {
  static const auto re = compile_fixed_pattern(R"("tool_name":\s*")", "Invalid tool_name regex");
  return *re;
}

const RE2& param_regex() {
  static const auto re = compile_fixed_pattern(R"("parameters":\s*\{\s*")", "Invalid parameters regex");
  return *re;
}

const RE2& raw_param_regex() {
  static const auto re = compile_fixed_pattern(R"("parameters":\s*)", "Invalid raw parameters regex");
  return *re;
}

const RE2& param_name_regex() {
  static const auto re = compile_fixed_pattern(R"(\s*:\s*)", "Invalid param name regex");
  return *re;
}

ActionStep handle_before_tool(detail::FilterState& filter, std::string_view text, bool look_for_id) {
  const auto key = find_pattern(look_for_id ? tool_call_id_regex() : tool_name_regex(), text);
  if (!key) return hold_before_key(text);
  filter.action.value_start = true;
  filter.action.state = look_for_id ? ActionState::InToolCallId : ActionState::InToolName;
  return {key->end, true};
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

std::size_t FilterImpl::parse_actions(std::string_view segment, std::vector<FilterOutput>& out) {
  if (segment.empty() || segment.back() == '\\') return 0;
  return run_steps(segment, [&](std::string_view rest) { return action_filter::parse_step(*this, rest, out); });
}

}  // namespace lumira::parsing
