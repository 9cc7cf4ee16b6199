// Fuzz target for JSON-action tool calls. Two checks on every input:
//   1. The complete-value scanner against the obvious definition (a strict reader tried on every
//      prefix): a short input is split into what was fed before and the chunk scanned.
//   2. The parser, with flags and piece sizes taken from the first bytes, fed the rest in pieces:
//      it must never crash, never release text, and number calls in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/grammar_oracle.h"
#include "json/scanner.h"
#include "parsing/filter.h"
#include "parsing/options.h"

namespace {

void check_scanner(std::string_view text, std::size_t split) {
  const std::string_view buffer = text.substr(0, split);
  const std::string_view chunk = text.substr(split);
  std::size_t expected = 0;
  for (std::size_t k = 1; k <= chunk.size() && expected == 0; ++k) {
    const std::string doc = std::string(buffer) + std::string(chunk.substr(0, k));
    if (lumira::json::testing::is_json_grammar(doc)) expected = k;
  }
  lumira::json::ValueScanner scanner;
  scanner.append(buffer);
  const auto found = scanner.scan(chunk);
  if (found.value_or(0) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A complete value of at most 128 bytes nests at most 64 levels: the depth limit never applies.
  if (text.size() <= 128) check_scanner(text, data[0] % (text.size() + 1));

  lumira::parsing::FilterOptions options;
  options.initial_mode = lumira::parsing::FilterMode::ToolAction;
  options.stream_tool_actions = (data[0] & 1) == 0;
  options.stream_processed_params = (data[0] & 2) != 0;
  options.tool_call_id_first = (data[0] & 4) == 0;
  lumira::parsing::FilterImpl filter = lumira::parsing::new_filter(std::move(options));
  const std::size_t piece = 1 + data[1] % 16;
  std::string pending;
  std::vector<lumira::parsing::FilterOutput> out;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    pending.append(text.substr(at, piece));
    const std::size_t consumed = filter.parse_actions(pending, out);
    if (consumed > pending.size()) std::abort();
    pending.erase(0, consumed);
    // A special token now and then: the held text is discarded, the state kept.
    if (data[1] & 0x80 && at % 64 == 0) pending.clear();
  }
  std::size_t last_index = 0;
  for (const auto& output : out) {
    if (!output.text.empty() || !output.tool_call || output.tool_call->index < last_index) std::abort();
    last_index = output.tool_call->index;
  }
  return 0;
}
