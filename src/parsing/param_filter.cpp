// The parameter-value steps of the JSON-action parser. A step that reaches the end of its value
// leaves FilterAction in the End state and lets parse_actions go on, which then runs the end step
// on the rest of the text; nothing here calls back into the dispatcher.
#include "parsing/param_filter.h"

#include "parsing/filter.h"
#include "parsing/text.h"

namespace lumira::parsing::param_filter {

ActionStep handle_param_value_beginning(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const std::size_t first = leading_white_space(text);
  if (first == text.size()) return {};
  switch (text[first]) {
    case '"':
    case '[':
    case '{':
      filter.action.value_state = ParamValueState::Complex;
      return handle_param_value_complex_type(filter, text, out);
    case ',':
    case '}':
      filter.action.value_state = ParamValueState::End;
      return handle_param_value_end_type(filter, text, out);
    default:
      filter.action.value_state = ParamValueState::Basic;
      return handle_param_value_basic_type(filter, text, out);
  }
}

ActionStep handle_param_value_basic_type(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const std::size_t end = text.find_first_of(",}");
  if (end == std::string_view::npos) return {action_filter::send_param_value_chunk(filter, text, out), false};
  action_filter::send_param_value_chunk(filter, text.substr(0, end), out);
  filter.action.value_state = ParamValueState::End;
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
  if (at == text.size()) return {};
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
  return buffer.scan(chunk);
}

}  // namespace lumira::parsing::param_filter
