// Nested ruvo tool calls: the fixed patterns, the step functions of the four states, the driver
// loop FilterImpl::parse_ruvo_nested_actions and the operations that write keys, brackets and
// body pieces.
//
// Where a state looks for two tags (a value opening or the call's close; a value opening or a
// container's close), one pattern with both as alternatives finds whichever starts first: the two
// can never start at the same byte, so leftmost-first search decides exactly as two searches
// compared by start would, while scanning each byte of a write once however many tags it holds.
#include "parsing/ruvo_nested_filter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <re2/re2.h>

#include "parsing/filter.h"

namespace lumira::parsing {
namespace {

// The Unicode White_Space set, written out because RE2's \s is ASCII only.
constexpr std::string_view kWhiteSpaceClass =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

constexpr std::string_view kToolCallOpen = R"(\s*<\s*ruvo:tool_call\s+([^>]*)>)";
constexpr std::string_view kToolCallClose = R"(\s*</\s*ruvo:tool_call\s*>)";
constexpr std::string_view kValueOpen = R"(\s*<\s*ruvo:value\s+([^>]*)>)";
constexpr std::string_view kValueClose = R"(\s*</\s*ruvo:value\s*>)";
constexpr std::string_view kValueCloseInLeaf = R"(</\s*ruvo:value\s*>)";

constexpr std::string_view kValueName = "ruvo:value";

// Compiles a fixed pattern with \s widened to Unicode White_Space. A fixed pattern that does not
// compile is a defect of this file: abort with `message`.
std::unique_ptr<const RE2> compile_pattern(std::string pattern, const char* message) {
  for (std::size_t at = pattern.find("\\s"); at != std::string::npos; at = pattern.find("\\s", at)) {
    pattern.replace(at, 2, kWhiteSpaceClass);
    at += kWhiteSpaceClass.size();
  }
  auto re = std::make_unique<const RE2>(pattern, RE2::Quiet);
  if (!re->ok()) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  return re;
}

std::string alternatives(std::string_view first, std::string_view second) {
  std::string pattern(first);
  pattern += '|';
  pattern += second;
  return pattern;
}

const RE2& tool_call_open_re() {
  static const auto re = compile_pattern(std::string(kToolCallOpen), "invalid tool_call open regex");
  return *re;
}

const RE2& value_close_in_leaf_re() {
  static const auto re = compile_pattern(std::string(kValueCloseInLeaf), "invalid leaf value close regex");
  return *re;
}

// A value opening (group 1 set) or the call's close.
const RE2& call_level_re() {
  static const auto re = compile_pattern(alternatives(kValueOpen, kToolCallClose), "invalid value open regex");
  return *re;
}

// A value opening (group 1 set) or a value close.
const RE2& container_level_re() {
  static const auto re = compile_pattern(alternatives(kValueOpen, kValueClose), "invalid value close regex");
  return *re;
}

// Searches `text` with `re` (one capturing group); nothing when it does not match.
std::optional<RuvoTagMatch> search(const RE2& re, std::string_view text, bool* group_set = nullptr) {
  re2::StringPiece groups[2];
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
  if (groups[0].data() == nullptr) {
    std::fputs("full match\n", stderr);
    std::abort();
  }
  RuvoTagMatch match;
  match.start = static_cast<std::size_t>(groups[0].data() - text.data());
  match.end = match.start + groups[0].size();
  if (groups[1].data() != nullptr) match.attrs = std::string_view(groups[1].data(), groups[1].size());
  if (group_set != nullptr) *group_set = groups[1].data() != nullptr;
  return match;
}

std::optional<std::string> decoded_attr(std::string_view attrs, std::string_view attr) {
  const auto value = extract_attr(attrs, attr);
  if (!value) return std::nullopt;
  return decode_xml_entities(*value);
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Releases one piece of the current call; exactly one of its fields is set.
FilterToolCallDelta& release(FilterImpl& filter, std::vector<FilterOutput>& out) {
  FilterOutput& output = out.emplace_back();
  output.tool_call.emplace().index = filter.ruvo_nested_action.tool_index;
  return *output.tool_call;
}

// The state after a value or container closes, by the innermost container left.
RuvoNestedState::Kind level_after_close(const FilterRuvoNestedAction& state) {
  if (state.containers.empty() || state.containers.back().kind == RuvoContainerKind::Root) {
    return RuvoNestedState::CallLevel;
  }
  return RuvoNestedState::ContainerLevel;
}

RuvoStep nested_between_calls(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const auto match = search(tool_call_open_re(), text);
  if (!match) return is_white_space_only(text) ? RuvoStep{text.size(), false} : RuvoStep{0, false};
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  if (filter.stream_tool_actions) {
    std::string id = decoded_attr(match->attrs, "id").value_or(std::string());
    std::string name = decoded_attr(match->attrs, "name").value_or(std::string());
    if (!id.empty()) release(filter, out).id = std::move(id);
    if (!name.empty()) release(filter, out).name = std::move(name);
  }
  state.containers.assign(1, RuvoNestedContainer{RuvoContainerKind::Root, false});
  state.state = RuvoNestedState{RuvoNestedState::CallLevel};
  return {match->end, true};
}

RuvoStep nested_call_level(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
  bool is_open = false;
  const auto match = search(call_level_re(), text, &is_open);
  if (!match) return {0, false};
  if (is_open) return handle_nested_open_value(filter, *match, out);
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  if (filter.stream_tool_actions && !filter.stream_processed_params) {
    const bool wrote_param = !state.containers.empty() &&
                             state.containers.front().kind == RuvoContainerKind::Root && state.containers.front().first;
    release(filter, out).arguments = wrote_param ? "}" : "{}";
  }
  state.state = RuvoNestedState{RuvoNestedState::BetweenCalls};
  state.containers.clear();
  state.param_name.clear();
  state.tool_index += 1;
  return {match->end, true};
}

RuvoStep nested_container_level(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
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

RuvoStep nested_in_leaf(FilterImpl& filter, std::string_view text, std::vector<FilterOutput>& out) {
  const LeafValueClose close = find_leaf_value_close(text);
  std::string_view body = text;
  const bool closing = close.kind == LeafValueClose::Kind::Found;
  if (close.kind != LeafValueClose::Kind::Nothing) body = text.substr(0, close.start);
  // A trailing unfinished entity stays pending with the text after it.
  if (filter.ruvo_decode_xml_text) body = split_xml_entity_holdback(body, closing).process;
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  if (filter.stream_tool_actions && (!body.empty() || closing)) {
    std::string piece = filter.ruvo_decode_xml_text ? decode_xml_entities(body) : std::string(body);
    if (state.state.leaf_is_string) {
      piece = json_escape_string_content(piece);
      if (!piece.empty()) state.state.leaf_has_content = true;
      if (closing) piece.push_back('"');
    } else if (!piece.empty()) {
      state.state.leaf_has_content = true;
    } else if (closing && !state.state.leaf_has_content) {
      piece = "null";
    }
    emit_nested_stream_delta(filter, std::move(piece), out);
  }
  if (!closing) return {body.size(), false};
  state.state = RuvoNestedState{level_after_close(state)};
  return {close.end, true};
}

}  // namespace

RuvoStep handle_nested_open_value(FilterImpl& filter, const RuvoTagMatch& match, std::vector<FilterOutput>& out) {
  const std::optional<std::string> name = decoded_attr(match.attrs, "name");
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

std::string begin_nested_entry(FilterImpl& filter, std::optional<std::string_view> name,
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

void emit_nested_leaf_open(FilterImpl& filter, std::optional<std::string_view> name, std::vector<FilterOutput>& out) {
  std::string key = begin_nested_entry(filter, name, out);
  key += '"';
  emit_nested_stream_delta(filter, std::move(key), out);
}

void emit_nested_container_open(FilterImpl& filter, std::optional<std::string_view> name, char bracket,
                                std::vector<FilterOutput>& out) {
  std::string key = begin_nested_entry(filter, name, out);
  key += bracket;
  emit_nested_stream_delta(filter, std::move(key), out);
}

void emit_nested_stream_delta(FilterImpl& filter, std::string piece, std::vector<FilterOutput>& out) {
  if (!filter.stream_tool_actions || piece.empty()) return;
  if (filter.stream_processed_params) {
    release(filter, out).param = FilterToolParameter{filter.ruvo_nested_action.param_name, std::move(piece)};
  } else {
    release(filter, out).arguments = std::move(piece);
  }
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
  std::size_t consumed = 0;
  while (consumed < segment.size()) {
    const std::string_view rest = segment.substr(consumed);
    RuvoStep step;
    switch (ruvo_nested_action.state.kind) {
      case RuvoNestedState::BetweenCalls:
        step = nested_between_calls(*this, rest, out);
        break;
      case RuvoNestedState::CallLevel:
        step = nested_call_level(*this, rest, out);
        break;
      case RuvoNestedState::ContainerLevel:
        step = nested_container_level(*this, rest, out);
        break;
      case RuvoNestedState::InLeaf:
        step = nested_in_leaf(*this, rest, out);
        break;
    }
    consumed += step.consumed;
    if (!step.continues) break;
  }
  return consumed;
}

}  // namespace lumira::parsing
