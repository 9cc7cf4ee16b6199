// Citation mark-up: the qv tags that mark cited passages in answer and reasoning text, and the
// readers of their source lists. FilterImpl::parse_citations (declared in filter.h, built in
// citations_filter.cpp) uses these to release text and complete citations while the text streams.
//
// Short form:  "<qv>" cited text "</qv: " groups ">"   e.g. "<qv>text</qv: 0:[1,2],1:[0]>"
// Legacy form: "<qv: " ids ">" cited text "</qv: " ids ">"   e.g. "<qv: 1,2>text</qv: 1,2>"
// Only the list of the closing tag counts; legacy ids all belong to tool call 0. A list ends at
// the first ">"; a "<" before it means the tag was text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "parsing/types.h"

namespace lumira::parsing {

inline constexpr std::string_view kQvShortOpen = "<qv>";
inline constexpr std::string_view kQvLegacyOpen = "<qv: ";
inline constexpr std::string_view kQvClose = "</qv: ";

// Reads a decimal index: an optional "+" and one or more ASCII digits that fit a size. Nothing
// else (no white space) is accepted.
std::optional<std::size_t> parse_citation_index(std::string_view text);

// The legacy id list: items split on ",", empty and invalid items skipped silently.
std::vector<std::size_t> convert_string_to_int_list(std::string_view text);

// The short group list ("0:[1,2],1:[0]"), one Source per readable group, without document ids.
// White space is tolerated around the list, around a tool-call index and around each result index.
std::vector<Source> parse_short_citation_list(std::string_view text);

// The sources of a tag's list: the short group list when `short_lists`, else one source of tool
// call 0 holding the legacy ids (none when there are no valid ids).
std::vector<Source> parse_citation_list(std::string_view text, bool short_lists);

}  // namespace lumira::parsing
