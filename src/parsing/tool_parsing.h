// What the three tool-call parsers (JSON actions, flat ruvo, nested ruvo) share: the result of one
// parser step, the loops that run steps over a text, and the release of one tool-call piece.
//
// Each parser is a state machine whose steps look for what their state expects. A step that finds
// it consumes through it and lets run_steps go on with the rest of the text; a step that does not
// consumes what can no longer take part in it and holds the rest for a later write, remembering
// how far it has read (a MarkupSearch, or a count of bytes), so held text is never read again.
// The loop replaces the recursion "continue on the rest of the text", so a write holding any
// number of tags runs in constant stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/spare_buffer.h"
#include "parsing/types.h"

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

// Runs `step` as run_steps does over the text a parser held from earlier writes (`held`) followed
// by `text`, leaving in `held` what the steps did not consume. The last `wait` bytes of that text
// are not offered this time. When nothing is held, `text` is read in place.
template <typename Step>
void run_held(std::string& held, std::string_view text, std::size_t wait, Step&& step) {
  if (held.empty()) {
    const std::size_t consumed = run_steps(text.substr(0, text.size() - wait), step);
    held.assign(text.substr(consumed));
    return;
  }
  spare_buffer::append(held, text);
  const std::size_t consumed = run_steps(std::string_view(held).substr(0, held.size() - wait), step);
  if (consumed > 0) held.erase(0, consumed);
}

// Appends a tool-call piece of call `index` to `out`, every other field empty, and returns its
// delta for the caller to fill. Inline: it runs for every piece of every call.
inline FilterToolCallDelta& push_tool_piece(std::vector<FilterOutput>& out, std::size_t index) {
  FilterOutput& output = out.emplace_back();
  output.tool_call.emplace().index = index;
  return *output.tool_call;
}

}  // namespace lumira::parsing
