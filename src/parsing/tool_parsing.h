// What the three tool-call parsers (JSON actions, flat ruvo, nested ruvo) share: the result of one
// parser step and the loop that runs steps over a segment, the release of one tool-call piece, and
// their fixed regular expressions.
//
// Each parser is a state machine whose steps look for what their state expects. A step that finds
// it consumes through it and lets run_steps go on with the rest of the segment; a step that does
// not holds the rest for a later write. The loop replaces the recursion "continue on the rest of
// the text", so a write holding any number of tags runs in constant stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "parsing/types.h"

namespace re2 {
class RE2;
}

namespace lumira::parsing {

// One parser step: the bytes it consumed from the start of its text, and whether parsing goes on
// with the rest (it found what it sought) or stops (it holds the rest for a later write).
struct HandlerStep {
  std::size_t consumed = 0;
  bool proceed = false;
};

// Runs `step` (a callable taking the rest of the segment and returning a HandlerStep) from the
// start of `segment` until a step stops or the segment is used up; returns the bytes consumed.
template <typename Step>
std::size_t run_steps(std::string_view segment, Step&& step) {
  std::size_t consumed = 0;
  while (consumed < segment.size()) {
    const HandlerStep result = step(segment.substr(consumed));
    consumed += result.consumed;
    if (!result.proceed) break;
  }
  return consumed;
}

// Appends a tool-call piece of call `index` to `out`, every other field empty, and returns its
// delta for the caller to fill. Inline: it runs for every piece of every call.
inline FilterToolCallDelta& push_tool_piece(std::vector<FilterOutput>& out, std::size_t index) {
  FilterOutput& output = out.emplace_back();
  output.tool_call.emplace().index = index;
  return *output.tool_call;
}

// Compiles a fixed pattern once per call site's static, with every `\s` (outside character
// classes) widened to the Unicode White_Space set, since RE2's own `\s` is ASCII only. A fixed
// pattern that does not compile is a defect of this library: the process aborts with `message`.
std::unique_ptr<const re2::RE2> compile_fixed_pattern(std::string_view pattern, const char* message);

// A match: the whole match is [start, end) of the searched text; `group` is capture group 1 when
// the pattern has one and it took part in the match.
struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string_view> group;
};

// The leftmost-first match of `re` in `text` starting at or after `from` (only at `from` when
// `anchored`), or nothing.
std::optional<PatternMatch> find_pattern(const re2::RE2& re, std::string_view text, std::size_t from = 0,
                                         bool anchored = false);

}  // namespace lumira::parsing
