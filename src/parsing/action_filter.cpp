// The JSON-action parser: FilterImpl::parse_actions, the steps of the list-level states and the
// release operations. parse_actions dispatches on FilterAction::state, one named step per state,
// in a loop that goes on while a step finds what it seeks. A text that ends in a backslash may end
// inside an escape, so all of it waits for the next write.
#include "parsing/action_filter.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "parsing/filter.h"
#include "parsing/param_filter.h"

namespace lumira::parsing {

namespace action_filter {

namespace {

// A pattern compiled once; a fixed pattern that fails to compile is a build fault.
class Pattern {
 public:
  Pattern(const std::string& pattern, const char* message) : re_(pattern, RE2::Quiet) {
    if (!re_.ok()) {
      std::fprintf(stderr, "%s\n", message);
      std::abort();
    }
  }
  const RE2& get() const { return re_; }

 private:
  RE2 re_;
};

// `\s` spelled as the Unicode White_Space set (RE2's own `\s` is ASCII only).
constexpr char kSpace[] =
    "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";

struct Found {
  bool ok = false;
  std::size_t start = 0;
  std::size_t end = 0;
};

Found search(const RE2& re, std::string_view text, std::size_t from = 0,
             RE2::Anchor anchor = RE2::UNANCHORED) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  if (!re.Match(whole, from, text.size(), anchor, &match, 1)) return {};
  const auto start = static_cast<std::size_t>(match.data() - text.data());
  return {true, start, start + match.size()};
}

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

FilterOutput tool_piece(std::size_t tool_index) {
  FilterOutput output;
  output.tool_call.emplace();
  output.tool_call->index = tool_index;
  return output;
}

// Releases a call's id or name, whole.
void send_call_field(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                     std::string FilterToolCallDelta::*field, std::vector<FilterOutput>& out) {
  if (!stream_tool_actions || piece.empty()) return;
  FilterOutput output = tool_piece(tool_index);
  ((*output.tool_call).*field).assign(piece);
  out.push_back(std::move(output));
}

// Inside a string (id, name or parameter name): at its closing quotation mark, hands the string's
// content to `send` and moves to `next`.
template <typename Send>
ActionStep handle_in_string(FilterImpl& filter, std::string_view text, ActionState next, Send send) {
  const std::size_t quote = find_unescaped_quote(text);
  if (quote == std::string_view::npos) return {};
  send(text.substr(0, quote));
  filter.action.state = next;
  return {quote + 1, true};
}

// The parameters key comes before the call's "}": enter the parameters (processed: at the first
// name; raw: at the object's "{"). A "}" first: the call ends without parameters.
ActionStep handle_before_parameters(FilterImpl& filter, std::string_view text) {
  FilterAction& action = filter.action;
  const Found key = search(param_regex(), text);
  const std::size_t brace = text.find('}');
  if (key.ok && (brace == std::string_view::npos || brace >= key.start)) {
    if (filter.stream_processed_params) {
      action.state = ActionState::InParamName;
      return {key.end, true};
    }
    // The raw pattern is a prefix of the parameters pattern: anchored at the same key it ends at
    // the object's "{".
    action.state = ActionState::InRawParameters;
    return {search(raw_param_regex(), text, key.start, RE2::ANCHOR_START).end, true};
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
ActionStep handle_after_param_name(FilterImpl& filter, std::string_view text) {
  const Found colon = search(param_name_regex(), text);
  if (!colon.ok) return {text.size(), false};
  filter.action.state = ActionState::InParamValue;
  return {colon.end, true};
}

// Seeks the next name's quotation mark (escapes are not considered); text before it is passed over.
ActionStep handle_before_param_name(FilterImpl& filter, std::string_view text) {
  const std::size_t quote = text.find('"');
  if (quote == std::string_view::npos) return {text.size(), false};
  filter.action.state = ActionState::InParamName;
  return {quote + 1, true};
}

ActionStep handle_in_raw_parameters(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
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

ActionStep handle_in_param_value(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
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

ActionStep parse_step(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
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
  static const Pattern pattern(std::string("\"tool_call(?:_id)?\":") + kSpace + "*\"",
                               "Invalid tool_call_id regex");
  return pattern.get();
}

const RE2& tool_name_regex() {
  static const Pattern pattern(std::string("\"tool_name\":") + kSpace + "*\"", "Invalid tool_name regex");
  return pattern.get();
}

const RE2& param_regex() {
  static const Pattern pattern(std::string("\"parameters\":") + kSpace + "*\\{" + kSpace + "*\"",
                               "Invalid parameters regex");
  return pattern.get();
}

const RE2& raw_param_regex() {
  static const Pattern pattern(std::string("\"parameters\":") + kSpace + "*", "Invalid raw parameters regex");
  return pattern.get();
}

const RE2& param_name_regex() {
  static const Pattern pattern(std::string(kSpace) + "*:" + kSpace + "*", "Invalid param name regex");
  return pattern.get();
}

ActionStep handle_before_tool(FilterImpl& filter, std::string_view text, bool look_for_id) {
  const Found key = search(look_for_id ? tool_call_id_regex() : tool_name_regex(), text);
  if (!key.ok) return hold_before_key(text);
  filter.action.value_start = true;
  filter.action.state = look_for_id ? ActionState::InToolCallId : ActionState::InToolName;
  return {key.end, true};
}

void send_tool_call_id_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                             std::vector<FilterOutput>& out) {
  send_call_field(tool_index, stream_tool_actions, piece, &FilterToolCallDelta::id, out);
}

void send_tool_name_chunk(std::size_t tool_index, bool stream_tool_actions, std::string_view piece,
                          std::vector<FilterOutput>& out) {
  send_call_field(tool_index, stream_tool_actions, piece, &FilterToolCallDelta::name, out);
}

void send_param_name_chunk(FilterImpl& filter, std::string_view piece, std::vector<FilterOutput>& out) {
  filter.action.param_name.assign(piece);
  if (!filter.stream_tool_actions || piece.empty()) return;
  FilterOutput output = tool_piece(filter.action.tool_index);
  output.tool_call->param.emplace().name.assign(piece);
  out.push_back(std::move(output));
}

std::size_t send_param_value_chunk(FilterImpl& filter, std::string_view piece, std::vector<FilterOutput>& out) {
  FilterAction& action = filter.action;
  const std::size_t end =
      piece.size() - (action.value_state == ParamValueState::Basic ? trailing_white_space(piece) : 0);
  const std::size_t start = action.value_start ? leading_white_space(piece.substr(0, end)) : 0;
  if (start == end) return 0;
  action.value_start = false;
  if (filter.stream_tool_actions) {
    FilterOutput output = tool_piece(action.tool_index);
    FilterToolParameter& param = output.tool_call->param.emplace();
    param.name = action.param_name;
    param.value_delta.assign(piece.substr(start, end - start));
    out.push_back(std::move(output));
  }
  return end;
}

void send_raw_param_chunk_without_indentation(FilterImpl& filter, std::string_view piece,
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
    // One character: its lead byte and its continuation bytes.
    std::size_t length = 1;
    while (i + length < piece.size() && (static_cast<unsigned char>(piece[i + length]) & 0xC0) == 0x80) ++length;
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
  FilterOutput output = tool_piece(filter.action.tool_index);
  output.tool_call->arguments = std::move(released);
  out.push_back(std::move(output));
}

}  // namespace action_filter

std::size_t FilterImpl::parse_actions(std::string_view segment, std::vector<FilterOutput>& out) {
  if (segment.empty() || segment.back() == '\\') return 0;
  std::size_t consumed = 0;
  while (consumed < segment.size()) {
    const ActionStep step = action_filter::parse_step(*this, segment.substr(consumed), out);
    consumed += step.consumed;
    if (!step.proceed) break;
  }
  return consumed;
}

}  // namespace lumira::parsing
