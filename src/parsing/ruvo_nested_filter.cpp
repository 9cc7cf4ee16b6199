// Nested ruvo tool calls: the fixed patterns, the step functions of the four states, the driver
// loop FilterImpl::parse_ruvo_nested_actions and the operations that write keys, brackets and
// body pieces.
//
// Where a state looks for two tags (a value opening or the call's close; a value opening or a
// container's close), one pattern with both as alternatives finds whichever starts first: the two
// can never start at the same byte, so leftmost-first search decides exactly as two searches
// compared by start would, while scanning each byte of a write once however many tags it holds.
#include "parsing/ruvo_nested_filter.h"

#include <utility>

#include <re2/re2.h>

#include "parsing/filter.h"
#include "parsing/text.h"
#include "parsing/tool_parsing.h"

namespace lumira::parsing {
namespace {

constexpr std::string_view kToolCallOpen = R"(\s*<\s*ruvo:tool_call\s+([^>]*)>)";
constexpr std::string_view kToolCallClose = R"(\s*</\s*ruvo:tool_call\s*>)";
constexpr std::string_view kValueOpen = R"(\s*<\s*ruvo:value\s+([^>]*)>)";
constexpr std::string_view kValueClose = R"(\s*</\s*ruvo:value\s*>)";
constexpr std::string_view kValueCloseInLeaf = R"(</\s*ruvo:value\s*>)";

constexpr std::string_view kValueName = "ruvo:value";

std::string alternatives(std::string_view first, std::string_view second) {
  std::string pattern(first);
  pattern += '|';
  pattern += second;
  return pattern;
}

const RE2& tool_call_open_re() {
  static const auto re = compile_fixed_pattern(kToolCallOpen, "invalid tool_call open regex");
  return *re;
}

const RE2& value_close_in_leaf_re() {
  static const auto re = compile_fixed_pattern(kValueCloseInLeaf, "invalid leaf value close regex");
  return *re;
}

// A value opening (group 1 set) or the call's close.
const RE2& call_level_re() {
  static const auto re = compile_fixed_pattern(alternatives(kValueOpen, kToolCallClose), "invalid value open regex");
  return *re;
}

// A value opening (group 1 set) or a value close.
const RE2& container_level_re() {
  static const auto re = compile_fixed_pattern(alternatives(kValueOpen, kValueClose), "invalid value close regex");
  return *re;
}

// Searches `text` with `re`; a found match of an opening pattern carries the tag's attribute text.
std::optional<RuvoTagMatch> search(const RE2& re, std::string_view text, bool* group_set = nullptr) {
  const auto found = find_pattern(re, text);
  if (!found) return std::nullopt;
  if (group_set != nullptr) *group_set = found->group.has_value();
  return RuvoTagMatch{found->start, found->end, found->group.value_or(std::string_view())};
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Releases one piece of the current call; exactly one of its fields is set.
FilterToolCallDelta& release(detail::FilterState& filter, std::vector<FilterOutput>& out) {
  return push_tool_piece(out, filter.ruvo_nested_action.tool_index);
}

// The state after a value or container closes, by the innermost container left.
RuvoNestedState::Kind level_after_close(const FilterRuvoNestedAction& state) {
  if (state.containers.empty() || state.containers.back().kind == RuvoContainerKind::Root) {
    return RuvoNestedState::CallLevel;
  }
  return RuvoNestedState::ContainerLevel;
}

RuvoStep nested_between_calls(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const auto match = search(tool_call_open_re(), text);
  if (!match) return is_white_space_only(text) ? RuvoStep{text.size(), false} : RuvoStep{0, false};
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  release_ruvo_call_open(filter, match->attrs, state.tool_index, out);
  state.containers.assign(1, RuvoNestedContainer{RuvoContainerKind::Root, false});
  state.state = RuvoNestedState{RuvoNestedState::CallLevel};
  return {match->end, true};
}

RuvoStep nested_call_level(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  bool is_open = false;
  const auto match = search(call_level_re(), text, &is_open);
  if (!match) return {0, false};
  if (is_open) return handle_nested_open_value(filter, *match, out);
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  // The Root's `first` turns true when its first parameter begins.
  const bool wrote_param = !state.containers.empty() && state.containers.front().kind == RuvoContainerKind::Root &&
                           state.containers.front().first;
  release_ruvo_call_close(filter, state.tool_index, wrote_param, out);
  state.state = RuvoNestedState{RuvoNestedState::BetweenCalls};
  state.containers.clear();
  state.param_name.clear();
  state.tool_index += 1;
  return {match->end, true};
}

RuvoStep nested_container_level(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  bool is_open = false;
  const auto match = search(container_level_re(), text, &is_open);
  if (!match) return {0, false};
  if (is_open) return handle_nested_open_value(filter, *match, out);
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  // Unreachable through the transitions: a close with only the Root open is held.
  if (state.containers.empty() || state.containers.back().kind == RuvoContainerKind::Root) return {0, false};
  emit_nested_stream_delta(filter, state.containers.back().kind == RuvoContainerKind::List ? "]" : "}", out);
  state.containers.pop_back();
  state.state = RuvoNestedState{level_after_close(state)};
  return {match->end, true};
}

RuvoStep nested_in_leaf(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const LeafValueClose close = find_leaf_value_close(text);
  std::string_view body = text;
  const bool closing = close.kind == LeafValueClose::Kind::Found;
  if (close.kind != LeafValueClose::Kind::Nothing) body = text.substr(0, close.start);
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  const std::size_t consumed = release_ruvo_body(
      filter, {state.tool_index, state.param_name, state.state.leaf_is_string, state.state.leaf_has_content}, body,
      closing, out);
  if (!closing) return {consumed, false};
  state.state = RuvoNestedState{level_after_close(state)};
  return {close.end, true};
}

}  // namespace

RuvoStep handle_nested_open_value(detail::FilterState& filter, const RuvoTagMatch& match, std::vector<FilterOutput>& out) {
  const std::optional<std::string> name = extract_decoded_attr(match.attrs, "name");
  const std::string_view type = extract_attr(match.attrs, "type").value_or(std::string_view());
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  if (type == "dict" || type == "list") {
    const bool dict = type == "dict";
    emit_nested_container_open(filter, view(name), dict ? '{' : '[', out);
    state.containers.push_back(RuvoNestedContainer{dict ? RuvoContainerKind::Dict : RuvoContainerKind::List, true});
    state.state = RuvoNestedState{RuvoNestedState::ContainerLevel};
  } else if (type == "json") {
    std::string key = begin_nested_entry(filter, view(name), out);
    emit_nested_stream_delta(filter, std::move(key), out);
    state.state = RuvoNestedState{RuvoNestedState::InLeaf, false, false};
  } else {
    emit_nested_leaf_open(filter, view(name), out);
    state.state = RuvoNestedState{RuvoNestedState::InLeaf, true, false};
  }
  return {match.end, true};
}

std::string begin_nested_entry(detail::FilterState& filter, std::optional<std::string_view> name,
                               std::vector<FilterOutput>& out) {
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  if (state.containers.empty()) return {};
  RuvoNestedContainer& container = state.containers.back();
  const std::string_view entry_name = name.value_or(std::string_view());
  std::string key;
  const auto quoted_key = [&](std::string_view separator) {
    key = separator;
    key += '"';
    key += json_escape_string_content(entry_name);
    key += "\": ";
  };
  switch (container.kind) {
    case RuvoContainerKind::Root:
      quoted_key(container.first ? ", " : "{");
      container.first = true;
      break;
    case RuvoContainerKind::Dict:
      quoted_key(container.first ? "" : ", ");
      container.first = false;
      break;
    case RuvoContainerKind::List:
      if (!container.first) key = ", ";
      container.first = false;
      break;
  }
  if (!filter.stream_tool_actions) return {};
  if (container.kind == RuvoContainerKind::Root && filter.stream_processed_params) {
    // A new top-level parameter: its pieces carry its name, and it has no key text.
    state.param_name = std::string(entry_name);
    release(filter, out).param = FilterToolParameter{state.param_name, std::string()};
    return {};
  }
  return key;
}

void emit_nested_leaf_open(detail::FilterState& filter, std::optional<std::string_view> name, std::vector<FilterOutput>& out) {
  std::string key = begin_nested_entry(filter, name, out);
  key += '"';
  emit_nested_stream_delta(filter, std::move(key), out);
}

void emit_nested_container_open(detail::FilterState& filter, std::optional<std::string_view> name, char bracket,
                                std::vector<FilterOutput>& out) {
  std::string key = begin_nested_entry(filter, name, out);
  key += bracket;
  emit_nested_stream_delta(filter, std::move(key), out);
}

void emit_nested_stream_delta(detail::FilterState& filter, std::string piece, std::vector<FilterOutput>& out) {
  const FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  release_ruvo_value_piece(filter, state.tool_index, state.param_name, std::move(piece), out);
}

LeafValueClose find_leaf_value_close(std::string_view text) {
  // Without "</" the pattern cannot match; skip it on the common body-only write.
  if (text.find("</") != std::string_view::npos) {
    if (const auto match = search(value_close_in_leaf_re(), text)) {
      return {LeafValueClose::Kind::Found, match->start, match->end};
    }
  }
  const std::size_t lt = text.rfind('<');
  if (lt == std::string_view::npos) return {};
  const LeafValueClose partial{LeafValueClose::Kind::Partial, lt, text.size()};
  std::string_view tail = text.substr(lt + 1);
  if (tail.empty()) return partial;
  if (tail.front() != '/') return {};
  // The pattern allows Unicode White_Space around the name, so an unfinished tag may too.
  tail.remove_prefix(1);
  tail.remove_prefix(leading_white_space(tail));
  if (tail.size() < kValueName.size()) return kValueName.starts_with(tail) ? partial : LeafValueClose{};
  if (!tail.starts_with(kValueName)) return {};
  return is_white_space_only(tail.substr(kValueName.size())) ? partial : LeafValueClose{};
}

std::size_t FilterImpl::parse_ruvo_nested_actions(std::string_view segment, std::vector<FilterOutput>& out) {
  // Each step either passes a tag (and the loop goes on with the rest) or stops.
  return run_steps(segment, [&](std::string_view rest) {
    switch (ruvo_nested_action.state.kind) {
      case RuvoNestedState::BetweenCalls:
        return nested_between_calls(*this, rest, out);
      case RuvoNestedState::CallLevel:
        return nested_call_level(*this, rest, out);
      case RuvoNestedState::ContainerLevel:
        return nested_container_level(*this, rest, out);
      case RuvoNestedState::InLeaf:
        return nested_in_leaf(*this, rest, out);
    }
    return RuvoStep{};
  });
}

}  // namespace lumira::parsing
