// The text modes: plain text (and non-grounded answers when they stream) and search queries, with
// the two trims. Left trimming drops white space until the first other character of the mode's
// text. Right trimming holds the white space at the end of the text received so far: it goes out
// in front of the next text of the segment, or is dropped when the segment ends (end_segment).
// Each write looks only at its own text.
#include "parsing/filter.h"
#include "parsing/spare_buffer.h"

namespace lumira::parsing {

template <class Emit>
void FilterImpl::trimmed_release(std::string_view text, Emit emit) {
  if (left_trimmed) {
    text.remove_prefix(leading_white_space(text));
    if (text.empty()) return;
    left_trimmed = false;
  }
  if (!right_trimmed) {
    emit(text);
    return;
  }
  const std::size_t trail = trailing_white_space(text);
  if (trail == text.size()) {
    spare_buffer::append(held, text);
    return;
  }
  const std::string_view decided = text.substr(0, text.size() - trail);
  if (held.empty()) {
    emit(decided);
  } else {
    held.append(decided);
    emit(std::string_view(held));
    held.clear();
  }
  held.assign(text.substr(text.size() - trail));
}

void FilterImpl::process_text(std::string_view text, std::vector<FilterOutput>& out) {
  trimmed_release(text, [&](std::string_view piece) { out.emplace_back().text.assign(piece); });
}

void FilterImpl::process_search_query(std::string_view text, std::vector<FilterOutput>& out) {
  trimmed_release(text, [&](std::string_view piece) {
    out.emplace_back().search_query = SearchQueryDelta{search_query_index, std::string(piece)};
    query_emitted = true;
  });
}

}  // namespace lumira::parsing
