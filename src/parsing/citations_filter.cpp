// The citation parser of the filter and the readers of citation lists.
//
// parse_citations walks the text once, citation by citation, in a loop: plain text before a tag is
// released, a complete citation yields its cited text and a FilterCitation, and an open citation
// either streams its cited text (remembering how much in streamed_offset) or holds the text. When
// the text lies in the filter's pending buffer, every search goes through a ScanMemo of the
// filter, so a citation held open across many writes is not searched again from its start.
#include "parsing/citations_filter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "errors/diagnostics.h"
#include "parsing/text.h"

namespace lumira::parsing {
namespace {

constexpr const char* kTarget = "tavrin_lumira::parsing::citations_filter";
constexpr std::size_t kNone = std::string_view::npos;

// Searches one text; through the filter's memos when the text lies in its pending buffer.
class MarkupSearch {
 public:
  // `pending` is the filter's buffer, or null for a text of its own.
  MarkupSearch(const std::string* pending, std::string_view text) : text_(text), hay_(text) {
    if (pending == nullptr) return;
    const std::less<const char*> before;
    const char* begin = pending->data();
    const char* end = begin + pending->size();
    if (!before(text.data(), begin) && !before(end, text.data() + text.size())) {
      base_ = static_cast<std::size_t>(text.data() - begin);
      hay_ = std::string_view(begin, base_ + text.size());
      memos_ = true;
    }
  }

  // First occurrence of `pattern` at or after `from` (offsets in the text), or kNone.
  std::size_t find(std::string_view pattern, std::size_t from, ScanMemo& memo) const {
    if (!memos_) return text_.find(pattern, from);
    const std::size_t start = base_ + from;
    const std::size_t resume = memo.lo <= start && start < memo.hi ? memo.hi : start;
    const std::size_t at = hay_.find(pattern, resume);
    std::size_t proven = at;
    if (at == kNone) proven = hay_.size() >= pattern.size() ? hay_.size() - pattern.size() + 1 : 0;
    proven = std::max(proven, resume);
    if (memo.lo <= start && start <= memo.hi) {
      memo.hi = std::max(memo.hi, proven);
    } else {
      memo = {start, proven};
    }
    return at == kNone ? kNone : at - base_;
  }

  // The element of `tag` in text[from, end): positions are offsets in the text; the list is not
  // read (callers read it only when they use it).
  CitationElement element(std::string_view tag, std::size_t from, ScanMemo& tag_memo, ScanMemo& end_memo) const {
    CitationElement element;
    const std::size_t at = find(tag, from, tag_memo);
    if (at == kNone) {
      const std::size_t room = std::min(tag.size() - 1, text_.size() - from);
      for (std::size_t k = room; k >= 1; --k) {
        if (text_.substr(text_.size() - k) == tag.substr(0, k)) {
          element.start = text_.size() - k;
          break;
        }
      }
      return element;
    }
    element.start = at;
    const std::size_t gt = find(">", at + 1, end_memo);
    if (gt != kNone) element.end = gt;
    return element;
  }

 private:
  std::string_view text_;
  std::string_view hay_;
  std::size_t base_ = 0;
  bool memos_ = false;
};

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

CitationElement find_an_element(std::string_view text, std::string_view tag, bool short_lists) {
  const MarkupSearch search(nullptr, text);
  ScanMemo tag_memo, end_memo;
  CitationElement element = search.element(tag, 0, tag_memo, end_memo);
  if (element.start && element.end) {
    const std::size_t list = *element.start + tag.size();
    element.sources = parse_citation_list(text.substr(list, *element.end - list), short_lists);
  }
  return element;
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

CitationParse FilterImpl::emit_plain_text_citation_output(std::string_view text) {
  segment_chars += count_chars(text);
  segment_bytes += text.size();
  CitationParse result;
  result.output.emplace();
  result.output->text.assign(text);
  result.consumed = text.size();
  return result;
}

CitationParse FilterImpl::parse_citations(std::string_view text, FilterMode citation_mode) {
  CitationParse result;
  FilterOutput output;
  bool emitted = false;
  result.consumed = parse_citations_into(text, citation_mode, output, emitted);
  if (emitted) result.output = std::move(output);
  return result;
}

std::size_t FilterImpl::parse_citations_into(std::string_view text, FilterMode citation_mode, FilterOutput& output,
                                             bool& emitted) {
  const bool short_tags = qv_short_tags;
  const std::string_view open_tag = short_tags ? kQvShortOpen : kQvLegacyOpen;
  const MarkupSearch search(&pending, text);

  // Completed citations accumulate in `output`; `position` is where the rest of the text begins.
  std::size_t position = 0;
  // Plain release (as emit_plain_text_citation_output, without the intermediate copy).
  const auto release_plain = [&](std::size_t end) {
    const std::string_view plain = text.substr(position, end - position);
    segment_chars += count_chars(plain);
    segment_bytes += plain.size();
    emitted = true;
    output.text.append(plain);
    return end;
  };

  for (;;) {
    if (search.find("<", position, lt_memo) == kNone) return release_plain(text.size());
    const CitationElement open = search.element(open_tag, position, open_tag_memo, open_end_memo);
    if (!open.start) return release_plain(text.size());
    if (!open.end) return position;  // the opening tag may still be arriving: hold it all
    const std::size_t os = *open.start, oe = *open.end;
    const CitationElement close = search.element(kQvClose, position, close_tag_memo, close_end_memo);

    if (close.start && close.end) {
      const std::size_t cs = *close.start, ce = *close.end;
      if (cs < oe) {
        LUMIRA_DIAG(Warning, kTarget,
                    "Invalid citation: text=" + std::string(text.substr(position)) +
                        ", start_first_id=" + std::to_string(os - position) +
                        ", start_last_id=" + std::to_string(cs - position));
        return position;
      }
      const std::string_view before = text.substr(position, os - position);
      const std::string_view cited = text.substr(oe + 1, cs - oe - 1);
      const std::size_t c0 = segment_chars;
      const std::size_t before_chars = count_chars(before);
      const std::size_t cited_chars = count_chars(cited);
      segment_chars += before_chars + cited_chars;
      segment_bytes += before.size() + cited.size();
      emitted = true;
      if (streamed_offset) {
        // Part of this citation is out already: release only the rest of its text.
        const std::size_t from = std::min(position + *streamed_offset, text.size());
        if (from < cs) output.text.append(text.substr(from, cs - from));
      } else {
        output.text.append(before);
        output.text.append(cited);
      }
      streamed_offset.reset();
      FilterCitation& citation = output.citations.emplace_back();
      citation.start_index = c0 + before_chars;
      citation.end_index = citation.start_index + cited_chars;
      citation.text.assign(cited);
      const std::size_t list = cs + kQvClose.size();
      citation.sources = parse_citation_list(text.substr(list, ce - list), short_tags);
      for (Source& source : citation.sources) resolve_document_ids(source);
      citation.is_thinking = citation_mode == FilterMode::Reasoning;
      position = ce + 1;
      continue;
    }

    // The citation is still open.
    if (stream_non_grounded_answer) return position;  // held whole until it closes
    const std::size_t stream_end = close.start && *close.start != position ? *close.start : text.size();
    if (oe == os + kQvShortOpen.size() || !short_tags) {
      const std::string_view before = text.substr(position, os - position);
      segment_chars += count_chars(before);
      segment_bytes += before.size();
      std::size_t from = oe + 1;
      bool stream = true;
      if (streamed_offset) {
        stream = *streamed_offset < text.size() - position;
        from = stream ? position + *streamed_offset : text.size();
      }
      if (stream) streamed_offset = stream_end - os;
      const std::size_t streamed = stream && from < stream_end ? stream_end - from : 0;
      if (!before.empty() || streamed > 0) {
        emitted = true;
        output.text.append(before);
        output.text.append(text.substr(std::min(from, text.size()), streamed));
      }
      return os;
    }
    // A short-form opening tag that carries something: not a citation we stream.
    return release_plain(stream_end);
  }
}

}  // namespace lumira::parsing
