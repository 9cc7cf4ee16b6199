// Test support for the JSON-action parser: a filter held in tool-action mode whose text is handed
// directly to parse_actions (as the streaming loop does between special tokens), and builders of
// the expected tool-call pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"

namespace lumira::parsing::testing {

struct ActionFlags {
  bool processed = false;
  bool stream = true;
  bool id_first = true;
};

class ActionDriver {
 public:
  explicit ActionDriver(ActionFlags flags = {}) : filter(new_filter(options(flags))) {}

  static FilterOptions options(ActionFlags flags) {
    FilterOptions options;
    options.initial_mode = FilterMode::ToolAction;
    options.stream_tool_actions = flags.stream;
    options.tool_call_id_first = flags.id_first;
    options.stream_processed_params = flags.processed;
    return options;
  }

  // Hands `piece` to the parser.
  void write(std::string_view piece) { filter.parse_actions(piece, out); }
  // Writes `text` in pieces of `size` bytes.
  void write_in_pieces(std::string_view text, std::size_t size) {
    for (std::size_t at = 0; at < text.size(); at += size) write(text.substr(at, size));
  }
  // What a special token does to the text the parser still holds: it is discarded.
  void end_block() { filter.end_tool_block(); }
  // The text the parser holds.
  std::string_view held() const { return filter.held_text(); }

  FilterImpl filter;
  std::vector<FilterOutput> out;
};

// One line per output, easy to read in a failure: "0 id x", "0 name search", "0 args {...}",
// "0 param q", "0 param q \"a b\"" (index, field, piece), or "text ..." for released text.
inline std::vector<std::string> describe(const std::vector<FilterOutput>& outputs) {
  std::vector<std::string> lines;
  for (const FilterOutput& output : outputs) {
    if (!output.text.empty()) lines.push_back("text " + output.text);
    if (!output.tool_call) continue;
    const FilterToolCallDelta& call = *output.tool_call;
    const std::string index = std::to_string(call.index);
    if (!call.id.empty()) lines.push_back(index + " id " + call.id);
    if (!call.name.empty()) lines.push_back(index + " name " + call.name);
    if (!call.arguments.empty()) lines.push_back(index + " args " + call.arguments);
    if (call.param) {
      lines.push_back(index + " param " + call.param->name +
                      (call.param->value_delta.empty() ? "" : " " + call.param->value_delta));
    }
  }
  return lines;
}

}  // namespace lumira::parsing::testing
