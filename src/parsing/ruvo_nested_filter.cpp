// Nested ruvo tool calls: the tag patterns, the step functions of the four states, the driver
// loop FilterImpl::parse_ruvo_nested_actions and the operations that write keys, brackets and
// body pieces.
//
// The tags are matched by the resumable mark-up search (white space allowed after "<" or "</",
// required before a tag's attributes, allowed before ">"). Where a state looks for two tags (a
// value opening or the call's close; a value opening or a container's close) the search finds
// whichever starts first; the two can never start at the same byte. Text before a tag is passed
// over at once and a possible tag is held, its bytes read once however long the write.
#include "parsing/ruvo_nested_filter.h"

#include <array>
#include <utility>

#include "parsing/filter.h"
#include "parsing/markup_scan.h"
#include "parsing/text.h"
#include "parsing/tool_parsing.h"

namespace lumira::parsing {
namespace {

using Kind = MarkupElement::Kind;
constexpr MarkupElement kToolCallOpen[] = {{Kind::Literal, "<"}, {Kind::Spaces}, {Kind::Literal, "ruvo:tool_call"},
                                           {Kind::SomeSpaces}, {Kind::Attributes}};
constexpr MarkupElement kToolCallClose[] = {{Kind::Literal, "</"}, {Kind::Spaces}, {Kind::Literal, "ruvo:tool_call"},
                                            {Kind::Spaces}, {Kind::Literal, ">"}};
constexpr MarkupElement kValueOpen[] = {{Kind::Literal, "<"}, {Kind::Spaces}, {Kind::Literal, "ruvo:value"},
                                        {Kind::SomeSpaces}, {Kind::Attributes}};
constexpr MarkupElement kValueClose[] = {{Kind::Literal, "</"}, {Kind::Spaces}, {Kind::Literal, "ruvo:value"},
                                         {Kind::Spaces}, {Kind::Literal, ">"}};

constexpr std::array<MarkupPattern, 1> kBetweenCalls{MarkupPattern(kToolCallOpen)};
constexpr std::array<MarkupPattern, 2> kCallLevel{MarkupPattern(kValueOpen), MarkupPattern(kToolCallClose)};
constexpr std::array<MarkupPattern, 2> kContainerLevel{MarkupPattern(kValueOpen), MarkupPattern(kValueClose)};
constexpr std::array<MarkupPattern, 1> kLeafClose{MarkupPattern(kValueClose)};

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// A search of the held text for `patterns`: the match, or nothing after passing over what cannot
// begin one.
std::optional<MarkupMatch> search(MarkupSearch& state, std::string_view text, std::span<const MarkupPattern> patterns,
                                  RuvoStep& hold) {
  const auto found = state.find(text, patterns);
  if (found.match) return found.match;
  state.drop(found.keep_from);
  hold = {found.keep_from, false};
  return std::nullopt;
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
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  RuvoStep hold;
  const auto match = search(state.search, text, kBetweenCalls, hold);
  if (!match) return hold;
  release_ruvo_call_open(filter, match->attributes, state.tool_index, out);
  state.containers.assign(1, RuvoNestedContainer{RuvoContainerKind::Root, false});
  state.state = RuvoNestedState{RuvoNestedState::CallLevel};
  return {match->end, true};
}

RuvoStep nested_call_level(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  RuvoStep hold;
  const auto match = search(state.search, text, kCallLevel, hold);
  if (!match) return hold;
  if (match->pattern == 0) return handle_nested_open_value(filter, *match, out);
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
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  RuvoStep hold;
  const auto match = search(state.search, text, kContainerLevel, hold);
  if (!match) return hold;
  if (match->pattern == 0) return handle_nested_open_value(filter, *match, out);
  // Only a dict or a list can be innermost here; a close tag with none open is passed over.
  if (!state.containers.empty() && state.containers.back().kind != RuvoContainerKind::Root) {
    emit_nested_stream_delta(filter, state.containers.back().kind == RuvoContainerKind::List ? "]" : "}", out);
    state.containers.pop_back();
  }
  state.state = RuvoNestedState{level_after_close(state)};
  return {match->end, true};
}

RuvoStep nested_in_leaf(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterRuvoNestedAction& state = filter.ruvo_nested_action;
  const auto found = state.search.find(text, kLeafClose);
  const bool closing = found.match.has_value();
  const std::string_view body = text.substr(0, closing ? found.match->start : found.keep_from);
  const std::size_t consumed = release_ruvo_body(
      filter, {state.tool_index, state.param_name, state.state.leaf_is_string, state.state.leaf_has_content}, body,
      closing, out);
  if (!closing) {
    state.search.drop(consumed);
    return {consumed, false};
  }
  state.state = RuvoNestedState{level_after_close(state)};
  return {found.match->end, true};
}

}  // namespace

RuvoStep handle_nested_open_value(detail::FilterState& filter, const MarkupMatch& match, std::vector<FilterOutput>& out) {
  const std::optional<std::string> name = extract_decoded_attr(match.attributes, "name");
  const std::string_view type = extract_attr(match.attributes, "type").value_or(std::string_view());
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
  MarkupSearch search;
  const auto found = search.find(text, kLeafClose);
  if (found.match) return {LeafValueClose::Kind::Found, found.match->start, found.match->end};
  if (found.keep_from < text.size()) return {LeafValueClose::Kind::Partial, found.keep_from, text.size()};
  return {};
}

void FilterImpl::parse_ruvo_nested_actions(std::string_view text, std::vector<FilterOutput>& out) {
  // Each step either passes a tag (and the loop goes on with the rest) or stops.
  run_held(held, text, 0, [&](std::string_view rest) {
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
