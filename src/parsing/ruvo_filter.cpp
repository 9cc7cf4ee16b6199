// Flat ruvo tool calls: the step functions of the three states, the driver loop
// FilterImpl::parse_ruvo_actions, and the shared text operations of the ruvo mark-up.
//
// Tags are matched exactly and case-sensitively by the resumable mark-up search, which finds
// whichever of a state's tags comes first and remembers how far it has read; text that cannot be
// part of a tag is passed over at once (between elements) or released (in a body), so only a
// possible tag and an unfinished entity are ever held.
#include "parsing/ruvo_filter.h"

#include <array>
#include <span>
#include <utility>

#include "json/writer.h"
#include "parsing/filter.h"
#include "parsing/markup_scan.h"

namespace lumira::parsing {
namespace {

using Kind = MarkupElement::Kind;
constexpr MarkupElement kCallOpen[] = {{Kind::Literal, "<ruvo:tool_call "}, {Kind::Attributes}};
constexpr MarkupElement kCallClose[] = {{Kind::Literal, "</ruvo:tool_call>"}};
constexpr MarkupElement kParamOpen[] = {{Kind::Literal, "<ruvo:tool_param "}, {Kind::Attributes}};
constexpr MarkupElement kParamClose[] = {{Kind::Literal, "</ruvo:tool_param>"}};

// The five entities, in decoding order, with what each stands for.
constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
    {"&amp;", '&'},
}};

// Releases one piece of the current call; exactly one of its fields is set.
FilterToolCallDelta& release(detail::FilterState& filter, std::vector<FilterOutput>& out) {
  return push_tool_piece(out, filter.ruvo_action.tool_index);
}

void release_arguments(detail::FilterState& filter, std::vector<FilterOutput>& out, std::string arguments) {
  release(filter, out).arguments = std::move(arguments);
}

// OutsideCall: skip to the next call tag and read its id and name.
RuvoStep ruvo_outside_call(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterRuvoAction& state = filter.ruvo_action;
  static constexpr std::array<MarkupPattern, 1> kPatterns{MarkupPattern(kCallOpen)};
  const auto found = state.search.find(text, kPatterns);
  if (!found.match) {
    // Text before a call tag is passed over; a possible tag start waits.
    state.search.drop(found.keep_from);
    return {found.keep_from, false};
  }
  release_ruvo_call_open(filter, found.match->attributes, state.tool_index, out);
  state.param_emitted = false;
  state.call_state = RuvoCallState::InCall;
  return {found.match->end, true};
}

// InCall: the earlier of a parameter tag and the call's close tag decides; text before it goes.
RuvoStep ruvo_in_call(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterRuvoAction& state = filter.ruvo_action;
  static constexpr std::array<MarkupPattern, 2> kPatterns{MarkupPattern(kParamOpen), MarkupPattern(kCallClose)};
  const auto found = state.search.find(text, kPatterns);
  if (!found.match) {
    state.search.drop(found.keep_from);
    return {found.keep_from, false};
  }
  if (found.match->pattern == 0) handle_ruvo_open_param(filter, found.match->attributes, out);
  else handle_ruvo_close_tool_call(filter, out);
  return {found.match->end, true};
}

// InParam: release the body up to the close tag, holding a possible close-tag start and an
// unfinished entity at the end.
RuvoStep ruvo_in_param(detail::FilterState& filter, std::string_view text, std::vector<FilterOutput>& out) {
  FilterRuvoAction& state = filter.ruvo_action;
  static constexpr std::array<MarkupPattern, 1> kPatterns{MarkupPattern(kParamClose)};
  const auto found = state.search.find(text, kPatterns);
  const bool closing = found.match.has_value();
  const std::string_view body = text.substr(0, closing ? found.match->start : found.keep_from);
  const std::size_t consumed = release_ruvo_body(
      filter, {state.tool_index, state.param_name, state.param_is_string, state.param_has_content}, body, closing, out);
  if (!closing) {
    state.search.drop(consumed);
    return {consumed, false};
  }
  state.call_state = RuvoCallState::InCall;
  return {found.match->end, true};
}

}  // namespace

void handle_ruvo_open_param(detail::FilterState& filter, std::string_view attrs, std::vector<FilterOutput>& out) {
  FilterRuvoAction& state = filter.ruvo_action;
  const auto string_attr = extract_attr(attrs, "string");
  state.param_is_string = !(string_attr && *string_attr == "false");
  state.param_has_content = false;
  state.param_name = extract_decoded_attr(attrs, "name").value_or(std::string());
  if (filter.stream_tool_actions) {
    if (filter.stream_processed_params) {
      release(filter, out).param = FilterToolParameter{state.param_name, std::string()};
    } else {
      std::string key = state.param_emitted ? ", \"" : "{\"";
      key += json_escape_string_content(state.param_name);
      key += "\": ";
      state.param_emitted = true;
      release_arguments(filter, out, std::move(key));
    }
    if (state.param_is_string) release_ruvo_value_piece(filter, state.tool_index, state.param_name, "\"", out);
  }
  state.call_state = RuvoCallState::InParam;
}

void handle_ruvo_close_tool_call(detail::FilterState& filter, std::vector<FilterOutput>& out) {
  FilterRuvoAction& state = filter.ruvo_action;
  release_ruvo_call_close(filter, state.tool_index, state.param_emitted, out);
  state.param_name.clear();
  state.param_emitted = false;
  state.call_state = RuvoCallState::OutsideCall;
  state.tool_index += 1;
}

void FilterImpl::parse_ruvo_actions(std::string_view text, std::vector<FilterOutput>& out) {
  if (ruvo_nested_xml) {
    parse_ruvo_nested_actions(text, out);
    return;
  }
  // Each step either passes a tag (and the loop goes on with the rest) or stops.
  run_held(held, text, 0, [&](std::string_view rest) {
    switch (ruvo_action.call_state) {
      case RuvoCallState::OutsideCall:
        return ruvo_outside_call(*this, rest, out);
      case RuvoCallState::InCall:
        return ruvo_in_call(*this, rest, out);
      case RuvoCallState::InParam:
        return ruvo_in_param(*this, rest, out);
    }
    return RuvoStep{};
  });
}

std::optional<std::string_view> extract_attr(std::string_view tag_text, std::string_view attr) {
  for (std::size_t at = tag_text.find(attr); at != std::string_view::npos; at = tag_text.find(attr, at + 1)) {
    const std::size_t after = at + attr.size();
    if (tag_text.substr(after, 2) != "=\"") continue;
    const std::size_t value_start = after + 2;
    const std::size_t value_end = tag_text.find('"', value_start);
    if (value_end == std::string_view::npos) return std::nullopt;
    return tag_text.substr(value_start, value_end - value_start);
  }
  return std::nullopt;
}

std::optional<std::string> extract_decoded_attr(std::string_view tag_text, std::string_view attr) {
  const auto value = extract_attr(tag_text, attr);
  if (!value) return std::nullopt;
  return decode_xml_entities(*value);
}

std::string decode_xml_entities(std::string_view s) {
  // Entities cannot overlap (each holds one "&", its first byte) and no replacement character can
  // be part of an entity, so one left-to-right pass equals replacing each entity in turn over the
  // whole text; "&amp;" decoded last is what keeps "&amp;lt;" as "&lt;".
  std::string decoded;
  decoded.reserve(s.size());
  std::size_t copied = 0;
  std::size_t at = s.find('&');
  while (at != std::string_view::npos) {
    const std::string_view tail = s.substr(at);
    std::size_t next = at + 1;
    for (const auto& [entity, character] : kEntities) {
      if (!tail.starts_with(entity)) continue;
      decoded.append(s.substr(copied, at - copied));
      decoded.push_back(character);
      copied = next = at + entity.size();
      break;
    }
    at = s.find('&', next);
  }
  decoded.append(s.substr(copied));
  return decoded;
}

EntityHoldback split_xml_entity_holdback(std::string_view body, bool closing) {
  if (closing || body.empty()) return {body, 0};
  const std::size_t amp = body.rfind('&');
  if (amp == std::string_view::npos) return {body, 0};
  const std::string_view tail = body.substr(amp);
  for (const auto& [entity, character] : kEntities) {
    if (tail.size() < entity.size() && entity.starts_with(tail)) {
      return {body.substr(0, amp), tail.size()};
    }
  }
  return {body, 0};
}

std::string json_escape_string_content(std::string_view s) {
  std::string escaped;
  escaped.reserve(s.size());
  json::write_string_content(s, escaped);
  return escaped;
}

void release_ruvo_call_open(const detail::FilterState& filter, std::string_view attrs, std::size_t index,
                            std::vector<FilterOutput>& out) {
  if (!filter.stream_tool_actions) return;
  std::string id = extract_decoded_attr(attrs, "id").value_or(std::string());
  std::string name = extract_decoded_attr(attrs, "name").value_or(std::string());
  if (!id.empty()) push_tool_piece(out, index).id = std::move(id);
  if (!name.empty()) push_tool_piece(out, index).name = std::move(name);
}

void release_ruvo_call_close(const detail::FilterState& filter, std::size_t index, bool wrote_param,
                             std::vector<FilterOutput>& out) {
  if (filter.stream_tool_actions && !filter.stream_processed_params) {
    push_tool_piece(out, index).arguments = wrote_param ? "}" : "{}";
  }
}

void release_ruvo_value_piece(const detail::FilterState& filter, std::size_t index, const std::string& param_name,
                              std::string piece, std::vector<FilterOutput>& out) {
  if (!filter.stream_tool_actions || piece.empty()) return;
  if (filter.stream_processed_params) {
    push_tool_piece(out, index).param = FilterToolParameter{param_name, std::move(piece)};
  } else {
    push_tool_piece(out, index).arguments = std::move(piece);
  }
}

std::size_t release_ruvo_body(const detail::FilterState& filter, const RuvoOpenValue& value, std::string_view body, bool closing,
                              std::vector<FilterOutput>& out) {
  // A trailing unfinished entity stays pending with the text after it.
  if (filter.ruvo_decode_xml_text) body = split_xml_entity_holdback(body, closing).process;
  if (!filter.stream_tool_actions || (body.empty() && !closing)) return body.size();
  std::string decoded;
  std::string_view text = body;
  if (filter.ruvo_decode_xml_text) {
    decoded = decode_xml_entities(body);
    text = decoded;
  }
  std::string piece;
  if (value.is_string) {
    piece = json_escape_string_content(text);
    if (closing) piece.push_back('"');
  } else if (!text.empty()) {
    value.has_content = true;
    piece.assign(text);
  } else if (closing && !value.has_content) {
    piece = "null";
  }
  release_ruvo_value_piece(filter, value.tool_index, value.param_name, std::move(piece), out);
  return body.size();
}

}  // namespace lumira::parsing
