// Citation tags written back into the text of an earlier answer: "<qv>" before the cited span and
// "</qv: GROUPS>" after it, the short form of the citation mark-up that the output filter reads.
//
// Positions count characters (Unicode scalar values), not bytes. The inserts are sorted once,
// stably, and the text is written in one pass, so the cost is linear in the text plus n log n in
// the number of inserts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chat/citation.h"

namespace lumira::templating {

// One tag to insert: an opening tag (is_end false; `text` unused) or a closing tag whose `text` is
// the source list, written before character `position` (after the last one when it equals the
// number of characters).
struct CitationInsertInfo {
  std::string text;
  std::size_t position = 0;
  bool is_end = false;

  bool operator==(const CitationInsertInfo&) const = default;
};

// Returns `text` with the tags of `inserts` written in. Inserts are taken in the order of their
// positions, equal positions in the order given; exactly one tag is written per distinct position,
// that of the first insert there, and inserts past the end of the text write nothing. A byte that
// starts no valid UTF-8 sequence counts as one character, as the lossy repair would make it one
// U+FFFD.
std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> inserts);

// The source groups of a citation's closing tag: sources grouped by tool_call_index in order of
// first occurrence, each group "t:[i,j]" with the tool-result indices of all its sources in source
// order, groups joined by ","; "" without sources. Document ids are not used.
std::string citation_source_groups(const std::vector<Source>& sources);

}  // namespace lumira::templating
