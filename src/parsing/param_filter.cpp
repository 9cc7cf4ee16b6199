// The parameter-value steps of the JSON-action parser. A step that reaches the end of its value
// leaves FilterAction in the End state and lets parse_actions go on, which then runs the end step
// on the rest of the text; nothing here calls back into the dispatcher.
#include "parsing/param_filter.h"

#include "parsing/filter.h"
#include "parsing/text.h"

namespace lumira::parsing::param_filter {

ActionStep handle_param_value_beginning(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  // White space (of any kind) before a value is no part of it: it goes at once.
  const std::size_t first = leading_white_space(text);
  if (first == text.size()) return {text.size(), false};
  const std::string_view value = text.substr(first);
  ActionStep step;
  switch (value.front()) {
    case '"':
    case '[':
    case '{':
      filter.action.value_state = ParamValueState::Complex;
      step = handle_param_value_complex_type(filter, value, out);
      break;
    case ',':
    case '}':
      filter.action.value_state = ParamValueState::End;
      step = handle_param_value_end_type(filter, value, out);
      break;
    default:
      filter.action.value_state = ParamValueState::Basic;
      step = handle_param_value_basic_type(filter, value, out);
      break;
  }
  // The white space before the value goes in any case; a step that holds counts its place from
  // the value's start, where the held text will begin.
  return {first + step.consumed, step.proceed};
}

ActionStep handle_param_value_basic_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  // Held from earlier writes is only the white space at the end of the value so far, known to
  // hold no "," or "}": it is not read again.
  FilterAction& action = filter.action;
  const std::size_t end = text.find_first_of(",}", action.scanned);
  if (end == std::string_view::npos) {
    if (is_white_space_only(text.substr(action.scanned))) {
      action.scanned = text.size();
      return {};
    }
    const std::size_t consumed = action_filter::send_param_value_chunk(filter, text, out);
    action.scanned = text.size() - consumed;
    return {consumed, false};
  }
  action_filter::send_param_value_chunk(filter, text.substr(0, end), out);
  action.value_state = ParamValueState::End;
  return {end, true};
}

ActionStep handle_param_value_complex_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterAction& action = filter.action;
  const auto end = find_valid_json_value(action.json_buffer, text);
  if (!end) {
    // The scanner has taken in all of the text, so all of it is consumed: a piece not released
    // (only possible with stream_tool_actions off) must not be offered to the scanner twice.
    action_filter::send_param_value_chunk(filter, text, out);
    return {text.size(), false};
  }
  action_filter::send_param_value_chunk(filter, text.substr(0, *end), out);
  action.value_state = ParamValueState::End;
  action.json_buffer.reset();
  return {*end, true};
}

ActionStep handle_param_value_end_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>&) {
  const std::size_t at = leading_white_space(text);
  if (at == text.size()) return {text.size(), false};
  FilterAction& action = filter.action;
  action.json_buffer.reset();
  action.param_name.clear();
  action.value_start = true;
  action.value_state = ParamValueState::Beginning;
  std::size_t length = 1;
  if (text[at] == '}') {
    // The parameters object, and so the call, is complete; the call's own "}" is passed over by
    // the search for the next call.
    ++action.tool_index;
    action.state = ActionState::AfterTool;
  } else {
    action.state = ActionState::BeforeParamName;
    length = char_length_at(text, at);
  }
  return {at + length, true};
}

std::optional<std::size_t> find_valid_json_value(json::ValueScanner& buffer, std::string_view chunk) {
  // A value nested deeper than a strict reader accepts still ends where its text ends: it is
  // released as written, and what follows it is parsed as usual.
  return buffer.scan(chunk);
}

}  // namespace lumira::parsing::param_filter
