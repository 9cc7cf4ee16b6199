// The citation parser of the filter and the readers of citation lists.
//
// parse_citations reads the text of a Reasoning or GroundedAnswer segment as it arrives, in one
// pass with the state kept in CitationState: plain text goes out as it comes (white space at its
// end held while right trimming), a "<" holds the bytes that may begin a tag until a byte decides
// them, an opening tag starts a citation whose text streams (or is held whole, when non-grounded
// answers stream) and a closing tag completes it with its sources. Bytes of a tag that turns out
// not to be one are text where they stand, so nothing is lost and no text is read twice. In the
// short form the opening tag is exactly "<qv>"; a closing tag outside a citation is text.
#include "parsing/citations_filter.h"

#include <algorithm>
#include <limits>
#include <string>

#include "errors/diagnostics.h"
#include "parsing/filter.h"
#include "parsing/spare_buffer.h"
#include "parsing/text.h"

namespace lumira::parsing {
namespace {

constexpr const char* kTarget = "tavrin_lumira::parsing::citations_filter";
constexpr std::size_t kNone = std::string_view::npos;

}  // namespace

std::optional<std::size_t> parse_citation_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::size_t> convert_string_to_int_list(std::string_view text) {
  std::vector<std::size_t> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == kNone) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    if (auto value = parse_citation_index(item)) result.push_back(*value);
    start = comma + 1;
  }
  return result;
}

std::vector<Source> parse_short_citation_list(std::string_view text) {
  std::vector<Source> sources;
  text = trim_white_space(text);
  // Every group ends with "]"; what follows the last "]" is not a group.
  std::size_t start = 0;
  for (std::size_t close = text.find(']'); close != kNone; start = close + 1, close = text.find(']', start)) {
    std::string_view group = text.substr(start, close - start);
    while (!group.empty() && group.front() == ',') group.remove_prefix(1);
    const std::size_t colon = group.find(':');
    const std::size_t parts = static_cast<std::size_t>(std::count(group.begin(), group.end(), ':')) + 1;
    if (parts != 2) {
      LUMIRA_DIAG(Warning, kTarget,
                  "Invalid citation, not 2 elements after split on ':': len=" + std::to_string(parts));
      continue;
    }
    const auto tool_index = parse_citation_index(trim_white_space(group.substr(0, colon)));
    if (!tool_index) {
      LUMIRA_DIAG(Warning, kTarget, "Invalid citation tool index");
      continue;
    }
    Source source;
    source.tool_call_index = *tool_index;
    std::string_view items = group.substr(colon + 1);
    while (!items.empty() && items.front() == '[') items.remove_prefix(1);
    std::size_t item_start = 0;
    while (item_start <= items.size()) {
      std::size_t comma = items.find(',', item_start);
      if (comma == kNone) comma = items.size();
      if (auto value = parse_citation_index(trim_white_space(items.substr(item_start, comma - item_start)))) {
        source.tool_result_indices.push_back(*value);
      } else {
        LUMIRA_DIAG(Warning, kTarget, "Invalid citation result index");
      }
      item_start = comma + 1;
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

std::vector<Source> parse_citation_list(std::string_view text, bool short_lists) {
  if (short_lists) return parse_short_citation_list(text);
  std::vector<Source> sources;
  std::vector<std::size_t> ids = convert_string_to_int_list(text);
  if (!ids.empty()) sources.push_back(Source{0, std::move(ids), {}});
  return sources;
}

void FilterImpl::resolve_document_ids(Source& source) const {
  source.document_ids.clear();
  if (document_ids.empty() || source.tool_call_index >= document_ids.size()) return;
  const auto& row = document_ids[source.tool_call_index];
  source.document_ids.reserve(source.tool_result_indices.size());
  for (std::size_t index : source.tool_result_indices) {
    source.document_ids.push_back(index < row.size() ? row[index] : std::string());
  }
}

void FilterImpl::parse_citations(std::string_view text, FilterMode citation_mode, std::vector<FilterOutput>& out) {
  if (left_trimmed) {
    text.remove_prefix(leading_white_space(text));
    if (text.empty()) return;
    left_trimmed = false;
  }
  using Where = CitationState::Where;
  CitationState& c = citation;
  const std::string_view opening_tag = qv_short_tags ? kQvShortOpen : kQvLegacyOpen;
  FilterOutput output;

  // Text that is not mark-up, where the parser stands: plain text is released and counted; cited
  // text joins the open citation, released at once unless the citation is held whole.
  const auto decide = [&](std::string_view piece) {
    if (c.where == Where::Outside) {
      segment_chars += count_chars(piece);
      segment_bytes += piece.size();
      output.text.append(piece);
    } else {
      spare_buffer::append(c.cited, piece);
      if (!c.whole) output.text.append(piece);
    }
  };
  // Text, with the white space at its end held while right trimming.
  const auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    const std::size_t trail = right_trimmed ? trailing_white_space(piece) : 0;
    if (trail == piece.size()) {
      spare_buffer::append(held, piece);
      return;
    }
    if (!held.empty()) {
      decide(held);
      held.clear();
    }
    decide(piece.substr(0, piece.size() - trail));
    held.assign(piece.substr(piece.size() - trail));
  };
  // The bytes held for a tag were not one: they are text where they stand.
  const auto abandon_tag = [&] {
    const std::string bytes = std::move(held);
    held.clear();
    c.where = c.where == Where::OpeningTag || c.where == Where::OpeningList ? Where::Outside : Where::Inside;
    take(bytes);
  };
  const auto open_citation = [&] {
    c.whole = stream_non_grounded_answer;
    c.opening = c.whole ? std::move(held) : std::string();
    held.clear();
    c.cited.clear();
    c.start_index = segment_chars;
    c.where = Where::Inside;
  };
  const auto close_citation = [&] {
    const std::size_t cited_chars = count_chars(c.cited);
    FilterCitation& citation_record = output.citations.emplace_back();
    citation_record.start_index = c.start_index;
    citation_record.end_index = c.start_index + cited_chars;
    citation_record.sources =
        parse_citation_list(std::string_view(held).substr(kQvClose.size()), qv_short_tags);
    for (Source& source : citation_record.sources) resolve_document_ids(source);
    citation_record.is_thinking = citation_mode == FilterMode::Reasoning;
    segment_chars += cited_chars;
    segment_bytes += c.cited.size();
    if (c.whole) output.text.append(c.cited);
    citation_record.text = std::move(c.cited);
    held.clear();
    c = CitationState{};
  };

  std::size_t i = 0;
  while (i < text.size()) {
    switch (c.where) {
      case Where::Outside:
      case Where::Inside: {
        const std::size_t lt = text.find('<', i);
        take(text.substr(i, (lt == kNone ? text.size() : lt) - i));
        if (lt == kNone) {
          i = text.size();
          break;
        }
        // White space held before a "<" is followed by more text: it is text.
        if (!held.empty()) {
          decide(held);
          held.clear();
        }
        held.assign(1, '<');
        c.where = c.where == Where::Outside ? Where::OpeningTag : Where::ClosingTag;
        i = lt + 1;
        break;
      }
      case Where::OpeningTag:
      case Where::ClosingTag: {
        const std::string_view tag = c.where == Where::OpeningTag ? opening_tag : kQvClose;
        while (i < text.size() && held.size() < tag.size() && text[i] == tag[held.size()]) held.push_back(text[i++]);
        if (held.size() == tag.size()) {
          if (c.where == Where::ClosingTag) {
            c.where = Where::ClosingList;
          } else if (qv_short_tags) {
            open_citation();
          } else {
            c.where = Where::OpeningList;
          }
        } else if (i < text.size()) {
          abandon_tag();  // text[i] is read again where the parser now stands
        }
        break;
      }
      case Where::OpeningList:
      case Where::ClosingList: {
        const std::size_t end = text.find_first_of("<>", i);
        spare_buffer::append(held, text.substr(i, (end == kNone ? text.size() : end) - i));
        if (end == kNone) {
          i = text.size();
        } else if (text[end] == '<') {
          i = end;
          abandon_tag();
        } else {
          i = end + 1;
          if (c.where == Where::OpeningList) {
            open_citation();  // the list of an opening tag is not used
          } else {
            close_citation();
          }
        }
        break;
      }
    }
  }
  // Reasoning is released only to callers that asked for tool actions and reasoning.
  if (output.text.empty() && output.citations.empty()) return;
  if (citation_mode == FilterMode::Reasoning && !stream_tool_actions) return;
  output.is_reasoning = citation_mode == FilterMode::Reasoning;
  out.push_back(std::move(output));
}

std::string FilterImpl::take_citation_text() {
  // A citation held whole was never released; one that streamed is out but for what is held.
  std::string text;
  if (citation.whole) {
    text = std::move(citation.opening);
    text += citation.cited;
  }
  text += held;
  held.clear();
  spare_buffer::give_back(citation.cited);
  citation = CitationState{};
  return text;
}

}  // namespace lumira::parsing
